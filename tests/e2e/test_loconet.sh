# A LocoNet station behind a PR3 on a pty: the console puts the interface in its LocoNet
# mode, reads slot 0 and switches the track on; a locomotive from the keyboard throttle
# gets a slot and its speed; a handheld that drives it is told on the idle console and
# followed; the emergency is the station's stop of all, until HOME; service mode reads
# on slot 124 in the station's own paged mode; at quit the slot
# is released, and the track, on a bus the handheld shares, left on. A station that does not answer within
# --station-wait ends the program with status 2 before the screen is drawn.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$2/tests/fakeloconet
cp "$(dirname "$0")"/../../examples/*.DEC "$WORK/"
[ -x "$FAKE" ] || { echo "SKIP: no $FAKE"; exit 77; }

"$FAKE" "$WORK/where" "$WORK/station.log" &
STATION=$!
until_true "the fake station" test -s "$WORK/where"
DEVICE=$(cat "$WORK/where")
start --station "loconet:$DEVICE" --station-wait 20 --trace-all "2>err.txt"
inlog() { grep -q -- "^$1" "$WORK/station.log"; }
count() { grep -c -- "^$1" "$WORK/station.log" || true; }
until_true "the mode message" inlog "D3 10 00 00 00 3C"
until_true "the track on" inlog "83 7C"
waitfor "track power off, LocoNet 1.1"

assign 3 9
keys Up
until_true "the address request" inlog "BF 00 03 43"
until_true "the NULL move" inlog "BA 01 01 45"
until_true "the speed step 1" inlog "A0 01 06"
waittrace 'AH=0C AL=04 BL=03'
waittrace '^[0-9]+ > A0 01 06 '

# A handheld drives locomotive 3: told on the idle console without a key, and followed.
handheld() { kill -USR1 $STATION; sleep 0.1; onscreen "locomotive 3 is driven by another throttle"; }
TRIES=100 until_true "the handheld told" handheld
waitfor "9 K  14 REVERSE"

keys Space
until_true "the stop of all" inlog "85 7A"
waitfor "Reset the EMERGENCY status by pressing the HOME key"
until_true "the track off" inlog "82 7D"
keys Home
until_true "the track on again" bash -c "[ \$(grep -c '^83 7C' '$WORK/station.log') -ge 2 ]"

keys s
waitfor "Service Mode"
waitfor "0 Basic 2-function decoder"
keys 0
waitfor "   1   3 Primary address"
waitfor "  29   6 Configuration"
inlog "EF 0E 7C 23 00 00 00 00 00 1C 00 7F 7F 5D" || fail "CV 29 not read in paged mode"
keys x
waitfor "Operate Mode"

before=$(wc -l <"$WORK/station.log")
quit
atquit() { tail -n +$((before + 1)) "$WORK/station.log" | grep -v '^BB 00 00 44'; }
quitdone() { atquit | grep -q '^B5 01 10'; }
until_true "the release at quit" quitdone
atquit | grep -q '^A0 01 00' || fail "locomotive 3 not stopped at quit: $(atquit)"
atquit | grep -q '^82 7D' && fail "the shared bus's track switched off at quit: $(atquit)"

"$FAKE" "$WORK/where2" "$WORK/silent.log" --off &
until_true "the silent station" test -s "$WORK/where2"
DEVICE=$(cat "$WORK/where2")
set +e
began=$SECONDS
err=$("$WORK/vurida" --station "loconet:$DEVICE" --station-wait 2 2>&1 </dev/null >/dev/null)
status=$?
set -e
[ $status -eq 2 ] || fail "silent station: exit $status"
echo "$err" | grep -qF "no LocoNet station answered on $DEVICE (the interface echoes, but no station answers)" \
  || fail "silent station: $err"
echo "$err" | grep -qF "waiting up to 2 s for the LocoNet station on $DEVICE to answer" || fail "no waiting line: $err"
[ $((SECONDS - began)) -lt 10 ] || fail "silent station: waited past --station-wait"
echo PASS
