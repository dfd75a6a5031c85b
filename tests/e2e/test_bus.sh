# The bus link on a pseudo-terminal: a switch packet written on the master side is
# carried out as a switch command; the tty going away leaves the console running and
# a diagnostic at exit. A tty that cannot be opened is said with its reason alone.
source "$(dirname "$0")/lib.sh" "$1"

out=$("$BIN" --com1 /nonexistent/ttyUSB0 2>&1 </dev/null >/dev/null) && fail "no tty: exit 0"
[ $? -eq 2 ] || fail "no tty: not exit 2"
echo "$out" | grep -q '^vurida: --com1 /nonexistent/ttyUSB0: ' || fail "no tty: printed $out"
echo "$out" | grep -q '^usage: vurida' && fail "no tty: a usage text for a command line that is right: $out"

# The far end of the line: writes the packet when "send" appears, hangs up on "close".
python3 "$(dirname "$0")/farend.py" "$WORK" send close &
FAREND=$!
trap 'kill $FAREND 2>/dev/null || true; cleanup' EXIT
until_true "the pseudo-terminal" test -s "$WORK/pty.txt"

start --com1 "$(cat "$WORK/pty.txt")"
waitfor "->"
printf '\x52\x01\x0D\x00' >"$WORK/send.tmp"
mv "$WORK/send.tmp" "$WORK/send"
waittrace '^[0-9]+ AH=21 AL=01 BX=0002 CL=05 -> AX='
until_true "switch 7 closed on the console" bash -c \
  "tmux -L '$SOCK' capture-pane -p -t t | grep -qE 'Switch #7 closed|switch 7 closed activated'"

touch "$WORK/close"
wait $FAREND || fail "the far end of the line failed"
keys w
waitfor "<address><+|-> :"
keys 7- Enter
waittrace '^[0-9]+ AH=21 AL=01 BX=0002 CL=04 -> AX='
quit
waitfor "the tty went away"
echo PASS
