#!/bin/sh
# Runs the built quorvel2 on the yardstick's linear set with its candidate list
# and reports why stars are missed (see recall_report.py).
#   recall_report.sh [BUILD_DIR]
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build-engine}
bench=${QUORVEL_BENCH_DIR:-/work/shared/bench}
cache=${QUORVEL_BENCH_CACHE:-/tmp/quorvel2-bench-sets}
tool=$build/share/quorvel/Quorvel2
[ -x "$tool/quorvel2" ] || { echo "no engine at $tool/quorvel2: build first" >&2; exit 1; }
if [ ! -f "$cache/linear/m_fw60_input.tif" ]; then
  echo "making sets in $cache (cached for later runs)"
  sh "$bench/make_sets.sh" "$cache" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cases=""
for f in "$cache"/linear/*_input.tif; do
  c=$(basename "$f" _input.tif)
  QUORVEL2_CANDIDATES="$out/${c}_candidates.tsv" "$tool/quorvel2" -s 256 -i "$f" -o "$out/${c}_starless.tif" \
    -m "$out/${c}_mask.tif" -w "$tool/Quorvel2_weights.pt" >/dev/null
  cases="$cases${cases:+,}$c"
done
/usr/bin/python3 "$here/recall_report.py" "$cache/linear" "$out" "$cases"
