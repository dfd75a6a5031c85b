# Bursts on the bus: a USB-serial adapter hands over many bytes at once. Five switch
# packets in one write, then a thousand (4000 bytes) in another, are all carried out,
# in order, and none of them turns into a switch that was never sent.
source "$(dirname "$0")/lib.sh" "$1"

# The far end of the line: one write per burst, then it hangs up.
python3 "$(dirname "$0")/farend.py" "$WORK" burst1 burst2 close &
FAREND=$!
trap 'kill $FAREND 2>/dev/null || true; cleanup' EXIT
until_true "the pseudo-terminal" test -s "$WORK/pty.txt"

# Packet k: decoder k mod 250 (accessory address + 1), output k / 250, activated. The
# expected driver calls, one per packet, go to expected.txt.
python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
expected = []
for name, first, count in (("burst1.tmp", 0, 5), ("burst2.tmp", 5, 1000)):
    data = bytearray()
    for k in range(first, first + count):
        a, b = k % 250, 8 | (k // 250)
        data += bytes([0x52, a, b, 0x00])
        expected.append("AH=21 AL=01 BX=%04X CL=%02X" % (a + 1, b & 7))
    open(work + "/" + name, "wb").write(data)
open(work + "/expected.txt", "w").write("\n".join(expected) + "\n")
PY

start --com1 "$(cat "$WORK/pty.txt")"
waitfor "->"
buscalls() { grep -oE 'AH=21 AL=01 BX=[0-9A-F]{4} CL=[0-9A-F]{2}' "$WORK/trace.txt" || true; }
count() { [ "$(buscalls | wc -l)" -ge "$1" ]; }

mv "$WORK/burst1.tmp" "$WORK/burst1"
until_true "five switch commands" count 5
mv "$WORK/burst2.tmp" "$WORK/burst2"
until_true "a thousand and five switch commands" count 1005
buscalls >"$WORK/got.txt"
diff "$WORK/expected.txt" "$WORK/got.txt" >&2 || fail "the switch commands differ from the packets sent"

touch "$WORK/close"
wait $FAREND || fail "the far end of the line failed"
quit
echo PASS
