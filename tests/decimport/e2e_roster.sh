# vurida-dec turns the roster fixture into CV value files; service mode of the real
# console opens one (the values DecoderPro stored, in its table) and loads it into the
# decoder on the programming track.
#   e2e_roster.sh VURIDA VURIDA-DEC
source "$(dirname "$0")/../e2e/lib.sh" "$1"
DEC=$(readlink -f "$2")
ROSTER=$(readlink -f "$(dirname "$0")/../data/roster/roster.xml")

(cd "$WORK" && "$DEC" --roster "$ROSTER") >"$WORK/import.txt" 2>"$WORK/warnings.txt" ||
  fail "import: $(cat "$WORK/import.txt" "$WORK/warnings.txt")"
grep -qxF 'V_100_2335.CV: "V 100 2335", 3 CVs, 2 out of range left out' "$WORK/import.txt" ||
  fail "import printed: $(cat "$WORK/import.txt")"
grep -qF '"BNSF 9647" has long address 9647' "$WORK/warnings.txt" ||
  fail "warnings: $(cat "$WORK/warnings.txt")"

start
keys s
waitfor "Service Mode"
keys o
waitfor "Enter a filename:"
keys -l "V_100_2335.CV"
keys Enter
for entry in "   1  35" "   3   8" "  29   6"; do waitfor "$entry"; done
keys l
waitfor "Enter a filename to be loaded to the locomotive:"
keys -l "V_100_2335.CV"
keys Enter
waitfor "The file is now loaded to the loco."
# Each of the three written in the programming mode at hand: CV 1 = 35, CV 3 = 8,
# CV 29 = 6 (the value in AL, the CV less one in BX).
for write in "AL=23 BX=0000" "AL=08 BX=0002" "AL=06 BX=001C"; do
  waittrace "AH=3[0-9A-F] $write"
done
keys x
waitfor "Operate Mode"
quit
echo PASS
