#!/usr/bin/env bash
# The idle cost of the real binary: started in a tmux server of its own on the sim
# station with nothing plugged in, left alone until it has settled, then measured over
# SECONDS: wake-ups (voluntary context switches of all its threads) per second and CPU
# (time on a processor, from the scheduler's counters) as a share of one core.
# usage: bench/idle.sh BINARY SECONDS [MAX_WAKEUPS_PER_S MAX_CPU_PERCENT]
# With the limits it fails when a figure is above them.
set -euo pipefail
bin=$(readlink -f "$1")
seconds=$2
work=$(mktemp -d /tmp/vurida-idle.XXXXXX)
sock="vurida-idle-$$"
tm() { tmux -L "$sock" -f "$work/tmux.conf" "$@"; }
pid=
# The console saves its setup file into the folder as it exits: the folder goes after it.
cleanup() {
  tm kill-server 2>/dev/null || true
  for _ in $(seq 1 100); do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$bin" "$work/vurida"
printf 'set -g status off\nset -g exit-empty off\n' >"$work/tmux.conf"
tm new-session -d -s t -x 80 -y 25 -c "$work" "./vurida --sim-control ctl; sleep 600"

for _ in $(seq 1 200); do
  pid=$(pgrep -P "$(tm display -p -t t '#{pane_pid}')" -x vurida || true)
  [ -n "$pid" ] && tm capture-pane -p -t t | grep -qF -- "->" && break
  sleep 0.05
done
[ -n "$pid" ] || { echo "the console did not start" >&2; exit 1; }

# Sums over the threads: voluntary switches, and nanoseconds on a processor.
counters() {
  local switches=0 ns=0 t v
  for t in /proc/"$pid"/task/*; do
    v=$(sed -n 's/^voluntary_ctxt_switches:\s*//p' "$t/status")
    switches=$((switches + v))
    ns=$((ns + $(cut -d' ' -f1 "$t/schedstat")))
  done
  echo "$switches $ns $(date +%s%N)"
}
sleep 2  # past the start, until the state has settled
read -r s0 c0 t0 < <(counters)
sleep "$seconds"
read -r s1 c1 t1 < <(counters)
elapsed=$((t1 - t0))
wakeups=$(awk -v s=$((s1 - s0)) -v t="$elapsed" 'BEGIN { printf "%.1f", s * 1e9 / t }')
cpu=$(awk -v c=$((c1 - c0)) -v t="$elapsed" 'BEGIN { printf "%.3f", c * 100 / t }')
printf '%-40s %12s %12s\n' "idle binary ($seconds s)" "wake-ups/s" "% of a core"
printf '%-40s %12s %12s\n' "" "$wakeups" "$cpu"
if [ $# -ge 4 ]; then
  awk -v w="$wakeups" -v c="$cpu" -v mw="$3" -v mc="$4" 'BEGIN { exit !(w <= mw && c <= mc) }' ||
    { echo "FAIL: idle cost above $3 wake-ups/s or $4 % of a core" >&2; exit 1; }
fi
