# A phone that vanishes without a word (out of Wi-Fi), heartbeat monitoring off, is
# stopped about 30 s after the last thing heard from it, however often the console
# sends to it meanwhile. In a network of its own, where the loopback can be cut.
if [ -z "${VURIDA_OWNNET:-}" ]; then VURIDA_OWNNET=1 exec unshare -rn bash "$0" "$@"; fi
ip link set lo up
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"

start --withrottle "127.0.0.1:$PORT"
newphone Pixel-7
say Pixel-7 'MT+S3<;>S3'
heard Pixel-7 'MTAS3<;>V0'
say Pixel-7 'MTAS3<;>V60'
waittrace 'AH=0C AL=11 BL=03'
ip link set lo down  # nothing goes either way any more, and nobody says so
last=$(grep -m1 'AH=0C AL=11 BL=03' "$WORK/trace.txt" | cut -d' ' -f1)
stopped() { grep -q 'AH=0C AL=00 BL=03' "$WORK/trace.txt"; }
# Late news for the phone, which never arrives: the kernel's own count of an
# unacknowledged send starts only now, 30 s more.
sleep 22
keys w
waitfor "<address><+|-> :"
keys -l "5-"
keys Enter
waittrace 'AH=21 AL=01 BX=0002 CL=00'
TRIES=500 until_true "the phone's train to stop" stopped
at=$(grep -m1 'AH=0C AL=00 BL=03' "$WORK/trace.txt" | cut -d' ' -f1)
echo "stopped $((at - last)) ms after the last line heard"
[ $((at - last)) -ge 25000 ] && [ $((at - last)) -le 36000 ] || fail "stopped after $((at - last)) ms"
waittrace 'AH=0B BL=03'
quit
echo PASS
