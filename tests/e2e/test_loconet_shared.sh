# A LocoNet shared with a handheld, which drives locomotive 5 in a slot of its own: at
# quit the console stops and releases its own locomotive 3; the track stays on and
# locomotive 5 keeps running.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$2/tests/fakeloconet
[ -x "$FAKE" ] || { echo "SKIP: no $FAKE"; exit 77; }

"$FAKE" "$WORK/where" "$WORK/station.log" --handheld 5 &
until_true "the fake station" test -s "$WORK/where"
STATION=$!
start --station "loconet:$(cat "$WORK/where")" --station-wait 20 --trace-all "2>err.txt"
inlog() { grep -q -- "^$1" "$WORK/station.log"; }
running() { grep -qx "power 1 running 1 speed 65" "$WORK/station.log.state"; }
until_true "the track on" inlog "83 7C"

assign 3 9
keys Up
until_true "the speed step 1" inlog "A0 01 06"
kill -USR1 $STATION
until_true "the handheld's train running" running
waittrace '^[0-9]+ < A0 02 41 1C'

before=$(wc -l <"$WORK/station.log")
quit
atquit() { tail -n +$((before + 1)) "$WORK/station.log" | grep -v '^BB 00 00 44'; }
until_true "the release at quit" bash -c "tail -n +$((before + 1)) '$WORK/station.log' | grep -q '^B5 01 10'"
atquit | grep -q '^A0 01 00' || fail "locomotive 3 not stopped at quit: $(atquit)"
atquit | grep -q '^82 7D' && fail "the shared bus's track switched off at quit: $(atquit)"
atquit | grep -q '^85 7A' && fail "every train stopped at quit: $(atquit)"
running || fail "the handheld's train stopped: $(cat "$WORK/station.log.state")"
echo PASS
