# The Debian package: its name, its dependencies and its files, lintian finds nothing
# to warn of, and the program in it runs.
#   test_package.sh BUILD VERSION
set -euo pipefail
BUILD=$1 VERSION=$2
OUT=$(mktemp -d /tmp/vurida-package.XXXXXX)
trap 'rm -rf "$OUT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$OUT" >"$OUT/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$OUT/cpack.log")"
deb=$OUT/vurida_${VERSION}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$OUT")"

depends=$(dpkg-deb -f "$deb" Depends)
names=$(echo "$depends" | tr ',' '\n' | awk '{print $1}')
for lib in libc6 libncursesw6 libtinfo6 libstdc++6 libpugixml1v5; do
  echo "$names" | grep -qxF "$lib" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Suggests)" = avahi-daemon ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
lintian --fail-on error,warning "$deb" >"$OUT/lintian.log" 2>&1 ||
  fail "lintian: $(grep -E '^[EW]: ' "$OUT/lintian.log")"
files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/vurida ./usr/bin/vurida-dec ./usr/share/man/man1/vurida.1.gz \
  ./usr/share/man/man1/vurida-dec.1.gz ./usr/share/doc/vurida/copyright \
  ./usr/share/doc/vurida/README.md.gz ./usr/share/doc/vurida/changelog.gz \
  ./usr/share/doc/vurida/examples/vurida.CTX; do
  echo "$files" | grep -qxF "$f" || fail "$f not in the package"
done

dpkg-deb -x "$deb" "$OUT/root"
[ "$("$OUT/root/usr/bin/vurida" --version)" = "vurida $VERSION" ] || fail "--version"
"$OUT/root/usr/bin/vurida-dec" --version | grep -qF "$VERSION" || fail "vurida-dec --version"
zcat "$OUT/root/usr/share/man/man1/vurida.1.gz" | head -n 1 | grep -q '^\.TH VURIDA 1' ||
  fail "manual page"
echo PASS
