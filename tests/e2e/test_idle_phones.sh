# Sixteen phones connected, keeping their heartbeats: each line wakes the console for one
# pass, and it sleeps again (limits as in test_idle.sh).
source "$(dirname "$0")/idle.sh" "$1" idle-phones
