# The operate screen on the sim station: emergency stop until HOME, then quit.
source "$(dirname "$0")/lib.sh" "$1"

start
waitfor " VURIDA v 1.33 CI"
waitfor "Unplugged   -  -  -"
waitfor " 9 K   0 REVERSE OFF OFF OFF OFF OFF"
waitfor "->"
waittrace '^[0-9]+ AH=00 AL=01 -> AX='

keys Space
waitfor "*EMERGENCY* "
waittrace 'AH=0C AL=02 BL=00'
waitfor "Reset the EMERGENCY status by pressing the HOME key"
waittrace 'AH=00 AL=00 -> AX='
keys G
keys Home
until_true "track on again" bash -c "[ \$(grep -c 'AH=00 AL=01' '$WORK/trace.txt') -ge 2 ]"
waitgone "*EMERGENCY* "

quit
[ "$(stat -c %s "$WORK/vurida.CFG")" = 1822 ] || fail "setup file size"
intrace '^[0-9]+ OUT 378=00$' || fail "no parallel port write in the trace"
tail -n 2 "$WORK/trace.txt" | head -n 1 | grep -qE 'AH=00 AL=00' || fail "track not switched off last"
echo PASS
