# The manual pages render without a warning and name the build's version.
#   test_manpages.sh MANDIR VERSION
set -u
MANDIR=$1 VERSION=$2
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
done
echo PASS
