# Bad command lines: a usage line on stderr, exit status 2, the screen untouched.
set -u
BIN=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for args in "--bogus" "--station nowhere" "--trace" "--sim-control /nonexistent/dir/ctl" \
  "--station-wait 0" "--station-wait 3601" "--station-wait soon"; do
  out=$("$BIN" $args 2>&1 </dev/null >/dev/null)
  status=$?
  [ $status -eq 2 ] || fail "'$args' exit $status"
  echo "$out" | grep -q '^usage: vurida' || fail "'$args' printed: $out"
done
"$BIN" --help | grep -q '^usage: vurida' || fail "--help"
"$BIN" --version | grep -q '^vurida 1.33' || fail "--version"
echo PASS
