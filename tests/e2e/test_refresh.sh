# The function refresh: with one locomotive whose F2 is on, every refresh first runs its
# search past the end of the table to the start, and the pass after that wrap searches
# again at once, so the locomotive hears its F2 every 2 s (the seconds count advanced
# by 2), not every 3 s.
source "$(dirname "$0")/lib.sh" "$1"

start
waitfor "->"
assign 3 9
keys 9 F2
waittrace 'AH=1F AL=01 BL=03 CL=01 '
keys f
calls() { grep -E ' AH=1F AL=01 BL=03 CL=01 ' "$WORK/trace.txt" | cut -d' ' -f1; }
TRIES=300 until_true "four refreshes" bash -c "[ \$(grep -c ' AH=1F AL=01 BL=03 CL=01 ' '$WORK/trace.txt') -ge 5 ]"
# The first call is the change itself; the refreshes come at the turn of a second,
# within some milliseconds of it on a loaded machine.
gaps=$(calls | tail -n 4 | awk 'NR > 1 { printf "%d ", $1 - last } { last = $1 }')
for gap in $gaps; do
  [ "$gap" -ge 1800 ] && [ "$gap" -le 2300 ] || fail "refresh calls $gaps ms apart, not 2000"
done
quit
echo PASS
