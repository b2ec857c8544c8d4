#!/bin/sh
# Scores the built quorvel2 on the shared real images (../shared/bench/real):
# the scorer's table, what the engine took each image for (linear or
# stretched) and why, and the montages to look at.
#   real_report.sh [BUILD_DIR] [OUT_DIR]
# OUT_DIR (default /tmp/quorvel2-real-report) receives the scorer's
# scores.tsv and scores.json, the engine's outputs (work/), its console
# output (logs/) and the montages (montage/: input | starless | mask).
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
out=${2:-/tmp/quorvel2-real-report}
need_real_images
rm -rf "$out/logs" "$out/work" "$out/montage"
real_scores "$images" "$out"
decisions "$out"
echo "== montages: $out/montage"
