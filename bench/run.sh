#!/usr/bin/env bash
# Every benchmark on a Release build folder: the in-process micro-benchmarks, then each
# other executable bench/*.py and bench/*.sh, given the console binary, one after the
# other. A benchmark of the whole process prints one line per figure with the goal it is
# held to and fails when a figure is above it; all run, and the status says whether one
# failed. Each has LIMIT seconds (default 600) and fails when it takes longer. A new
# benchmark is a new executable file here.
# usage: bench/run.sh BUILD_DIR
set -uo pipefail
build=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
limit=${LIMIT:-600}
failed=0
timeout -k 10 "$limit" "$build/bench/vurida_bench" || { echo "FAIL: vurida_bench"; failed=1; }
for b in "$here"/*.py "$here"/*.sh; do
  [ -x "$b" ] && [ "$b" != "$here/run.sh" ] || continue
  echo
  echo "== $(basename "$b")"
  timeout -k 10 "$limit" "$b" "$build/vurida" || { echo "FAIL: $(basename "$b")"; failed=1; }
done
exit $failed
