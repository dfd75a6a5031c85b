# A DCC-EX station on loopback TCP: the program waits for a station that is still
# setting up its network, with a line on stderr; a locomotive driven from the keyboard
# throttle; a short on the main track, told only by the track currents, is an
# emergency until HOME; the station released and switched off at quit. A station that
# does not answer within --station-wait is a usage error before the screen is drawn.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py

python3 "$FAKE" "$WORK/port" "$WORK/station.log" --boot 2 --release 4.2.20 &
STATION=$!
until_true "the fake station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")" --station-wait 20 "2>err.txt"
inlog() { grep -qxF -- "$1" "$WORK/station.log"; }
until_true "the status request" inlog "<s>"
until_true "main track on" inlog "<1 MAIN>"
grep -qF "vurida: waiting up to 20 s for the DCC-EX station on 127.0.0.1:$(cat "$WORK/port") to start and answer <s>" \
  "$WORK/err.txt" || fail "no waiting line: $(cat "$WORK/err.txt")"

assign 3 9
keys Up
until_true "the speed command" bash -c "grep -qE '^<t 3 [0-9]+ 0>$' '$WORK/station.log'"
waittrace 'AH=0C AL=04 BL=03'

kill -USR1 $STATION
waitfor "Reset the EMERGENCY status by pressing the HOME key"
until_true "the track switched off" bash -c "tail -n 20 '$WORK/station.log' | grep -qxF '<0>'"
kill -USR1 $STATION
keys Home
until_true "main track on again" bash -c "[ \$(grep -cxF '<1 MAIN>' '$WORK/station.log') -ge 2 ]"

quit
inlog "<- 3>" || fail "locomotive 3 not forgotten at the station"
grep -v -e '^<JI>$' -e '^<#>$' "$WORK/station.log" | tail -n 1 | grep -qxF "<0>" || fail "track not switched off last"

python3 "$FAKE" "$WORK/port2" "$WORK/silent.log" --silent &
until_true "the silent station" test -s "$WORK/port2"
set +e
began=$SECONDS
err=$("$WORK/vurida" --station "dccex:127.0.0.1:$(cat "$WORK/port2")" --station-wait 2 2>&1 </dev/null >/dev/null)
status=$?
set -e
[ $status -eq 2 ] || fail "silent station: exit $status"
echo "$err" | grep -qF "no DCC-EX station answered on 127.0.0.1:" || fail "silent station: $err"
[ $((SECONDS - began)) -lt 10 ] || fail "silent station: waited past --station-wait"
echo PASS
