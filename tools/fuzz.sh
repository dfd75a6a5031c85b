#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for some seconds, all at once, each from
# its seeds (fuzz/corpus/NAME) and what it found in earlier runs (build-fuzz/corpus/NAME).
# A finding leaves its input in fuzz/crashes/NAME-...; the exit status says whether any did.
# usage: tools/fuzz.sh BUILD_FUZZ_DIR SECONDS
set -u
bin=$(realpath "$1")
seconds=$2
root=$(realpath "$(dirname "$0")/..")
mkdir -p "$root/fuzz/crashes"
logs=$(mktemp -d)
pids=()
names=()
for target in "$bin"/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  corpus="$bin/corpus/$name"
  mkdir -p "$corpus"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$root/fuzz/crashes/$name-" "$corpus" "$root/fuzz/corpus/$name" \
    >"$logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
printf '%-12s %10s %10s  %s\n' target runs "execs/s" result
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then result=ok; else result="FINDING (see $logs/$name.log)"; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$name.log")
  printf '%-12s %10s %10s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$result"
done
[ $failed -eq 0 ] && rm -rf "$logs"
exit $failed
