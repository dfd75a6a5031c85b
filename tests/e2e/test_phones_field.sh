# Phones as they are in the field: a stop sent just after a speed line by a phone that
# keeps Nagle's algorithm on is not held up by a delayed acknowledgement.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"

start --withrottle "127.0.0.1:$PORT"
read -r worst median < <(python3 "$PHONE" stops "$PORT" 30)
# A delayed acknowledgement holds a stop for 33-44 ms; an answered one takes well under
# 2 ms on loopback, with room here for a loaded machine.
awk -v w="$worst" 'BEGIN { exit !(w < 12) }' || fail "a stop waited $worst ms (median $median)"
echo "stops: worst $worst ms, median $median ms"
quit
echo PASS
