#!/bin/sh
# Runs the built quorvel2 on the yardstick's linear set with its candidate list
# and reports why stars are missed (see recall_report.py).
#   recall_report.sh [BUILD_DIR]
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
need_sets
scratch
cases=""
for f in "$cache"/linear/*_input.tif; do
  c=$(basename "$f" _input.tif)
  QUORVEL2_CANDIDATES="$out/${c}_candidates.tsv" "$tool/quorvel2" -s 256 -i "$f" -o "$out/${c}_starless.tif" \
    -m "$out/${c}_mask.tif" -w "$tool/Quorvel2_weights.pt" >/dev/null
  cases="$cases${cases:+,}$c"
done
/usr/bin/python3 "$here/recall_report.py" "$cache/linear" "$out" "$cases"
