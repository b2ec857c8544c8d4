#!/bin/sh
# Runs the built quorvel2 on yardstick fields with a registration border of zeros
# added, and on the same fields without it, and reports how the border changes
# the result beside it (see border_report.py).
#   border_report.sh [BUILD_DIR]
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
need_sets
scratch
/usr/bin/python3 "$here/border_report.py" make "$cache" "$out"
run() { "$tool/quorvel2" -s 256 -i "$1" -o "$2" -m "$3" -w "$tool/Quorvel2_weights.pt" >/dev/null; }
for c in straight wedge cut; do
  run "$out/${c}_input.tif" "$out/${c}_starless.tif" "$out/${c}_mask.tif"
  run "$cache/linear/m_fw30_input.tif" "$out/${c}_whole_starless.tif" "$out/${c}_whole_mask.tif"
done
run "$out/stretched_input.tif" "$out/stretched_starless.tif" "$out/stretched_mask.tif"
run "$cache/stretched/c_fw25_input.tif" "$out/stretched_whole_starless.tif" "$out/stretched_whole_mask.tif"
/usr/bin/python3 "$here/border_report.py" score "$cache" "$out"
