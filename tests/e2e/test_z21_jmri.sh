# A station in JMRI's personality answers the system state (asked with the question)
# and unknown LAN headers with LAN_X_UNKNOWN_COMMAND, and a CV read takes it 1.5 s: the
# read shows the value, for no unknown-command answer is taken as the read's.
source "$(dirname "$0")/z21.sh" "$1" "$2"
station --jmri --cv-ms 1500
console
keys s
waitfor "Service Mode"
for read in "1 =3" "29 =0"; do
  set -- $read
  keys r
  waitfor "Enter CV number:"
  keys -l "$1"
  keys Enter
  until_true "the read of CV $1" bash -c "tmux -L '$SOCK' capture-pane -p -t t | grep -qE '$2|Error'"
  onscreen "Error" && fail "the read of CV $1 taken as failed"
done
keys x
waitfor "Operate Mode"
quit
passed
