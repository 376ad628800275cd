#!/usr/bin/env bash
# Runs every benchmark program of a build directory, one after another.
set -euo pipefail
BUILD="${1:-build}"
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
