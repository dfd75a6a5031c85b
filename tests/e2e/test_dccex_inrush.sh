# 5.x lets a current above the trip stand for up to 100 ms (a locomotive's inrush at
# switch-on) and cuts nothing: a poll of the track currents that sees one is no short.
# A short the station cuts is still the emergency (the console's stop of everything).
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py
LOG=$WORK/station.log

python3 "$FAKE" "$WORK/port" "$LOG" --release 5.4.0 --inrush-ma 3012 &
STATION=$!
until_true "the fake station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")"
polls() { [ "$(sed -n '/^<1 MAIN>$/,$p' "$LOG" | grep -cxF '<JI>')" -ge "$1" ]; }
until_true "the polls after the switch-on" polls 4
grep -qxF '<!>' "$LOG" && fail "an inrush taken for a short"
kill -USR1 $STATION
waitfor "Reset the EMERGENCY status by pressing the HOME key"
echo PASS
