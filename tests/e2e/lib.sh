# Helpers for end-to-end tests: the real binary in a tmux server of its own, in a fresh
# temporary directory, with a trace file and a sim control FIFO.
#   source "$(dirname "$0")/lib.sh" "$1"; start [options]; waitfor TEXT; keys ...
set -euo pipefail

BIN=$(readlink -f "$1")
WORK=$(mktemp -d /tmp/vurida-e2e.XXXXXX)
SOCK="vurida-e2e-$$"
cp "$BIN" "$WORK/vurida"
printf 'set -g status off\nset -g exit-empty off\nset -g default-terminal tmux-256color\n' >"$WORK/tmux.conf"

# What the test left behind goes; a process that was still writing into the folder as
# it was ended (a fake station's log) may leave a file behind the first try, and the
# test's verdict is already given.
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null || true
  kill $(jobs -p) 2>/dev/null || true
  rm -rf "$WORK" 2>/dev/null || { sleep 0.2; rm -rf "$WORK" 2>/dev/null; } || true
}
trap cleanup EXIT

tm() { tmux -L "$SOCK" -f "$WORK/tmux.conf" "$@"; }

# Starts the console with a trace and a control channel; extra options follow.
start() {
  tm new-session -d -s t -x 80 -y 25 -c "$WORK" \
    "./vurida --trace trace.txt --sim-control ctl $*; echo \$? >exit.txt; sleep 600"
  waitfor "Operate Mode"
}

screen() { tm capture-pane -p -t t; }
keys() { tm send-keys -t t "$@"; }
control() { printf '%s\n' "$*" >"$WORK/ctl"; }

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  screen >&2 || true
  echo "--- trace (tail):" >&2
  tail -n 20 "$WORK/trace.txt" >&2 2>/dev/null || true
  exit 1
}

# Waits (up to 10 s, or TRIES times 50 ms) until a condition holds: polls, never a
# fixed pause.
until_true() {
  local what=$1
  shift
  for _ in $(seq 1 "${TRIES:-200}"); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for $what"
}

onscreen() { screen | grep -qF -- "$1"; }
intrace() { grep -qE -- "$1" "$WORK/trace.txt" 2>/dev/null; }
exited() { [ -s "$WORK/exit.txt" ]; }

waitfor() { until_true "screen text '$1'" onscreen "$1"; }
waitgone() { until_true "screen text '$1' to go" bash -c "! tmux -L '$SOCK' capture-pane -p -t t | grep -qF -- '$1'"; }
waittrace() { until_true "trace line /$1/" intrace "$1"; }
# Ties locomotive $1 to throttle $2 with the locomotive dialog's quick assignment.
assign() {
  keys l
  waitfor "Enter loco number:"
  keys -l "$1 $2"
  keys Enter
  waitfor "Loco $1 assigned to throttle $2"
}

# Quits with x and y; the program exits with status 0.
quit() {
  keys x
  waitfor "Do you really want to quit? (y/n)"
  keys y
  waitexit 0
}

waitexit() {
  until_true "the program to exit" exited
  [ "$(cat "$WORK/exit.txt")" = "${1:-0}" ] || fail "exit status $(cat "$WORK/exit.txt")"
}

# For the browser page's tests: PY, OUT (screenshots under the build folder $1) and a
# free PORT; skipped (77) only where the browser could not be installed (make test
# installs it).
webpage() {
  PY=/usr/bin/python3
  OUT="$1/test-output/web"
  if [ ! -x /usr/bin/chromium ] || [ ! -x /usr/bin/chromedriver ] || ! $PY -c 'import selenium' 2>/dev/null; then
    echo "SKIP: chromium, chromium-driver or python3-selenium is not installed"
    exit 77
  fi
  mkdir -p "$OUT"
  PORT=$(python3 "$(dirname "${BASH_SOURCE[0]}")/fakephone.py" freeport)
}
