# While the terminal is too small for the screen, only space (the emergency stop) and
# HOME act; the other keys wait until the screen can be seen again.
source "$(dirname "$0")/lib.sh" "$1"

start
waitfor "->"
tm resize-window -t t -x 60 -y 20
waitfor "vurida needs 80x25"
keys x  # the quit question waits for the screen, or it would take the space
keys Space
waittrace 'AH=0C AL=02 BL=00 -> AX='
waittrace '^[0-9]+ AH=00 AL=00 -> AX='
keys Home
trackon() { [ "$(grep -c 'AH=00 AL=01 ->' "$WORK/trace.txt")" = 2 ]; }
until_true "the track on again" trackon
onscreen "vurida needs 80x25" || fail "the notice went"
tm resize-window -t t -x 80 -y 25
waitfor "Do you really want to quit? (y/n)"
keys y
waitexit 0
echo PASS
