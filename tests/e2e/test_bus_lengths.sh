# Packets of every length on the bus at its full rate, 960 bytes a second: runs of
# 17-byte packets back to back and all lengths from 2 to 17 between switch packets.
# The bus link's buffer holds a single 17-byte packet, so one byte lost would shift the
# framing; the data bytes are 52h, so that a shift turns them into switch commands that
# were never sent. Every switch packet is carried out, in order, and nothing else.
source "$(dirname "$0")/lib.sh" "$1"

python3 "$(dirname "$0")/farend.py" "$WORK" --rate 960 packets close &
FAREND=$!
trap 'kill $FAREND 2>/dev/null || true; cleanup' EXIT
until_true "the pseudo-terminal" test -s "$WORK/pty.txt"

# The expected driver calls, one per switch packet, go to expected.txt.
python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
data, expected = bytearray(), []
def switch():
    k = len(expected)
    data.extend([0x52, k, 0x08 | k % 8, 0x00])
    expected.append("AH=21 AL=01 BX=%04X CL=%02X" % (k + 1, k % 8))
def other(length):
    data.append(0x60 | (length - 2))
    data.extend([0x52] * (length - 1))
for run in range(8):
    for _ in range(8):
        other(17)
    switch()
for length in range(2, 18):
    other(length)
    switch()
    other(length)
    other(length)
    switch()
open(work + "/packets.tmp", "wb").write(data)
open(work + "/expected.txt", "w").write("\n".join(expected) + "\n")
PY

start --com1 "$(cat "$WORK/pty.txt")"
waitfor "->"
buscalls() { grep -oE 'AH=21 AL=01 BX=[0-9A-F]{4} CL=[0-9A-F]{2}' "$WORK/trace.txt" || true; }
sent=$(wc -l <"$WORK/expected.txt")
mv "$WORK/packets.tmp" "$WORK/packets"
count() { [ "$(buscalls | wc -l)" -ge "$sent" ]; }
until_true "$sent switch commands" count
buscalls >"$WORK/got.txt"
diff "$WORK/expected.txt" "$WORK/got.txt" >&2 || fail "the switch commands differ from the packets sent"

touch "$WORK/close"
wait $FAREND || fail "the far end of the line failed"
quit
echo PASS
