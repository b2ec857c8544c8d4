#!/bin/sh
# The bundled engine on the shared real pictures written again in other
# formats (format_variants.py): the scorer's table, beside the pictures as
# they are, and what the engine took each file for (linear or stretched)
# and why.
#   format_report.sh [BUILD_DIR] [OUT_DIR]
# OUT_DIR (default /tmp/quorvel2-format-report) receives the variants
# (images/), the scorer's output and the montages (montage/).
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
out=${2:-/tmp/quorvel2-format-report}
need_real_images
rm -rf "$out/images" "$out/logs" "$out/work" "$out/montage"
/usr/bin/python3 "$here/format_variants.py" "$images" "$out/images"
for n in nebula_rcw32 galaxy_m51 reflection_n2170 snr_ic443 cluster_n2506; do
  cp "$images/$n.png" "$out/images/"
done
real_scores "$out/images" "$out"
echo "== per file: stars left, brightest ten left, pasted stars left, texture kept, extended light kept, mask"
awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
  $2 != "SUMMARY" { printf "%-28s %7s %7s %7s %7s %7s %7s\n", $2, $col["stars_left_med"], $col["bright10_left"],
    $col["inj_left_med"], $col["texture_kept"], $col["ext_kept"], $col["mask_cov"] }' "$out/scores.tsv"
decisions "$out"
echo "== montages: $out/montage"
