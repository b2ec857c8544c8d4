#!/bin/sh
# Time to the first picture, time to the full pictures and peak memory of the preview of a large
# pair. Runs the built engine on a copy of the input (its starless image and mask land in a
# temporary folder), then loads the three files as the window does, with preview_bench, which
# prints when each picture arrived (reduced first, then full), the peak resident memory and the
# longest wait of the main thread's event loop.
#   preview_memory.sh [BUILD_DIR] [INPUT]
# INPUT defaults to the 24-megapixel 16-bit colour field of the yardstick's sets (made into
# QUORVEL_BENCH_CACHE when it is not there yet).
set -e
here=$(cd "$(dirname "$0")/../engine" && pwd)
. "$here/common.sh"
input=${2:-}
if [ -z "$input" ]; then
  need_sets --big
  input=$cache/big/rgb24_input.tif
fi
[ -x "$build/bin/preview_bench" ] || { echo "no preview_bench in $build/bin: build it first" >&2; exit 1; }
scratch
ext=${input##*.}
cp "$input" "$out/input.$ext"
echo "engine on $input"
"$tool/quorvel2" -s 256 -i "$out/input.$ext" -o "$out/input-quorvel.$ext" -m "$out/input-quorvel-mask.$ext" \
  -w "$tool/Quorvel2_weights.pt" >/dev/null
echo "preview of the pair"
"$build/bin/preview_bench" "$out/input.$ext" "$out/input-quorvel.$ext" "$out/input-quorvel-mask.$ext"
