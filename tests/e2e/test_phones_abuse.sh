# Bad clients never harm the console: 16 phones and one more, a flood of garbage, a
# phone that never reads; the console goes on, and a bad --withrottle is a usage error.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"

start --withrottle "127.0.0.1:$PORT"
for what in crowd garbage deaf; do
  out=$(python3 "$PHONE" "$what" "$PORT") || fail "$what: $out"
done
waittrace 'AH=0C AL=1F BL=03'  # the garbage phone's last speed line still drove
keys l
waitfor "Enter loco number:"
keys -l "7 9"
keys Enter
waitfor "Loco 7 assigned to throttle 9"
quit

for bad in 0 65536 abc "127.0.0.1:" "[::1]"; do
  set +e
  err=$("$WORK/vurida" --withrottle "$bad" 2>&1 </dev/null >/dev/null)
  status=$?
  set -e
  [ $status -eq 2 ] || fail "--withrottle $bad: exit $status"
  echo "$err" | grep -qF -- "--withrottle" || fail "--withrottle $bad: $err"
done
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(); print(s.getsockname()[1], flush=True); time.sleep(30)' >"$WORK/busy" &
until_true "a busy port" test -s "$WORK/busy"
set +e
err=$("$WORK/vurida" --withrottle "127.0.0.1:$(cat "$WORK/busy")" 2>&1 </dev/null >/dev/null)
status=$?
set -e
[ $status -eq 2 ] || fail "a port in use: exit $status"
echo "$err" | grep -qF "in use" || fail "a port in use: $err"
echo PASS
