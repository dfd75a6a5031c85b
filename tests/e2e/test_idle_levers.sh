# Eight hand-throttle levers, each moving ten times a second: each move costs the
# passes it needs, not a tenth of a second of passes at full rate, and every move
# reaches the driver (limits as in test_idle.sh).
source "$(dirname "$0")/idle.sh" "$1" levers
