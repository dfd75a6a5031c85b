# Out of descriptors: phones that cannot be served are refused at once, the console
# does not spin while they wait, and the setup file is still saved at quit.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"
# The sanitizers' checks open descriptors of their own (a pipe to probe memory): out of
# descriptors, a sanitized console fails where the real one does not.
if [[ $(ldd "$BIN") == *libasan* ]]; then
  echo "SKIP: a sanitized binary"
  exit 77
fi

start --withrottle "127.0.0.1:$PORT"
pid=$(pgrep -P "$(tm display -p -t t '#{pane_pid}')" -x vurida)
open=$(ls "/proc/$pid/fd" | wc -l)
prlimit --pid "$pid" --nofile=$((open + 2))
python3 "$PHONE" hold "$PORT" 8 10 >"$WORK/hold.txt" &
until_true "the phones to be served or refused" test -s "$WORK/hold.txt"
read -r served refused <"$WORK/hold.txt"
[ "$served" -ge 1 ] && [ "$refused" -ge 1 ] || fail "served $served, refused $refused"
# While the phones that found no room wait, the console sleeps: CPU over 2 s.
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks)
sleep 2
used=$(($(ticks) - before))
[ "$used" -le 20 ] || fail "the console used $used ticks of CPU in 2 s with phones waiting"
keys q  # quiet mode: a change that the setup file keeps
cfg=$(od -An -tx1 -j $((128 * 12 + 9 * 30)) -N 2 "$WORK/vurida.CFG" 2>/dev/null || true)
quit
[ "$(od -An -tx1 -j $((128 * 12 + 9 * 30)) -N 2 "$WORK/vurida.CFG")" != "$cfg" ] ||
  fail "the setup file was not saved"
! onscreen "Too many open files" || fail "the save ran out of descriptors"
echo PASS
