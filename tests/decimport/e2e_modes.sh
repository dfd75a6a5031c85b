# Each imported type sets the programming mode its decoder takes: a register-only
# decoder is read through registers 1-8 (CV 29 as register 5), and a family whose
# <programming/> names no mode leaves register mode for direct mode rather than
# programming its CV 5 as register 5, which is CV 29.
#   e2e_modes.sh VURIDA VURIDA-DEC
source "$(dirname "$0")/../e2e/lib.sh" "$1"
DEC=$(readlink -f "$2")
LIB=$(readlink -f "$(dirname "$0")/../data/jmri/xml/decoders")

(cd "$WORK" && "$DEC" "$LIB/Register_Only.xml" "$LIB/Plain_Programming.xml") >"$WORK/import.txt" 2>&1 ||
  fail "import: $(cat "$WORK/import.txt")"

start
control "cv 1 3"
control "cv 5 9"
control "cv 29 6"
keys s
waitfor "Service Mode"
waitfor "Reg One"
waitfor "Plain One"
slot() { screen | grep -oE "[0-9] $1" | head -n 1 | cut -c1; }
reg=$(slot "Reg One")
plain=$(slot "Plain One")

keys "$reg"
waitfor "Selected decoder Reg One"
waitfor "$(printf '%4d %3d %s' 5 6 'Configuration Data #1')"
screen | grep -qE '^ .{23}reg' || fail "mode box after selecting the register type"
# Every register read asked for one of the eight registers.
regs=$(grep -oE 'AH=37 AL=.. BX=[0-9A-F]{4}' "$WORK/trace.txt" | sed 's/.*BX=//' | sort -u | tr '\n' ' ')
[ "$regs" = "0000 0004 " ] || fail "registers read: $regs"

: >"$WORK/trace.txt"
keys "$plain"
waitfor "Selected decoder Plain One"
waitfor "$(printf '%4d %3d %s' 5 9 'Maximum Speed')"
screen | grep -qE '^ .{23}dir' || fail "mode box after selecting the plain type"
intrace 'AH=36 AL=.. BX=0004' || fail "CV 5 not read in direct mode"
! intrace 'AH=37' || fail "a register read after the plain type was selected"

keys x
waitfor "Operate Mode"
quit
echo PASS
