#!/usr/bin/env bash
# Runs every benchmark program of a build directory, one after another, then the pages' paint
# benchmark (node).
set -euo pipefail
BUILD="${1:-build}"
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== page_paint_bench"
WENDRO_BUILD_DIR="$BUILD" node "$(dirname "$0")/../bench/page_paint_bench.mjs"
