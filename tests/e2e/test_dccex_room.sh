# From 5.5.47 (5.6.0-Prod) "<# N>" tells the slots presumably free, not the table's
# size: a station with memory for 5 locomotives (it answers "<# 3>" at first) takes 5,
# and only the one it refuses itself is left out.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py
LOG=$WORK/station.log
inlog() { grep -qxF -- "$1" "$LOG"; }

python3 "$FAKE" "$WORK/port" "$LOG" --release 5.6.0 --board ESP32 --memory-locos 5 &
until_true "the fake station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")"
until_true "main track on" inlog "<1 MAIN>"
for loco in $(seq 1 6); do assign "$loco" 9; done
keys Up
waitfor "station refused locomotive 6"
for loco in $(seq 1 5); do
  grep -qE "^<t $loco [1-9][0-9]* 0>$" "$LOG" || fail "locomotive $loco never got its speed"
done
onscreen "left out" && fail "a locomotive left out that the station had room for"
echo PASS
