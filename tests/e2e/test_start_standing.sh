# A start sets no train moving: a locomotive left running on the keyboard throttle,
# and the emergency code that a stop leaves on every address, stay off the track at
# the next start; the locomotive comes back standing, its direction kept.
source "$(dirname "$0")/lib.sh" "$1"

start
waitfor "->"
assign 3 9
keys Up Up Up Up Up
waittrace 'AH=0C AL=08 BL=03 -> AX='
keys Space
waitfor "Reset the EMERGENCY status by pressing the HOME key"
waittrace 'AH=0C AL=02 BL=7F -> AX='
keys Home
waittrace 'AH=0C AL=00 BL=03 -> AX='
keys Up Up Up
waittrace 'AH=0C AL=06 BL=03 -> AX='
quit

tm kill-session -t t
rm -f "$WORK/exit.txt" "$WORK/trace.txt"
start
waitfor " 9 K   0 REVERSE"
waittrace 'AH=0A AL=02 BL=03 -> AX='
quit
moving=$(grep -E 'AH=0C AL=' "$WORK/trace.txt" | grep -vE 'AH=0C AL=00 ' || true)
[ -z "$moving" ] || fail "speeds sent at start: $moving"
echo PASS
