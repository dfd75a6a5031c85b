# Nothing of a phone goes into the setup file: a run whose phones acquire, drive and
# release locomotives, one still held at quit, writes the bytes of a run without phones.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"

start
assign 5 1  # a locomotive of the console's own on hand throttle 1, unplugged
quit
cp "$WORK/vurida.CFG" "$WORK/without.CFG"
[ "$(stat -c %s "$WORK/without.CFG")" = 1822 ] || fail "setup file size"
rm -f "$WORK/exit.txt"
tm kill-session -t t

start --withrottle "127.0.0.1:$PORT"
newphone Pixel-7
say Pixel-7 'MT+S3<;>S3'
say Pixel-7 'MTAS3<;>V90'
say Pixel-7 'MTAS3<;>F10'
say Pixel-7 'MT+S5<;>S5'
say Pixel-7 'M1+S9<;>S9'
say Pixel-7 'M1AS9<;>R0'
waittrace 'AH=0C AL=17 BL=05'
say Pixel-7 'MT-S3<;>r'
heard Pixel-7 'MT-S3<;>'
waittrace 'AH=0B BL=03'
waitfor "Phone Pixel-7 on throttle 2"
quit
cmp "$WORK/without.CFG" "$WORK/vurida.CFG" || fail "the setup file changed with phones"
echo PASS
