# Stations: a DCC-EX 4.1, a DCC-EX 5.4 whose track currents are asked four times a
# second, and a Z21 station. What a station's thread asks and hears wakes the console
# for one pass at most, and it sleeps again (limits as in test_idle.sh).
source "$(dirname "$0")/idle.sh" "$1" idle-dccex-4.1 idle-dccex-5.4 idle-z21
