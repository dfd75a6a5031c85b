# A stop while a route script waits: the space key, and the station's own emergency
# report, act within the wait at once; the script stops there and the emergency runs as
# usual. The wait shows its real length.
source "$(dirname "$0")/lib.sh" "$1"
printf 'w40000\ns1+\n' >"$WORK/long.rot"

start
waitfor "->"
stops() { grep -c 'AH=0C AL=02 BL=00' "$WORK/trace.txt" || true; }
# Runs the long route, stops it with the given action within a second, and ends the
# emergency with HOME.
stopped() {
  local before
  before=$(stops)
  keys r
  waitfor "Enter name of route:"
  keys -l long
  keys Enter
  waitfor "Waiting 40000 ms"
  local began=$(date +%s%N)
  "$@"
  TRIES=20 until_true "the stop of everything within a second" bash -c "[ \$(grep -c 'AH=0C AL=02 BL=00' '$WORK/trace.txt') -gt $before ]"
  echo "$*: the stop of everything within $((($(date +%s%N) - began) / 1000000)) ms"
  waitfor "Route stopped by the emergency"
  waitfor "Reset the EMERGENCY status by pressing the HOME key"
  keys Home c
  waitgone "Reset the EMERGENCY status by pressing the HOME key"
}
stopped keys Space
stopped control emergency
intrace 'AH=21' && fail "the route went on after the emergency"
quit
echo PASS
