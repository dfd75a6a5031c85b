# An idle console sleeps: on the sim station with nothing plugged in, over a window past
# the idle clear at 31 s, it wakes about once a second and costs almost no CPU
# (`make bench` holds the goal of 2 wake-ups/s and 0.2 %; the limits here, three times
# that, leave room for a machine busy with the other tests, while a console that polls
# every millisecond, or a second of them after the clear, fails). A figure above them
# is measured once more.
source "$(dirname "$0")/idle.sh" "$1" idle
