# Bad command lines: a usage line on stderr, exit status 2, the screen untouched.
set -u
BIN=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for args in "--bogus" "--station nowhere" "--trace" "--sim-control /nonexistent/dir/ctl" \
  "--station-wait 0" "--station-wait 3601" "--station-wait soon" "--withrottle 70000" \
  "--withrottle nowhere" "--web 0" "--web" "--web-pin 123" "--web-pin 12ab" \
  "--web-host" "--web-host a..b" "--web-host evil/x"; do
  out=$("$BIN" $args 2>&1 </dev/null >/dev/null)
  status=$?
  [ $status -eq 2 ] || fail "'$args' exit $status"
  echo "$out" | grep -q '^usage: vurida' || fail "'$args' printed: $out"
done
# Without a terminal the reason alone: no command line would help.
out=$("$BIN" 2>&1 </dev/null >/dev/null)
status=$?
[ $status -eq 2 ] || fail "no terminal: exit $status"
[ "$out" = "vurida: needs a terminal on stdin and stdout" ] || fail "no terminal: $out"
# A pin without the page is taken but said, whichever way it came.
for way in "--web-pin 1234" "VURIDA_WEB_PIN=1234"; do
  if [ "${way#--}" != "$way" ]; then out=$("$BIN" $way 2>&1 </dev/null >/dev/null)
  else out=$(env "$way" "$BIN" 2>&1 </dev/null >/dev/null); fi
  echo "$out" | grep -qF "vurida: ${way%%[ =]*} does nothing without --web" || fail "$way alone: $out"
  echo "$out" | grep -qF "1234" && fail "$way alone: the pin was printed"
done
out=$(VURIDA_WEB_PIN=1234 "$BIN" --web 127.0.0.1:$((20000 + RANDOM % 20000)) 2>&1 </dev/null >/dev/null)
echo "$out" | grep -q "does nothing" && fail "a pin with --web said to do nothing: $out"
# A pin that is refused is not echoed: it is a secret.
"$BIN" --web-pin 98x76 2>&1 </dev/null | grep -q 98x76 && fail "the pin was printed"
help=$("$BIN" --help) || fail "--help exit status"
echo "$help" | grep -q '^usage: vurida' || fail "--help"
# Every option of the usage has a line of its own; the first keys and the files follow.
for option in $(echo "$help" | sed -n '/^usage/,/^$/p' | grep -oE -- '--[a-z0-9-]+' | sort -u); do
  echo "$help" | grep -qE -- "^  $option( |\$)" || fail "--help has no line for $option"
done
for text in "x quits" "space stops every train" "vurida.CFG" "vurida.CTX" "~/.config/vurida/" \
  "This copy keeps them in $(dirname "$(readlink -f "$BIN")")/"; do
  echo "$help" | grep -qF -- "$text" || fail "--help does not say '$text'"
done
# A copy of another name keeps files of that name, and --help names them so.
RAIL=$(mktemp -d /tmp/vurida-rail.XXXXXX)
cp "$BIN" "$RAIL/rail"
railhelp=$("$RAIL/rail" --help)
rm -rf "$RAIL"
for text in "rail.CFG" "rail.CTX"; do
  echo "$railhelp" | grep -qF -- "  $text " || fail "a copy named rail: --help does not say '$text'"
done
echo "$help" | grep -qF -- "--trace=FILE" || fail "--help does not say that a value may follow '='"
long=$(echo "$help" | awk 'length > 80')
[ -z "$long" ] || fail "--help lines wider than 80 columns: $long"
[ "$("$BIN" --version)" = "vurida 1.33" ] || fail "--version: $("$BIN" --version)"
echo PASS
