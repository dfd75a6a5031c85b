# A terminal whose type this machine has no terminfo entry for (a terminal emulator
# reached over ssh, say) is named as such, not taken for a missing terminal: exit 2.
source "$(dirname "$0")/lib.sh" "$1"
# ncurses keeps the screen it began for a type it then does not find (the sanitizer
# build would report that as our leak).
echo "leak:new_prescr" >"$WORK/lsan.supp"
tm new-session -d -s t -x 80 -y 25 -c "$WORK" \
  "TERM=vurida-no-such-term LSAN_OPTIONS=suppressions=lsan.supp ./vurida 2>err.txt; echo \$? >exit.txt; sleep 600"
waitexit 2
err=$(head -n 1 "$WORK/err.txt")
[ "$err" = 'vurida: unknown terminal type "vurida-no-such-term": this machine has no terminfo entry for TERM' ] ||
  fail "stderr: $err"
[ ! -e "$WORK/vurida.CFG" ] || fail "a setup file was written"
echo PASS
