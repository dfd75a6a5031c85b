# A DCC-EX station on loopback TCP that the console loses: a dropped connection, after
# which the station runs on as it was, and a station that hangs with its socket open.
# Either way the console shows the loss and the emergency, reconnects, stops the
# station with <!> before anything else, and sends the locomotive again only after
# HOME.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py
LOG=$WORK/station.log

python3 "$FAKE" "$WORK/port" "$LOG" --release 5.4.0 &
STATION=$!
until_true "the fake station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")"
inlog() { grep -qxF -- "$1" "$LOG"; }
until_true "main track on" inlog "<1 MAIN>"
assign 3 9
keys Up
until_true "the speed command" grep -qE '^<t 3 [1-9][0-9]* 0>$' "$LOG"

# What the station got since line $1: <!> came, and no speed for locomotive 3 after it.
stoppedsince() {
  tail -n +"$1" "$LOG" | grep -qxF '<!>' &&
    ! tail -n +"$1" "$LOG" | sed -n '/^<!>$/,$p' | grep -qE '^<t 3 [1-9]'
}

mark=$(($(wc -l <"$LOG") + 1))
kill -HUP $STATION
waitfor "DCC-EX station lost: trying again every second"
until_true "the stop after the reconnect" stoppedsince $mark
waitfor "Reset the EMERGENCY status by pressing the HOME key"
stoppedsince $mark || fail "locomotive 3 started again before HOME"
keys Home
until_true "locomotive 3 sent again" bash -c "tail -n +$mark '$LOG' | grep -qE '^<t 3 '"

mark=$(($(wc -l <"$LOG") + 1))
kill -USR2 $STATION
asks() { [ "$(tail -n +$mark "$LOG" | grep -cxF '<s>')" -ge 1 ]; }
until_true "a reconnect to the hung station" asks
kill -USR2 $STATION
until_true "the stop after the hang" stoppedsince $mark
keys Home
until_true "locomotive 3 sent again" bash -c "tail -n +$mark '$LOG' | grep -qE '^<t 3 '"
quit
echo PASS
