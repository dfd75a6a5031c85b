# A Z21 station shared with another client, which drives locomotive 5: at quit the
# console stops and releases its own locomotive 3 and logs off; the track stays on and
# locomotive 5 keeps running.
source "$(dirname "$0")/z21.sh" "$1" "$2"
station
console
drivethree
tell "client 0A 00 40 00 E4 12 00 05 96 65"
until_true "locomotive 5 reported to the console" intrace " < .*EF 00 05 02 96"

quit
until_true "the log-off" inlog "04 00 30 00"
atquit=$(grep -v -e '^04 00 51 00' -e '^04 00 85 00' "$WORK/station.log" | tail -n 4)
echo "$atquit" | grep -qE '^0A 00 40 00 E4 12 00 03 [08]0' || fail "locomotive 3 not stopped at quit: $atquit"
echo "$atquit" | grep -q '^09 00 40 00 E3 44 00 03' || fail "locomotive 3 not released at quit: $atquit"
echo "$atquit" | tail -n 1 | grep -qx "04 00 30 00" || fail "the log-off is not the last word: $atquit"
inlog "07 00 40 00 21 80 A1" && fail "the shared station's track switched off at quit"
inlog "06 00 40 00 80 80" && fail "every locomotive stopped at quit"
passed
