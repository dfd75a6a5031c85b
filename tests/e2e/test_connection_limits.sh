# One client address cannot take every place of the phones' or the page's server:
# beyond its share it is told so, others still get in, and connections that never ask
# for anything are closed within a few seconds. In a network of its own, where the
# machine has two more addresses.
if [ -z "${VURIDA_OWNNET:-}" ]; then VURIDA_OWNNET=1 exec unshare -rn bash "$0" "$@"; fi
ip link set lo up
ip addr add 10.77.0.1/32 dev lo
ip addr add 10.77.0.2/32 dev lo
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"
WEBPORT=$(python3 "$PHONE" freeport)

start --withrottle "$PORT" --web "$WEBPORT"  # every address, loopback too
out=$(python3 "$(dirname "$0")/crowding.py" "$PORT" "$WEBPORT") || fail "$out"
echo "$out"
quit
echo PASS
