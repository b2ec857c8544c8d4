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
for c in straight wedge cut stretched; do
  run "$out/${c}_input.tif" "$out/${c}_starless.tif" "$out/${c}_mask.tif"
done
# Each field once as it is, without a border.
for f in linear/m_fw30 stretched/c_fw25; do
  run "$cache/${f}_input.tif" "$out/$(basename "$f")_whole_starless.tif" "$out/$(basename "$f")_whole_mask.tif"
done
/usr/bin/python3 "$here/border_report.py" score "$cache" "$out"
