# Every emergency of a run stops the whole layout, not only the first: each space key
# reaches a DCC-EX station as <!> and a Z21 as LAN_X_SET_STOP, so that the trains that
# the stations' other throttles drive stop too.
source "$(dirname "$0")/lib.sh" "$1"
FAKEDCCEX=$(dirname "$(readlink -f "$0")")/fakedccex.py
FAKEZ21=$2/tests/fakez21
[ -x "$FAKEZ21" ] || { echo "SKIP: no $FAKEZ21"; exit 77; }

# Raises the emergency n times, each ended with HOME, and expects the station's stop of
# everything (the pattern, counted in the station's log) after each.
emergencies() {
  local n=$1 stop=$2
  for i in $(seq 1 "$n"); do
    keys Space
    until_true "stop of everything $i" bash -c "[ \$(grep -c -- '^$stop' '$WORK/station.log') -ge $i ]"
    waitfor "Reset the EMERGENCY status by pressing the HOME key"
    keys Home c  # c clears the console once the hold has ended
    waitgone "Reset the EMERGENCY status by pressing the HOME key"
  done
}

python3 "$FAKEDCCEX" "$WORK/port" "$WORK/station.log" --release 5.4.0 &
until_true "the fake DCC-EX station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")"
until_true "main track on" grep -qxF "<1 MAIN>" "$WORK/station.log"
emergencies 3 '<!>'
quit
tm kill-server

rm -f "$WORK/exit.txt" "$WORK/port"
"$FAKEZ21" "$WORK/port" "$WORK/station.log" &
until_true "the fake Z21 station" test -s "$WORK/port"
start --station "z21:127.0.0.1:$(cat "$WORK/port")"
# The fake's track is on already: the console takes it as it is, its flags set.
until_true "the station set up" grep -q "^08 00 50 00" "$WORK/station.log"
emergencies 2 '06 00 40 00 80 80'
quit
echo PASS
