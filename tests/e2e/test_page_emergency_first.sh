# A page's emergency is applied when it arrives, inside whatever wait the console is in:
# the station's stop of everything goes at once, and a phone's speed a moment later
# does not reach the driver (the track is off: only stops are taken).
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"
PAGE=$(dirname "$(readlink -f "$0")")/fakepage.py
WEBPORT=$(python3 "$PHONE" freeport)

start --withrottle "127.0.0.1:$PORT" --web "127.0.0.1:$WEBPORT"
newphone Pixel
say Pixel 'MT+S3<;>S3'
waitfor "Phone Pixel on throttle"
say Pixel 'MTAS3<;>V20'
waittrace 'AH=0C AL=.. BL=03'
mkfifo "$WORK/page.in"
python3 "$PAGE" "$WEBPORT" "$WORK/page.log" "$WORK/page.in" &
until_true "the page's hello" grep -q '"type":"hello"' "$WORK/page.log"

keys l  # the console waits in the locomotive dialog: no pass runs
waitfor "Enter loco number:"
from=$(wc -l <"$WORK/trace.txt")
printf '{"type":"emergency"}\n' >"$WORK/page.in"
TRIES=20 until_true "the stop of everything within a second" bash -c \
  "tail -n +$((from + 1)) '$WORK/trace.txt' | grep -q 'AH=0C AL=02 BL=00'"
say Pixel 'MTAS3<;>V40'
heard Pixel 'HMThe track is off: only stops are taken'
tail -n +$((from + 1)) "$WORK/trace.txt" | grep -E 'AH=0C AL=.. BL=03' | grep -vqE 'AL=0[02]' &&
  fail "a speed reached the driver after the emergency"
keys -l "7 9"
keys Enter
waitfor "Reset the EMERGENCY status by pressing the HOME key"
keys Home
quit
echo PASS
