# The options of --help, the README and vurida(1) agree: the usage line, the option
# lines of --help, the README's command line (its synopsis and its list) and the manual
# page (its synopsis and its OPTIONS) name the same options, and the same station kinds.
#   test_options.sh README MANPAGE BINARY
set -euo pipefail
README=$1 PAGE=$2 BIN=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
names() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
same() {  # what, first name, first list, second name, second list
  [ "$3" = "$5" ] || fail "$1: $2 and $4 differ:
$(diff <(echo "$3") <(echo "$5") || true)"
}

help=$("$BIN" --help)
usage=$(echo "$help" | sed -n '/^usage:/,/^$/p')
helplines=$(echo "$help" | grep -E -- '^  --' )
man=$(MANWIDTH=200 man -l "$PAGE" 2>/dev/null)
mansynopsis=$(echo "$man" | sed -n '/^SYNOPSIS$/,/^[A-Z]/p')
manoptions=$(echo "$man" | sed -n '/^OPTIONS$/,/^[A-Z]/p' | grep -E -- '^ {7}--')
section=$(sed -n '/^## Command line$/,/^## /p' "$README")
readmesynopsis=$(echo "$section" | grep -E '^    ')
readmelist=$(echo "$section" | grep -vE '^    ' | grep -oE -- '`--[a-z][a-z0-9-]*[^`]*`')

options=$(echo "$usage" | names)
[ -n "$options" ] || fail "--help has no usage line"
same "options" "the usage line" "$options" "the lines of --help" "$(echo "$helplines" | names)"
same "options" "--help" "$options" "vurida(1) SYNOPSIS" "$(echo "$mansynopsis" | names)"
same "options" "--help" "$options" "vurida(1) OPTIONS" "$(echo "$manoptions" | names)"
same "options" "--help" "$options" "the README's synopsis" "$(echo "$readmesynopsis" | names)"
same "options" "--help" "$options" "the README's list" "$(echo "$readmelist" | names)"

# The station kinds of the usage line: sim, and the lower-case words before a colon.
stations=$( (echo "$usage" | grep -qE -- '--station sim' && echo sim
  echo "$usage" | sed 's/^usage://' | grep -oE '[a-z][a-z0-9]*:' | tr -d ':') | sort -u)
[ -n "$stations" ] || fail "the usage line names no station kind"
same "station kinds" "the usage line" "$stations" "the lines of --help" \
  "$(echo "$helplines" | grep -oE -- '^  --station [a-z0-9]+' | awk '{print $2}' | sort -u)"
same "station kinds" "--help" "$stations" "vurida(1) OPTIONS" \
  "$(echo "$manoptions" | grep -oE -- '^ {7}--station [a-z0-9]+' | awk '{print $2}' | sort -u)"
same "station kinds" "--help" "$stations" "the README's list" \
  "$(echo "$readmelist" | grep -oE -- '^`--station [a-z0-9]+' | awk '{print $2}' | sort -u)"
echo PASS
