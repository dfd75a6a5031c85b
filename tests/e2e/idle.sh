# The whole process in setups of bench/process.py, side by side, from 26 s to 36 s after
# the first prompt, against three times the goals; a figure above them is measured again.
#   source "$(dirname "$0")/idle.sh" BINARY SETUP...
set -euo pipefail
for attempt in 1 2; do
  if /usr/bin/python3 "$(dirname "$0")/../../bench/process.py" "$1" --from 26 --window 10 --slack 3 "${@:2}"; then
    echo PASS
    exit 0
  fi
  echo "attempt $attempt above the limits" >&2
done
exit 1
