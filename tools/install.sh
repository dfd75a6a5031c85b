#!/usr/bin/env bash
# Installs the build under $DESTDIR$PREFIX, and notes in the build folder which folders
# the install creates, so that `make uninstall` removes them again once empty.
#   DESTDIR=... tools/install.sh BUILD PREFIX
set -euo pipefail
build=$1 prefix=$2 dest=${DESTDIR:-}
here=$(dirname "$0")
record=$build/installed-folders
{
  # DESTDIR itself, and the folders above it, where the install makes them.
  d=$dest
  while [ -n "$d" ] && [ ! -d "$d" ]; do
    echo "$d"
    d=$(dirname "$d")
  done
  "$here/folders.sh" "$build" "$prefix" | while IFS= read -r d; do
    [ -d "$dest/$d" ] || echo "$dest/$d"
  done
} >>"$record"
sort -u -o "$record" "$record"
DESTDIR=$dest cmake --install "$build" --prefix "$prefix"
