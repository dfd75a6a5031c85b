# A terminal that vurida cannot draw on is refused with its reason alone (no usage
# text, as no other command line would help) and exit status 2, the setup untouched:
# a type this machine has no terminfo entry for (a terminal emulator reached over
# ssh, say), and one that cannot move the cursor (TERM=dumb), which would run blind.
source "$(dirname "$0")/lib.sh" "$1"
# ncurses keeps the screen it began for a type it then does not find (the sanitizer
# build would report that as our leak).
echo "leak:new_prescr" >"$WORK/lsan.supp"

refused() {
  rm -f "$WORK/exit.txt"
  tm kill-session -t t 2>/dev/null || true
  tm new-session -d -s t -x 80 -y 25 -c "$WORK" \
    "TERM=$1 LSAN_OPTIONS=suppressions=lsan.supp ./vurida 2>err.txt; echo \$? >exit.txt; sleep 600"
  waitexit 2
  # the first line: the sanitizer build may add its report of suppressions after it
  [ "$(head -n 1 "$WORK/err.txt")" = "$2" ] || fail "TERM=$1: stderr: $(cat "$WORK/err.txt")"
  ! grep -q '^usage:' "$WORK/err.txt" || fail "TERM=$1: a usage text"
  [ ! -e "$WORK/vurida.CFG" ] || fail "TERM=$1: a setup file was written"
}

refused vurida-no-such-term \
  'vurida: unknown terminal type "vurida-no-such-term": this machine has no terminfo entry for TERM'
refused dumb \
  'vurida: terminal type "dumb" cannot move the cursor; vurida needs one that can, such as xterm-256color'
echo PASS
