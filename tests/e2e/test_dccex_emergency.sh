# The emergency on a DCC-EX station with a backlog: an Uno/Mega on USB (reset by the
# port's open, a 5 ms loop, a 64-byte buffer) with 24 locomotives on the keyboard
# throttle, eight speed changes in quick succession, then the emergency key: nothing
# that moves a locomotive reaches the station after <!>, and the track goes off.
# Then a station on the network that hangs while the operator drives: once it comes
# back, the new link starts with <!>, and the speeds it had not taken are dropped.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py
LOG=$WORK/station.log
# Commands that set a locomotive running.
moving='^<t [0-9]+ [1-9][0-9]* [01]>$'
inlog() { grep -qxF -- "$1" "$LOG"; }

python3 "$FAKE" "$WORK/port" "$LOG" --serial --boot 1 --loop-ms 5 --release 5.4.0 &
until_true "the fake board" test -s "$WORK/port"
start --station "dccex:$(cat "$WORK/port")" --station-wait 20
until_true "main track on" inlog "<1 MAIN>"
for loco in $(seq 1 24); do assign "$loco" 9; done
for _ in $(seq 1 8); do
  keys Up
  sleep 0.05  # the operator's pace
done
keys Space
until_true "the stop of everything" inlog "<!>"
waitfor "Reset the EMERGENCY status by pressing the HOME key"
until_true "the track off" bash -c "sed -n '/^<!>\$/,\$p' '$LOG' | grep -qxF '<0>'"
after=$(sed -n '/^<!>$/,$p' "$LOG" | grep -cE "$moving" || true)
[ "$after" -eq 0 ] || fail "$after speeds reached the station after <!>"
keys Home
until_true "main track on again" bash -c "[ \$(grep -cxF '<1 MAIN>' '$LOG') -ge 2 ]"
quit
tm kill-session -t t
rm -f "$WORK/exit.txt" "$WORK"/*.CFG  # the second console starts with no locomotives

LOG=$WORK/net.log
python3 "$FAKE" "$WORK/netport" "$LOG" --release 5.4.0 --hang-holds &
STATION=$!
until_true "the fake station" test -s "$WORK/netport"
start --station "dccex:127.0.0.1:$(cat "$WORK/netport")"
until_true "main track on" inlog "<1 MAIN>"
assign 3 9
keys Up
until_true "the speed command" grep -qE '^<t 3 [1-9][0-9]* 0>$' "$LOG"
until_true "a poll after it" bash -c "sed -n '/^<t 3 [1-9]/,\$p' '$LOG' | grep -qxF '<JI>'"
mark=$(($(wc -l <"$LOG") + 1))
kill -USR2 $STATION
for _ in $(seq 1 40); do
  onscreen "DCC-EX station lost" && break
  keys Up
  sleep 0.1  # the operator's pace
done
waitfor "DCC-EX station lost: trying again every second"
kill -USR2 $STATION
until_true "the stop after the hang" bash -c "tail -n +$mark '$LOG' | grep -qxF '<!>'"
# The old link's last lines, then the new link: <s> until it answers, then <!> first.
first=$(tail -n +$mark "$LOG" | sed -n '/^<s>$/,$p' | grep -vxF '<s>' | head -n 1)
[ "$first" = "<!>" ] || fail "the new link began with $first"
held=$(tail -n +$mark "$LOG" | sed '/^<s>$/,$d' | grep -cE "$moving" || true)
[ "$held" -le 6 ] || fail "$held speeds written to the hung station reached it: $(tail -n +$mark "$LOG" | head -n 60 | tr '\n' ' ')"
echo PASS
