# An idle console sleeps: with nothing plugged in it wakes about once a BIOS tick and
# costs almost no CPU (a short measurement; `make bench` measures for 10 s).
set -euo pipefail
bash "$(dirname "$0")/../../bench/idle.sh" "$1" 2 25 0.5
echo PASS
