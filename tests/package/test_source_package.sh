# The Debian source package: dpkg-buildpackage builds it from a clean copy of the tree,
# for this version, and lintian finds nothing to warn of. Skipped, with a line, where
# dpkg-buildpackage or debhelper is not installed. The tests themselves run beside this
# one, so the package is built here without them (nocheck).
#   test_source_package.sh SOURCE VERSION
set -euo pipefail
SOURCE=$1 VERSION=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
  echo "SKIP: dpkg-buildpackage or debhelper is not installed: no source package built"
  exit 77
fi
OUT=$(mktemp -d /tmp/vurida-source.XXXXXX)
trap 'rm -rf "$OUT"' EXIT

changelog=$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -S Version)
[ "$changelog" = "$VERSION" ] || fail "debian/changelog is at $changelog, the build at $VERSION"

# What a clean clone holds: the files git knows (or, outside a checkout, the tree less
# its build folders).
mkdir "$OUT/vurida"
if git -C "$SOURCE" rev-parse --show-toplevel >/dev/null 2>&1; then
  git -C "$SOURCE" ls-files -co --exclude-standard -z | (cd "$SOURCE" && tar --null -T - -cf -) |
    tar -xf - -C "$OUT/vurida"
else
  tar -C "$SOURCE" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$OUT/vurida"
fi
(cd "$OUT/vurida" &&
  DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) >"$OUT/build.log" 2>&1 ||
  fail "dpkg-buildpackage: $(tail -n 30 "$OUT/build.log")"

arch=$(dpkg --print-architecture)
changes=$OUT/vurida_${VERSION}_$arch.changes deb=$OUT/vurida_${VERSION}_$arch.deb
[ -f "$changes" ] && [ -f "$deb" ] || fail "no .changes or .deb: $(ls "$OUT")"
lintian --fail-on error,warning "$changes" >"$OUT/lintian.log" 2>&1 ||
  fail "lintian: $(grep -E '^[EW]: ' "$OUT/lintian.log")"
files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/vurida ./usr/bin/vurida-dec ./usr/share/man/man1/vurida.1.gz \
  ./usr/share/man/man1/vurida-dec.1.gz ./usr/share/doc/vurida/copyright \
  ./usr/share/doc/vurida/changelog.gz ./usr/share/doc/vurida/examples/yard.rot; do
  echo "$files" | grep -qxF "$f" || fail "$f not in the package"
done
[ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "Section: $(dpkg-deb -f "$deb" Section)"
# Built hardened: stack clash and control-flow protection where the compiler has them.
grep -q -- '-fstack-clash-protection' "$OUT/build.log" || fail "built without -fstack-clash-protection"
echo PASS
