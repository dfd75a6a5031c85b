# The emergency with 127 locomotives under control: the stop of every locomotive goes
# first, alone, and the stops of the single locomotives after it are packed into one
# datagram within 50 ms rather than 127 sent back to back, which slow stations lose.
source "$(dirname "$0")/z21.sh" "$1" "$2"
station
start --station "z21:127.0.0.1:$PORT" --station-wait 20
quit
# Locomotives 1-127 active at 28 steps on the keyboard throttle.
python3 - "$WORK/vurida.CFG" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
for a in range(1, 128):
    at = 12 * a
    data[at:at + 12] = struct.pack("<hhB5bh", 2, 0, 1, 0, 0, 0, 0, 0, 8)
open(sys.argv[1], "wb").write(data)
PY
tm kill-session -t t
rm -f "$WORK/exit.txt"
start --station "z21:127.0.0.1:$PORT" --station-wait 20 --trace-all "2>err.txt"
morethan 126 "09 00 40 00 E3 F0"
keys Space
waitfor "Reset the EMERGENCY status by pressing the HOME key"
waittrace "AH=00 AL=00"
burst=$(datagrams | awk '/ > 06 00 40 00 80 80$/ { on = $1; next } on && / > 06 00 40 00 80 80 / { exit }
  on && / > .*E4 12 / { n++; late = $1 - on } END { print (on ? n + 0 " " late : "none") }')
[ "${burst% *}" = 1 ] || fail "the stops went in ${burst% *} datagrams"
[ "${burst#* }" -le 50 ] || fail "the stops went ${burst#* } ms after the stop of everything"
first=$(datagrams | grep -m1 -E " > .*(06 00 40 00 80 80|E4 12 .. .. [08]1 )")
echo "$first" | grep -qE " > 06 00 40 00 80 80$" || fail "the stop of everything not first and alone: $first"
keys Home
waitgone "*EMERGENCY*"
quit
passed
