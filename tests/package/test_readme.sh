# The README and vurida(1) list the same keys, in operate mode and in service mode.
#   test_readme.sh README MANPAGE
set -euo pipefail
README=$1 PAGE=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
normal() { sed -E 's/ ?\.\.\.? ?/../g; s# / #, #g' | sort; }

# The keys of a man page section: the tags of its paragraphs.
mankeys() {
  MANWIDTH=200 man -l "$PAGE" 2>/dev/null | sed -n "/^$1\$/,/^[A-Z]/p" |
    grep -oE '^ {7}[^ ].*' | sed -E 's/^ {7}//; s/ {2,}.*//' | grep -vE '[a-z]{3,} [a-z]{3,} ' | normal
}
# The keys of a README table: the first column of the rows after the heading.
readmekeys() {
  sed -n "/^## $1\$/,/^## /p" "$README" | grep -E '^\| [^-]' | tail -n +2 |
    sed -E 's/^\| ([^|]*[^ ]) +\|.*/\1/' | normal
}

for section in "Keys (operate mode):OPERATE MODE KEYS" "Keys (service mode):SERVICE MODE KEYS"; do
  readme=$(readmekeys "${section%%:*}")
  man=$(mankeys "${section#*:}")
  [ -n "$readme" ] || fail "README has no table under ${section%%:*}"
  [ "$readme" = "$man" ] || fail "${section%%:*}: README and vurida(1) differ:
$(diff <(echo "$readme") <(echo "$man"))"
done
echo PASS
