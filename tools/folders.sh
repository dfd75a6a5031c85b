#!/usr/bin/env bash
# Names what `make install` puts under PREFIX, relative to the root, one a line: the
# files (FILES=1) or the folders, from the same install into a scratch folder.
#   tools/folders.sh BUILD PREFIX
set -euo pipefail
build=$1 prefix=$2
stage=$(mktemp -d /tmp/vurida-stage.XXXXXX)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$stage"
if [ "${FILES:-0}" = 1 ]; then
  find . ! -type d -printf '%P\n'
else
  find . -mindepth 1 -type d -printf '%P\n'
fi
