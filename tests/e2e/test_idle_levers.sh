# Eight hand-throttle levers, each moving ten times a second, and eight joysticks that
# stream their events: each move costs the passes it needs, not a tenth of a second of
# passes at full rate, a stream no more passes than the track carries speeds, and every
# lever reaches its locomotive (limits as in test_idle.sh).
source "$(dirname "$0")/idle.sh" "$1" levers joysticks
