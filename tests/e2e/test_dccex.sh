# A DCC-EX station on loopback TCP: the handshake, a locomotive driven from the keyboard
# throttle, and the station released and switched off at quit; a station that does not
# answer is a usage error before the screen is drawn.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py

python3 "$FAKE" "$WORK/port" "$WORK/station.log" &
until_true "the fake station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")"
inlog() { grep -qxF -- "$1" "$WORK/station.log"; }
until_true "the status request" inlog "<s>"
until_true "main track on" inlog "<1 MAIN>"

assign 3 9
keys Up
until_true "the speed command" bash -c "grep -qE '^<t 3 [0-9]+ 0>$' '$WORK/station.log'"
waittrace 'AH=0C AL=04 BL=03'

keys x
waitfor "Do you really want to quit? (y/n)"
keys y
waitexit 0
inlog "<- 3>" || fail "locomotive 3 not forgotten at the station"
tail -n 1 "$WORK/station.log" | grep -qxF "<0>" || fail "track not switched off last"

python3 "$FAKE" "$WORK/port2" "$WORK/silent.log" silent &
until_true "the silent station" test -s "$WORK/port2"
set +e
err=$("$WORK/vurida" --station "dccex:127.0.0.1:$(cat "$WORK/port2")" --station-wait 2 2>&1 </dev/null >/dev/null)
status=$?
set -e
[ $status -eq 2 ] || fail "silent station: exit $status"
echo "$err" | grep -qF "no DCC-EX station answered on 127.0.0.1:" || fail "silent station: $err"
echo PASS
