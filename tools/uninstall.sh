#!/usr/bin/env bash
# Removes what `make install` put under $DESTDIR$PREFIX: the same install into a scratch
# folder names the files, so nothing else there is touched.
#   DESTDIR=... tools/uninstall.sh BUILD PREFIX
set -euo pipefail
build=$1 prefix=$2 dest=${DESTDIR:-}
stage=$(mktemp -d /tmp/vurida-uninstall.XXXXXX)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$stage"
find . ! -type d -printf '%P\n' | while IFS= read -r f; do
  [ -e "$dest/$f" ] || [ -L "$dest/$f" ] || continue
  rm -f -- "$dest/$f"
  echo "removed $dest/$f"
done
# The program's own folders go too once empty (share/doc/vurida); shared ones stay.
find . -depth -type d -path '*/vurida*' -printf '%P\n' | while IFS= read -r d; do
  rmdir -- "$dest/$d" 2>/dev/null || true
done
