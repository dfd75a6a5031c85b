# A DCC-EX station whose track currents are asked four times a second: the replies wake
# the console for one pass each, and it sleeps again (limits as in test_idle.sh).
source "$(dirname "$0")/idle.sh" "$1" idle-dccex-5.4
