# Another client of the Z21 station holds an emergency stop when the console starts:
# the console leaves it in force (no track on) and holds its own emergency until HOME.
# Meanwhile another client switches the track on: the console switches it off again
# within 1 s, and says so.
source "$(dirname "$0")/z21.sh" "$1" "$2"
station
tell "client 06 00 40 00 80 80"
until_true "the other client's stop" inlog "other: 06 00 40 00 80 80"
start --station "z21:127.0.0.1:$PORT" --station-wait 20 --trace-all "2>err.txt"
waitfor "Z21: an emergency stop is in force at the station"
waitfor "Reset the EMERGENCY status by pressing the HOME key"
inlog "07 00 40 00 21 81 A0" && fail "the console ended another client's emergency stop at start"
until_true "the emergency's track off" inlog "07 00 40 00 21 80 A1"

offs=$(count "07 00 40 00 21 80 A1")
tell "client 07 00 40 00 21 81 A0"
morethan "$offs" "07 00 40 00 21 80 A1"
within=$(between "other: 07 00 40 00 21 81 A0" "07 00 40 00 21 80 A1")
[ -n "$within" ] && [ "$within" -le 1000 ] || fail "the track off again after $within ms"
keys Home
waitgone "*EMERGENCY*"
waitfor "Z21: the track was switched on elsewhere during the"
quit
passed
