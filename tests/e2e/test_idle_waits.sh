# A console left waiting sleeps as an idle one does: a dialog left open, the emergency
# hold waiting for HOME, and service mode each wake about once a second (`make bench`
# holds the goal of 2 wake-ups/s; the limits here are three times the goals, as in
# test_idle.sh, while a wait that polls ten times a second fails).
source "$(dirname "$0")/idle.sh" "$1" idle-dialog idle-emergency idle-service
