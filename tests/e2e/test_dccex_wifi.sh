# A Mega with the ESP8266 WiFi board on 5.5.15 or later drops every network segment
# over 100 bytes: 24 locomotives driven at once and the emergency after them all reach
# it, and so does the stop of everything.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py
LOG=$WORK/station.log
inlog() { grep -qxF -- "$1" "$LOG"; }

python3 "$FAKE" "$WORK/port" "$LOG" --release 5.6.0 --board MEGA &
until_true "the fake station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")"
until_true "main track on" inlog "<1 MAIN>"
for loco in $(seq 1 24); do assign "$loco" 9; done
keys Up
driven() { [ "$(grep -cE '^<t [0-9]+ [1-9][0-9]* 0>$' "$LOG")" -ge 24 ]; }
until_true "a speed for every locomotive" driven
for loco in $(seq 1 24); do
  grep -qE "^<t $loco [1-9][0-9]* 0>$" "$LOG" || fail "locomotive $loco never got its speed"
done
keys Space
until_true "the stop of everything" inlog "<!>"
stopped() { [ "$(sed -n '/^<!>$/,$p' "$LOG" | grep -cE '^<t [0-9]+ (0|-1) 0>$')" -ge 24 ]; }
until_true "the console's own stops" stopped
echo PASS
