# `make run` installs what is missing, then builds the console alone (not the tests and
# benchmarks that `make test` builds), without the chatter of the build, and starts it.
#   test_make.sh SOURCE
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
plan=$(make -s -n -C "$1" run JOBS=4)
echo "$plan" | grep -q '^\./tools/deps\.sh ' || fail "make run installs nothing: $plan"
builds=$(echo "$plan" | grep -E '^cmake --build ')
[ "$builds" = "cmake --build build -j 4 --target vurida -- --no-print-directory >/dev/null" ] ||
  fail "make run builds: $builds"
echo "$plan" | tail -n 1 | grep -qE '^cd examples && \.\./build/vurida *$' || fail "make run starts: $plan"
echo PASS
