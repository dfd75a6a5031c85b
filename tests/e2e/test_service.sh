# Service mode on the sim station: select a type, see the values read from the decoder
# on the programming track, read one CV, and back in operate mode the locomotives are
# sent again.
source "$(dirname "$0")/lib.sh" "$1"
cp "$(dirname "$0")"/../../examples/*.DEC "$WORK/"

start
waitfor "->"

# Locomotive 3 on the keyboard throttle, so that there is something to send again.
assign 3 9
waittrace 'AH=0A AL=02 BL=03 -> AX='

control "cv 3 17"
keys s
waitfor "Service Mode"
waitfor " VURIDA v 1.33 CI            Service Mode"
waitfor "0 Basic 2-function decoder"
waitfor "2 Decoder with speed table"
screen | grep -qE '^ .{23}pag' || fail "mode box"
waittrace 'AH=0B BL=03 -> AX='
waittrace 'AH=00 AL=02 -> AX='

keys 0
waitfor "Selected decoder Basic 2-function decoder"
waitfor "   1   3 Primary address"
waitfor "   3  17 Acceleration rate"
waitfor "  29   6 Configuration"
waittrace 'AH=38 AL=FE BX=001C -> AX=0006'

# A value set on the decoder now is what the Read command finds.
control "cv 5 200"
keys r
waitfor "Enter CV number:"
keys -l "5"
keys Enter
waitfor "=200"

keys x
waitfor "Operate Mode"
until_true "operate mode again" bash -c "[ \$(grep -c 'AH=00 AL=01' '$WORK/trace.txt') -ge 2 ]"
last=$(grep -n 'AH=00 AL=01' "$WORK/trace.txt" | tail -n 1 | cut -d: -f1)
until_true "locomotive 3 sent again" bash -c "tail -n +$last '$WORK/trace.txt' | grep -q 'AH=0A AL=02 BL=03'"

quit
echo PASS
