# A register-mode read on the real pacing: the scan tries one value every 12 ms however
# long the screen has been still, so CV 1 = 150 takes about 40 ms plus 151 x 12 ms, not a
# BIOS tick (55 ms) a value.
source "$(dirname "$0")/lib.sh" "$1"
cp "$(dirname "$0")"/../../examples/*.DEC "$WORK/"

start
waitfor "->"
control "cv 1 150"
keys s
waitfor "Service Mode"
for _ in 1 2 3 4 5; do keys m; done
until_true "register mode" bash -c "tmux -L '$SOCK' capture-pane -p -t t | grep -qE '^ .{23}reg'"
keys r
waitfor "Enter CV number:"
keys -l "1"
keys Enter
TRIES=600 waitfor "=150"

# The scan's verifies (AH=37, the value in AL) with their times: the warm-up, then 0 to
# 150, each 12 ms after the one before (20 ms after the warm-up for 0). Never faster;
# half as slow again leaves room for a busy machine, a tick a value (6.3 s) fails.
grep -E '^[0-9]+ AH=37 ' "$WORK/trace.txt" | awk '
  NR == 1 { start = $1 }
  NR > 1 { gap = $1 - last; if (gap < (NR == 2 ? 20 : 12)) { print "a verify " gap " ms after the one before"; bad = 1 } }
  { last = $1; n = NR }
  END {
    took = last - start; want = 20 + 150 * 12
    if (n != 152) { print n " verifies, not 152"; bad = 1 }
    if (took > want * 1.5) { print "the scan took " took " ms, not about " want; bad = 1 }
    exit bad
  }' >&2 || fail "register scan timing"
keys x
waitfor "Operate Mode"
quit
echo PASS
