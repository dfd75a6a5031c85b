# Helpers for the end-to-end tests of a Z21 station: the fake station as a program,
# told what happens at the station through a FIFO, its log of every record that
# reached it, and the console's own trace of the datagrams it sent (>) and heard (<).
#   source "$(dirname "$0")/z21.sh" "$1" "$2"; station [fake options]; start ...
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$2/tests/fakez21
[ -x "$FAKE" ] || { echo "SKIP: no $FAKE"; exit 77; }

# Starts the fake station; PORT is its port, "tell" gives it a command.
station() {
  "$FAKE" "$WORK/port" "$WORK/station.log" --control "$WORK/station.ctl" "$@" &
  STATION=$!
  until_true "the fake station" test -s "$WORK/port"
  PORT=$(cat "$WORK/port")
}
# The console on the fake station, found, with the trace of its records.
console() {
  start --station "z21:127.0.0.1:$PORT" --station-wait 20 --trace-all "2>err.txt"
  waitfor "Z21 station 123456: black Z21, firmware"
}
# Locomotive 3 on the keyboard throttle, one step up.
drivethree() {
  assign 3 9
  keys Up
  until_true "the drive command" inlog "0A 00 40 00 E4 12 00 03"
}
tell() { printf '%s\n' "$*" >"$WORK/station.ctl"; }
inlog() { grep -q -- "^$1" "$WORK/station.log"; }
count() { grep -c -- "^$1" "$WORK/station.log" || true; }
# Waits until more than N records starting with $2 have reached the station.
morethan() { until_true "more than $1 of $2" bash -c "[ \$(grep -c -- '^$2' '$WORK/station.log') -gt $1 ]"; }
# Milliseconds at the station from the first record starting with $1 to the first
# starting with $2 after it.
between() {
  awk -v a="$1" -v b="$2" 'index(substr($0, index($0, " ") + 1), a) == 1 && !t { t = $1; next }
    t && index(substr($0, index($0, " ") + 1), b) == 1 { print $1 - t; exit }' "$WORK/station.log.at"
}
# The console's datagrams in its trace: "T > hex" sent, "T < hex" heard.
datagrams() { grep -E "^[0-9]+ [<>] " "$WORK/trace.txt" || true; }
# Ends the fake station before the folder it writes in goes.
passed() {
  kill "$STATION" 2>/dev/null || true
  wait "$STATION" 2>/dev/null || true
  echo PASS
}
