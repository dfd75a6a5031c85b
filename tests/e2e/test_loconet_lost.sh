# A Zephyr (no stop of all) behind a LocoNet-over-TCP server: the first emergency finds
# that the station has none, says so once and switches the track off instead; a
# dropped link is an emergency within 2 s, said, and on the new link the track off goes
# before anything else; after HOME the locomotive's slot is asked for again.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$2/tests/fakeloconet
[ -x "$FAKE" ] || { echo "SKIP: no $FAKE"; exit 77; }

"$FAKE" "$WORK/where" "$WORK/station.log" --server --zephyr --slots 20 &
STATION=$!
until_true "the fake station" test -s "$WORK/where"
SERVER=$(cat "$WORK/where")
start --station "loconet:$SERVER" --station-wait 20 "2>err.txt"
inlog() { grep -q -- "^$1" "$WORK/station.log"; }
until_true "the track on" inlog "83 7C"

assign 3 9
keys Up
until_true "the speed step 1" inlog "A0 01 06"

keys Space
waitfor "LocoNet station has no stop of all: the console's"
until_true "the track off" inlog "82 7D"
waitfor "Reset the EMERGENCY status by pressing the HOME key"
keys Home
until_true "the track on again" bash -c "[ \$(grep -c '^83 7C' '$WORK/station.log') -ge 2 ]"
keys Up
until_true "the speed again" bash -c "[ \$(grep -c '^A0 01 06' '$WORK/station.log') -ge 2 ]"

before=$(wc -l <"$WORK/station.log")
began=$(date +%s%N)
kill -USR2 $STATION
waitfor "LocoNet station lost: trying again every second"
waitfor "Reset the EMERGENCY status by pressing the HOME key"
[ $((($(date +%s%N) - began) / 1000000)) -lt 2000 ] || fail "the lost link noticed after 2 s"
waitfor "LocoNet station answers again"
first=$(tail -n +$((before + 1)) "$WORK/station.log" | grep -v '^BB 00 00 44' | head -n 1)
[ "$first" = "82 7D" ] || fail "the first word on the new link: $first"
keys Home
until_true "the slot asked again" bash -c "[ \$(grep -c '^BF 00 03 43' '$WORK/station.log') -ge 2 ]"
quit
echo PASS
