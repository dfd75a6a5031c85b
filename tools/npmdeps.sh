#!/usr/bin/env bash
# The npm packages that the tests use (axe-core checks the browser page's accessibility),
# kept in .deps/ of the source tree and fetched once, at the version named here.
#   tools/npmdeps.sh
set -u
cd "$(dirname "$0")/.."
AXE=axe-core@4.14.1
[ -f .deps/node_modules/axe-core/axe.min.js ] &&
  grep -q '"version": "4.14.1"' .deps/node_modules/axe-core/package.json 2>/dev/null && exit 0
if ! command -v npm >/dev/null; then
  echo "please install npm first (for the browser page's accessibility test)" >&2
  exit 1
fi
echo "installing $AXE into .deps/"
npm install --silent --no-audit --no-fund --prefix .deps "$AXE" >/dev/null
