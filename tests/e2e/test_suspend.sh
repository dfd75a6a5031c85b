# Ctrl-Z in the console suspends the job as in any program: the shell's screen and
# modes come back; fg brings the console back, drawn again, and its keys work.
# Ctrl-C asks the quit question, as x does.
source "$(dirname "$0")/lib.sh" "$1"

# An interactive shell with job control runs the console, as a user's would.
tm new-session -d -s t -x 80 -y 25 -c "$WORK" "env PS1='shell> ' bash --norc --noprofile -i"
waitfor "shell>"
keys -l "./vurida --trace trace.txt"
keys Enter
waitfor "Operate Mode"
waitfor "->"

keys C-z
waitfor "Stopped"
waitgone "Operate Mode"
keys -l "stty -a | grep -o ' icanon '"
keys Enter
waitfor " icanon "  # the shell's own modes are back

keys -l "fg"
keys Enter
waitfor "Operate Mode"
keys q  # quiet mode on: the console is cleared and answers keys again
waitgone "./vurida --trace"

keys C-c
waitfor "Do you really want to quit? (y/n)"
keys y
waitgone "Operate Mode"
keys -l "echo status \$?"
keys Enter
waitfor "status 0"
echo PASS
