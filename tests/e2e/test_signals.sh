# SIGTERM during the emergency hold, SIGHUP during the quit question and SIGINT in the
# middle of a typed line end the program as a confirmed quit does: locomotives
# released, track off, setup saved, exit 0; the next start holds the emergency that
# was in force until HOME.
source "$(dirname "$0")/lib.sh" "$1"

pid() { pgrep -P "$(tm display -p -t t '#{pane_pid}')" -x vurida; }

start
assign 4 9
waittrace 'AH=0A AL=02 BL=04'
keys Space
waitfor "Reset the EMERGENCY status by pressing the HOME key"
kill -TERM "$(pid)"
waitexit 0
[ "$(stat -c %s "$WORK/vurida.CFG")" = 1822 ] || fail "setup file not saved"
tail -n 4 "$WORK/trace.txt" | grep -q 'AH=0B BL=04' || fail "locomotive 4 not released"
tail -n 2 "$WORK/trace.txt" | head -n 1 | grep -q 'AH=00 AL=00' || fail "track not off"
tail -n 1 "$WORK/trace.txt" | grep -q 'OUT 378=00' || fail "no port write"

rm -f "$WORK/exit.txt" "$WORK/trace.txt"
tm kill-session -t t
start
# The emergency was in force when the run was stopped: it holds again until HOME.
waitfor "Reset the EMERGENCY status by pressing the HOME key"
keys Home
waitgone "*EMERGENCY* "
keys x
waitfor "Do you really want to quit? (y/n)"
kill -HUP "$(pid)"
waitexit 0
tail -n 1 "$WORK/trace.txt" | grep -q 'OUT 378=00' || fail "no quit sequence after SIGHUP"

rm -f "$WORK/exit.txt" "$WORK/trace.txt" "$WORK/vurida.CFG"
tm kill-session -t t
start
assign 6 9
keys r
waitfor "Enter name of route:"
keys -l "yar"
kill -INT "$(pid)"
waitexit 0
[ "$(stat -c %s "$WORK/vurida.CFG")" = 1822 ] || fail "setup file not saved after SIGINT"
grep -q 'AH=0B BL=06' "$WORK/trace.txt" || fail "locomotive 6 not released after SIGINT"
tail -n 1 "$WORK/trace.txt" | grep -q 'OUT 378=00' || fail "no quit sequence after SIGINT"
echo PASS
