# The browser page in a real browser: watching, the pin, taking a throttle, speed,
# direction and a function, the console's emergency on the page, switches and routes,
# a foreign Origin refused, and a closed browser's locomotive stopped and released.
# Screenshots at 360x780 and 1280x800 go to the build folder's test-output/web/.
source "$(dirname "$0")/lib.sh" "$1"
webpage "$2"
printf 's5+\n' >"$WORK/yard.rot"
export VURIDA_WEB_PIN=2468
start --web "127.0.0.1:$PORT"
$PY "$(dirname "$0")/webpage.py" "$PORT" "$WORK" "$SOCK" "$OUT" "$VURIDA_WEB_PIN" || fail "the page"
waitfor "Browser"
quit
