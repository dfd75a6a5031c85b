#!/usr/bin/env bash
# Removes what `make install` put under $DESTDIR$PREFIX: the same install into a scratch
# folder names the files, so nothing else there is touched. The folders that the
# install created (tools/install.sh notes them) go too once empty, as do the program's
# own (share/doc/vurida); folders that were there before stay.
#   DESTDIR=... tools/uninstall.sh BUILD PREFIX
set -euo pipefail
build=$1 prefix=$2 dest=${DESTDIR:-}
here=$(dirname "$0")
record=$build/installed-folders
FILES=1 "$here/folders.sh" "$build" "$prefix" | while IFS= read -r f; do
  [ -e "$dest/$f" ] || [ -L "$dest/$f" ] || continue
  rm -f -- "$dest/$f"
  echo "removed $dest/$f"
done
touch "$record"
# Removes folder $1 if it is empty and the install made it (or it is the program's own).
removefolder() {
  case "$1" in
    */vurida | */vurida/*) ;;
    *) grep -qxF -- "$1" "$record" || return 0 ;;
  esac
  rmdir -- "$1" 2>/dev/null && echo "removed $1/" || return 0
  grep -vxF -- "$1" "$record" >"$record.new" || true
  mv "$record.new" "$record"
}
# Deepest first, so that a folder emptied of its folders can go too; DESTDIR and the
# folders above it last.
"$here/folders.sh" "$build" "$prefix" | sort -r | while IFS= read -r d; do
  removefolder "$dest/$d"
done
d=$dest
while [ -n "$d" ] && [ "$d" != / ] && [ "$d" != . ]; do
  removefolder "$d"
  d=$(dirname "$d")
done
