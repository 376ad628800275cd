#!/bin/bash
# run-parallel.sh JOBS DIR RUN...: runs every RUN (a program under DIR and its arguments, one
# string, split at spaces and never globbed), at most JOBS at once. Each run's output is printed
# whole once it ends, under its command line; the script fails when any run fails, after all ended.
set -u
jobs=$1 dir=$2
shift 2
[[ $jobs =~ ^[1-9][0-9]*$ ]] || jobs=1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run_one() {
  local i=$1 run=$2 dir=$3 out=$4 rc
  set -f
  # shellcheck disable=SC2086  # the run's words are the program and its arguments
  "$dir"/$run > "$out/$i.log" 2>&1
  rc=$?
  {
    flock 9
    echo "== $run (exit $rc)"
    cat "$out/$i.log"
  } 9> "$out/.print"
  [ "$rc" -eq 0 ] || touch "$out/$i.failed"
}
export -f run_one

i=0
for run in "$@"; do
  printf '%s\0%s\0' "$i" "$run"
  i=$((i + 1))
done | xargs -0 -r -n 2 -P "$jobs" bash -c 'run_one "$3" "$4" "$1" "$2"' _ "$dir" "$out"

failed=$(find "$out" -name '*.failed' | wc -l)
[ "$failed" -eq 0 ] || { echo "$failed of $# runs failed" >&2; exit 1; }
