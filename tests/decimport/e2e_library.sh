# Big decoders from the JMRI-format fixture library, imported split and whole into one
# folder, in the real console's service mode: every part written under a name of its
# own, eleven types in the type list's two pages, the parts told apart there, and a
# type of 167 CVs shown page by page.
#   e2e_library.sh VURIDA VURIDA-DEC
source "$(dirname "$0")/../e2e/lib.sh" "$1"
DEC=$(readlink -f "$2")
FIXTURE=$(readlink -f "$(dirname "$0")/../data/jmri/xml/decoders/Big_Series.xml")

(cd "$WORK" && "$DEC" --split "$FIXTURE" &&
  "$DEC" --model "DCX74D DCX Series long 1" --model "DCX74D DCX Series long 2" \
    --model "ZTC 471 Small Generic Locomotive" "$FIXTURE") >"$WORK/import.txt" 2>&1 ||
  fail "import: $(cat "$WORK/import.txt")"
[ "$(ls "$WORK"/*.DEC | wc -l)" -eq 11 ] || fail "type files: $(ls "$WORK")"
# The long address on CV 107 covers CV 18, not CV 108.
tail -n +3 "$WORK/Pulsed_Smoke_Unit.DEC" | tr -d '\r' | tr '\n' '|' |
  grep -qx '18 Long Address|107 Long Address|' || fail "smoke unit: $(cat "$WORK/Pulsed_Smoke_Unit.DEC")"

start
keys s
waitfor "Service Mode"
waitfor "7 ZTC 471 Small Generi 1/3"
waitfor "8 ZTC 471 Small Generi 2/3"
waitfor "9 ZTC 471 Small Gen 3/3"  # up to the mode box
screen | grep -q '↓' || fail "no sign of the types below"
keys Down
waitfor "0 ZTC 471 Small Gen Locomo"
keys 0
waitfor "Selected decoder ZTC 471 Small Generic Locomo"
# The read carries the table on to the last page, the CVs of four digits in it.
waitfor "1007   0 Sound slot"
keys PageUp
waitfor " 151   0 M"
keys PageUp
waitfor "  71   0 S"
row=$(screen | sed -n 16p)
[ "$row" = "   1   3 S  11   0 S  21   0 S  31   0 S  41   0 S  51   0 S  61   0 S  71   0 S" ] ||
  fail "first row of the first page: '$row'"
keys x
waitfor "Operate Mode"
quit
echo PASS
