#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for some seconds, JOBS of them at a time
# (default 2: the machine may be shared), each from its seeds (fuzz/corpus/NAME) and what
# it found in earlier runs (build-fuzz/corpus/NAME). A finding leaves its input in
# fuzz/crashes/NAME-...; the exit status says whether any did.
# usage: tools/fuzz.sh BUILD_FUZZ_DIR SECONDS [JOBS]
set -u
bin=$(realpath "$1")
seconds=$2
jobs=${3:-2}
root=$(realpath "$(dirname "$0")/..")
mkdir -p "$root/fuzz/crashes"
logs=$(mktemp -d)

names=()
for target in "$bin"/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  corpus="$bin/corpus/$name"
  mkdir -p "$corpus"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  (
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$root/fuzz/crashes/$name-" "$corpus" "$root/fuzz/corpus/$name" \
      >"$logs/$name.log" 2>&1
    echo $? >"$logs/$name.status"
  ) &
  names+=("$name")
done
wait
failed=0
printf '%-12s %10s %10s  %s\n' target runs "execs/s" result
for name in "${names[@]}"; do
  if [ "$(cat "$logs/$name.status")" = 0 ]; then result=ok; else result="FINDING (see $logs/$name.log)"; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$name.log")
  printf '%-12s %10s %10s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$result"
done
[ $failed -eq 0 ] && rm -rf "$logs"
exit $failed
