# vurida-dec imports a decoder of the JMRI-format fixture library into a type file;
# service mode of the real console then lists exactly its CVs and reads each of them.
#   e2e_service.sh VURIDA VURIDA-DEC
source "$(dirname "$0")/../e2e/lib.sh" "$1"
DEC=$(readlink -f "$2")
FIXTURE=$(readlink -f "$(dirname "$0")/../data/jmri/xml/decoders/SomeTrains_4fn.xml")

(cd "$WORK" && "$DEC" --model "Model A" "$FIXTURE") >"$WORK/import.txt" 2>&1 ||
  fail "import: $(cat "$WORK/import.txt")"
[ "$(cat "$WORK/import.txt")" = "wrote Model_A.DEC: 13 CVs" ] ||
  fail "import printed: $(cat "$WORK/import.txt")"
head -n 2 "$WORK/Model_A.DEC" | tr -d '\r' | tr '\n' '|' | grep -qx '\*dir|Model A|' ||
  fail "header of the type file"
mapfile -t lines < <(tail -n +3 "$WORK/Model_A.DEC" | tr -d '\r')
[ ${#lines[@]} -eq 13 ] || fail "${#lines[@]} CV lines"

start
# Each listed CV holds a value of its own on the decoder: its number plus 100.
for line in "${lines[@]}"; do control "cv ${line%% *} $((${line%% *} + 100))"; done
keys s
waitfor "Service Mode"
waitfor "0 Model A"
keys 0
waitfor "Selected decoder Model A"
screen | grep -qE '^ .{23}dir' || fail "mode box after selecting the type"
for line in "${lines[@]}"; do
  cv=${line%% *}
  waitfor "$(printf '%4d %3d %s' "$cv" $((cv + 100)) "${line#* }")"
done

# The read goes up the CVs in order, so once the last entry is shown every read has
# been made: one direct-mode read per listed CV and none of any other.
read=$(grep -oE 'AH=36 AL=.. BX=[0-9A-F]{4}' "$WORK/trace.txt" | sed 's/.*BX=//' | sort -u |
  while read -r bx; do echo $((16#$bx + 1)); done | sort -n | tr '\n' ' ')
want=$(for line in "${lines[@]}"; do echo "${line%% *}"; done | sort -n | tr '\n' ' ')
[ "$read" = "$want" ] || fail "CVs read: $read, listed: $want"

keys x
waitfor "Operate Mode"
quit
echo PASS
