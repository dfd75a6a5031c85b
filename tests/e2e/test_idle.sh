# An idle console sleeps: with nothing plugged in it wakes about once a BIOS tick and
# costs almost no CPU (a short measurement; `make bench` measures for 10 s against the
# goal of 25 wake-ups/s and 0.2 %). The limits here leave room for a machine busy with
# the other tests, while a console that polls every millisecond (900 wake-ups/s) fails.
# A machine that busy can also keep the console from settling within the measurement's
# wait, so a figure above the limits is measured again, at most three times in all.
set -euo pipefail
for attempt in 1 2 3; do
  if bash "$(dirname "$0")/../../bench/idle.sh" "$1" 2 60 1.0; then
    echo PASS
    exit 0
  fi
  echo "attempt $attempt above the limits" >&2
done
exit 1
