# The manual pages render without a warning, name the build's version, and describe
# every option that their program's --help lists.
#   test_manpages.sh MANDIR VERSION BINDIR
set -u
MANDIR=$1 VERSION=$2 BINDIR=$3
ERR=$(mktemp /tmp/vurida-man.XXXXXX)
trap 'rm -f "$ERR"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pages=("$MANDIR"/*.1)
[ -e "${pages[0]}" ] || fail "no manual pages in $MANDIR"
for page in "${pages[@]}"; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "$page: groff failed"
  [ -z "$warnings" ] || fail "$page: $warnings"
  text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$ERR")
  [ ! -s "$ERR" ] || fail "$page: $(cat "$ERR")"
  echo "$text" | grep -q '^NAME' || fail "$page renders no NAME section"
  head -n 1 "$page" | grep -qF "\"vurida $VERSION\"" || fail "$page: not version $VERSION"
  program=$BINDIR/$(basename "$page" .1)
  options=$("$program" --help | grep -oE -- '^  --[a-z0-9-]+' | sort -u)
  [ -n "$options" ] || fail "$program --help lists no options"
  for option in $options; do
    echo "$text" | sed -n '/^OPTIONS/,/^[A-Z]/p' | grep -qE -- "^ {7}$option( |\$)" ||
      fail "$page describes no $option under OPTIONS"
  done
done
echo PASS
