# A Z21-protocol station on loopback UDP: the console finds it (serial, hardware,
# firmware), sets its broadcast flags and takes the track as it is (on); a locomotive driven
# from the keyboard throttle; a short at the station is an emergency until HOME; a
# service mode reads in direct mode; a handheld that takes the locomotive is told on
# the idle console and followed on the panel, on the keyboard throttle and on a hand
# throttle until its lever moves; at quit the console releases its locomotive and logs
# off, and the track stays on: a handheld drives at the station. A station that does not answer
# within --station-wait ends the program with status 2 before the screen is drawn.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$2/tests/fakez21
cp "$(dirname "$0")"/../../examples/*.DEC "$WORK/"
[ -x "$FAKE" ] || { echo "SKIP: no $FAKE"; exit 77; }

"$FAKE" "$WORK/port" "$WORK/station.log" &
STATION=$!
until_true "the fake station" test -s "$WORK/port"
PORT=$(cat "$WORK/port")
start --station "z21:127.0.0.1:$PORT" --station-wait 20 --trace-all "2>err.txt"
inlog() { grep -q -- "^$1" "$WORK/station.log"; }
count() { grep -c -- "^$1" "$WORK/station.log" || true; }
until_true "the broadcast flags" inlog "08 00 50 00 01 00 01 00"
until_true "the station's state asked" inlog "07 00 40 00 21 24 05"
waitfor "Z21 station 123456: black Z21, firmware 1.43"
inlog "07 00 40 00 21 81 A0" && fail "the track, already on, switched on at start"

assign 3 9
keys Up
until_true "the drive command" inlog "0A 00 40 00 E4 12 00 03"
waittrace 'AH=0C AL=04 BL=03'
waittrace '^[0-9]+ > 0A 00 40 00 E4 12 00 03 '

kill -USR1 $STATION
waitfor "Reset the EMERGENCY status by pressing the HOME key"
onscreen "Z21: short circuit" || fail "the short is not told"
inlog "06 00 40 00 80 80" || fail "no stop of every locomotive"
until_true "the track switched off" inlog "07 00 40 00 21 80 A1"
keys Home
until_true "the track on again" inlog "07 00 40 00 21 81 A0"

# Service mode: paged reads done in direct mode, said once; back in operate, on ends
# the station's programming mode.
keys s
waitfor "Service Mode"
waitfor "0 Basic 2-function decoder"
keys 0
waitfor "   1   3 Primary address"
waitfor "  29   0 Configuration"
inlog "09 00 40 00 23 11 00 1C 2E" || fail "CV 29 not read in direct mode"
onscreen "Z21 stations have no paged mode: done in direct mod" || fail "paged not said"
ons=$(count "07 00 40 00 21 81 A0")
keys x
waitfor "Operate Mode"
until_true "the track on after service mode" bash -c "[ \$(grep -c '^07 00 40 00 21 81 A0' '$WORK/station.log') -gt $ons ]"

# A handheld takes locomotive 3: told on the idle console without a key, and followed.
handheld() { kill -USR2 $STATION; sleep 0.1; onscreen "locomotive 3 is driven by another throttle"; }
TRIES=100 until_true "the handheld told" handheld
waitfor "9 K  10 FORWARD"  # the keyboard throttle shows what the station runs

# The same on hand throttle 1, its lever at full speed: the handheld's step 10 holds, on
# the panel and at the station, until the lever moves.
control "throttle 1 150"
assign 3 1
waitfor " 1 A  28 REVERSE"
keys c
waitgone "locomotive 3 is driven by another throttle"
TRIES=100 until_true "the handheld told again" handheld
waitfor " 1 A  10 FORWARD"
drives=$(count "0A 00 40 00 E4 12 00 03")
control "throttle 1 0"
waitfor " 1 A   0 FORWARD"
until_true "the lever's stop" bash -c "[ \$(grep -c '^0A 00 40 00 E4 12 00 03' '$WORK/station.log') -gt $drives ]"
[ "$(count "0A 00 40 00 E4 12 00 03")" -eq $((drives + 1)) ] || fail "the lever's speed went back to the station"

quit
until_true "the log-off" inlog "04 00 30 00"
grep -v -e '^04 00 51 00' -e '^04 00 85 00' "$WORK/station.log" | tail -n 1 | grep -qx "04 00 30 00" \
  || fail "the log-off is not the last word"
atquit=$(grep -v -e '^04 00 51 00' -e '^04 00 85 00' "$WORK/station.log" | tail -n 8)
echo "$atquit" | grep -q '^09 00 40 00 E3 44 00 03' || fail "locomotive 3 not released at quit: $atquit"
echo "$atquit" | grep -q '^07 00 40 00 21 80 A1' && fail "a shared station's track switched off at quit: $atquit"

"$FAKE" "$WORK/port2" "$WORK/silent.log" --silent &
until_true "the silent station" test -s "$WORK/port2"
set +e
began=$SECONDS
err=$("$WORK/vurida" --station "z21:127.0.0.1:$(cat "$WORK/port2")" --station-wait 2 2>&1 </dev/null >/dev/null)
status=$?
set -e
[ $status -eq 2 ] || fail "silent station: exit $status"
echo "$err" | grep -qF "no Z21 station answered on 127.0.0.1:$(cat "$WORK/port2")" || fail "silent station: $err"
echo "$err" | grep -qF "waiting up to 2 s for the Z21 station on 127.0.0.1:" || fail "no waiting line: $err"
[ $((SECONDS - began)) -lt 10 ] || fail "silent station: waited past --station-wait"
echo PASS
