#!/bin/sh
# Scores the built quorvel2 on the yardstick sets, beside the baselines of the same run.
#   run_engine_bench.sh [BUILD_DIR] [--big]
# The sets are made once into a cache folder (QUORVEL_BENCH_CACHE, default
# /tmp/quorvel2-bench-sets) and reused.  With --big the 24-megapixel colour field
# is also timed with /usr/bin/time -v (wall clock and peak memory).
set -e
here=$(cd "$(dirname "$0")" && pwd)
# `run_engine_bench.sh --big` uses the default build folder.
[ "${1:-}" = "--big" ] && set -- "" --big
big=${2:-}
. "$here/common.sh"
engine=$tool/quorvel2
weights=$tool/Quorvel2_weights.pt
need_sets $big
for set in linear stretched; do
  echo "== $set"
  t0=$(date +%s.%N)
  sh "$bench/score.sh" "$engine" "$weights" "$cache/$set"
  t1=$(date +%s.%N)
  echo "(set scored in $(echo "$t1 - $t0" | bc 2>/dev/null || echo "?") s)"
done
if [ -n "$big" ]; then
  echo "== big (6000x4000 16-bit colour)"
  scratch
  /usr/bin/time -v "$engine" -s 256 -i "$cache/big/rgb24_input.tif" -o "$out/o.tif" -m "$out/m.tif" -w "$weights" \
    >/dev/null 2>"$out/time.txt" || { cat "$out/time.txt"; exit 1; }
  grep -E "Elapsed \(wall|Maximum resident|User time|System time" "$out/time.txt"
  grep -E "Percent of CPU" "$out/time.txt"
fi
