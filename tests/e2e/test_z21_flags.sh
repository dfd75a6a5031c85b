# A station that keeps only the broadcast flags its firmware knows (here 0x00000001,
# as older firmware and compatibles do) answers the console's flags with fewer bits:
# the flags are set once, asked again only with the question, and what the station
# lacks is said once.
source "$(dirname "$0")/z21.sh" "$1" "$2"
station --flag-bits 1
start --station "z21:127.0.0.1:$PORT" --station-wait 20 --trace-all "2>err.txt"
waitfor "Z21 station keeps broadcast flags 0x00000001 of"
asked=$(count "04 00 51 00")
morethan $((asked + 2)) "04 00 51 00"
sets=$(count "08 00 50 00")
[ "$sets" -eq 1 ] || fail "the flags set $sets times"
[ "$(wc -l <"$WORK/station.log")" -lt 100 ] || fail "$(wc -l <"$WORK/station.log") records reached the station"
quit
passed
