# Alt with a key is a chord, as DOS delivers it (0 and the key's scan code), in both
# forms that terminals send (ESC before the key, the eighth bit set); an Escape typed
# apart from the next key is two keys, also when both come during a wait.
source "$(dirname "$0")/lib.sh" "$1"

start
waitfor "->"
assign 3 9
waitfor " 9 K   0 REVERSE"

keys M-d  # ESC d in one write: Alt-D, which reverses nothing
waitfor "Unknown char: 0-32"
keys M-c  # Alt-C clears nothing
waitfor "Unknown char: 0-46"
keys -H e3  # meta-c, the eighth bit set
until_true "a second Alt-C" bash -c \
  "[ \"\$(tmux -L '$SOCK' capture-pane -p -t t | grep -c 'Unknown char: 0-46')\" = 2 ]"
onscreen " 9 K   0 REVERSE" || fail "an Alt chord reversed the keyboard throttle"

keys '!'  # five seconds with the track off; Escape and d typed apart meanwhile
waittrace '^[0-9]+ AH=00 AL=00 -> AX='
keys Escape
sleep 0.5  # a person's pause between two keys
keys d
waittrace '^[0-9]+ AH=00 AL=01 -> AX='
waitfor " 9 K   0 FORWARD"
quit
echo PASS
