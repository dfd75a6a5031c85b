# The browser page with the operator's JMRI roster, in a real browser: see webpage.py's
# "roster" scenario. Screenshots go to the build folder's test-output/web/.
source "$(dirname "$0")/lib.sh" "$1"
OUT="$2/test-output/web"
PY=/usr/bin/python3
if [ ! -x /usr/bin/chromium ] || [ ! -x /usr/bin/chromedriver ] || ! $PY -c 'import selenium' 2>/dev/null; then
  echo "SKIP: chromium, chromium-driver or python3-selenium is not installed"
  exit 77
fi
AXE="$(dirname "$0")/../../.deps/node_modules/axe-core/axe.min.js"
[ -f "$AXE" ] || fail "no axe-core in .deps/: tools/npmdeps.sh installs it"
mkdir -p "$OUT"
cp -r "$(dirname "$0")/../data/roster" "$WORK/jmri"
PORT=$(python3 "$(dirname "$0")/fakephone.py" freeport)
start --web "127.0.0.1:$PORT" --roster jmri
$PY "$(dirname "$0")/webpage.py" "$PORT" "$WORK" "$SOCK" "$OUT" "" roster || fail "the page"
waitexit 0
echo PASS
