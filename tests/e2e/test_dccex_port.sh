# A serial station that cannot be there: no such file, or a file that is no serial
# device, is said at once, with exit status 2, without waiting for --station-wait.
# A USB board that is still booting is waited for (test_dccex_emergency.sh).
source "$(dirname "$0")/lib.sh" "$1"
: >"$WORK/plainfile"
for port in "$WORK/ttyUSB9" "$WORK/plainfile"; do
  set +e
  began=$SECONDS
  err=$("$WORK/vurida" --station "dccex:$port" --station-wait 30 2>&1 </dev/null >/dev/null)
  status=$?
  set -e
  [ $status -eq 2 ] || fail "$port: exit $status"
  [ $((SECONDS - began)) -lt 5 ] || fail "$port: waited $((SECONDS - began)) s"
  case $port in
    *ttyUSB9) reason="No such file or directory" ;;
    *) reason="not a serial device" ;;
  esac
  echo "$err" | grep -qF "no DCC-EX station answered on $port ($port: $reason)" || fail "$port: $err"
done
echo PASS
