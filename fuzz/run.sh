#!/usr/bin/env bash
# Runs every fuzz target of a sanitizer build for a while, FUZZ_JOBS at a time:
#   fuzz/run.sh <build-dir> <seconds> <jobs>
# New inputs go to <build-dir>/fuzz/corpus/<name>, each target's output to
# <build-dir>/fuzz/logs/<name>.log, a crash input to <build-dir>/fuzz/crash-* (copy it into
# fuzz/corpus/<name>/ once fixed). Prints one line per target: runs made and whether it crashed.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz/logs"

run_one() {
  local name=$1
  local log="$build/fuzz/logs/$name.log"
  mkdir -p "$build/fuzz/corpus/$name"
  (cd "$build/fuzz" && "./fuzz_$name" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
      -rss_limit_mb=3072 -print_final_stats=1 "corpus/$name" "$src/corpus/$name") >"$log" 2>&1
  local rc=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  printf '%-18s runs %-10s %s\n' "$name" "${runs:-?}" "$([ $rc -eq 0 ] && echo ok || echo "FAILED (see $log)")"
  return $rc
}
export -f run_one
export build seconds src

names=$(cd "$build/fuzz" && ls fuzz_* | sed 's/^fuzz_//')
printf '%s\n' $names | xargs -P "$jobs" -I{} bash -c 'run_one {}'
