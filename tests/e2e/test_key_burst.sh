# Keys typed while the program waits are read as they come: Escape (Break) and the
# next command, typed apart during the three seconds of the power cycle, are two keys,
# not an Alt chord; and Ctrl-@ takes no key with it.
source "$(dirname "$0")/lib.sh" "$1"
cp "$(dirname "$0")"/../../examples/BASIC.DEC "$WORK/"

start
waitfor "->"
keys s
waitfor "Service Mode"
keys 0  # the automatic read of the type's CVs
waitfor "  29   6 Configuration"
[ "$(screen | sed -n 15p | cut -c25-27)" = "pag" ] || fail "the mode box does not show pag"

keys u  # the read starts again; Escape stops it
keys p
waittrace '^[0-9]+ AH=00 AL=00 -> AX='
keys Escape  # while the track is off; a person types the next key apart
sleep 0.5
keys m
waitfor "Break!"
until_true "the mode box to show old" bash -c \
  "[ \"\$(tmux -L '$SOCK' capture-pane -p -t t | sed -n 15p | cut -c25-27)\" = old ]"

keys C-@ m  # Ctrl-@ is a key of its own; the m after it steps the mode again
until_true "the mode box to show rpg" bash -c \
  "[ \"\$(tmux -L '$SOCK' capture-pane -p -t t | sed -n 15p | cut -c25-27)\" = rpg ]"

keys x
waitfor "Operate Mode"
quit
echo PASS
