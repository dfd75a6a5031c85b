# Datagrams lost on the way to a Z21 station and back: one question lost, or the
# answer to one, is asked again at once and raises no emergency; a station that falls
# silent is an emergency within 3 s of the last datagram heard from it. The console
# alone drives this station: at quit the track is switched off.
source "$(dirname "$0")/z21.sh" "$1" "$2"
station
console
drivethree

for loss in "lose 04 00 51 00 1" "drop 08 00 51 00 1"; do
  asked=$(count "04 00 51 00")
  tell "$loss"
  morethan $((asked + 2)) "04 00 51 00"
done
inlog "06 00 40 00 80 80" && fail "a lost datagram stopped every locomotive"
onscreen "*EMERGENCY*" && fail "a lost datagram is an emergency"
# Each loss: the question asked again within a moment, not a period later.
again=$(datagrams | awk '/ > 04 00 51 00/ { if (last && $1 - last < 400) n++; last = $1 } END { print n + 0 }')
[ "$again" -ge 2 ] || fail "a missed answer not asked again at once ($again)"

tell "silent on"
waitfor "Reset the EMERGENCY status by pressing the HOME key"
onscreen "Z21 station lost" || fail "the lost station not told"
noticed=$(datagrams | awk '/ < / { heard = $1 } / > 06 00 40 00 80 80/ { print $1 - heard; exit }')
echo "the silent station noticed after $noticed ms"
[ -n "$noticed" ] && [ "$noticed" -le 3000 ] || fail "the silent station noticed after $noticed ms"
tell "silent off"
until_true "the stop at the station" inlog "06 00 40 00 80 80"
keys Home
waitgone "*EMERGENCY*"
waitfor "Z21 station answers again"

offs=$(count "07 00 40 00 21 80 A1")
quit
until_true "the log-off" inlog "04 00 30 00"
[ "$(count "07 00 40 00 21 80 A1")" -gt "$offs" ] || fail "the track not switched off at quit"
passed
