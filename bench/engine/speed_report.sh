#!/bin/sh
# The engine's time and memory on a big and a small frame, beside an older
# build when one is given (the two alternate, run by run, so that a change in
# the machine's load falls on both).
#   speed_report.sh [BUILD_DIR] [OLD_BUILD_DIR]
# RUNS=N runs each case N times (default 3).  Prints every run and the
# medians: for the 24-megapixel 16-bit colour field the wall clock, the CPU
# time (user + system), the peak resident memory and CPU/wall; for a
# 1-megapixel colour frame the wall clock.  The goals: 24 MP within 5 s wall
# and 8 s of CPU on 2 cores and 600 MB; CPU/wall at least 1.7 on an idle
# 2-core machine; 1 MP within 0.5 s wall.  The load average is printed before
# and after: on a busy machine read CPU time and the old/new ratio, not wall.
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
old=
if [ -n "${2:-}" ]; then
  old=$(cd "$2" && pwd)/share/quorvel/Quorvel2
  [ -x "$old/quorvel2" ] || { echo "no engine at $old/quorvel2" >&2; exit 1; }
fi
runs=${RUNS:-3}
need_sets --big
scratch
big=$cache/big/rgb24_input.tif
small=$cache/linear/c_fw25_input.tif
[ -f "$small" ] || { echo "no 1-megapixel colour frame at $small" >&2; exit 1; }

# once LABEL ENGINE_DIR INPUT: one run; appends "label wall cpu peak_kb" to $out/runs.
once() {
  ext=${3##*.}
  /usr/bin/time -f "%e %U %S %M" -o "$out/time" "$2/quorvel2" -s 256 -i "$3" -o "$out/o.$ext" -m "$out/m.$ext" \
    -w "$2/Quorvel2_weights.pt" >"$out/log" 2>&1 || { cat "$out/log" >&2; exit 1; }
  read -r wall user sys peak <"$out/time"
  cpu=$(echo "$user + $sys" | bc)
  echo "$1 $wall $cpu $peak" >>"$out/runs"
  printf '  %-10s wall %6.2f s  cpu %6.2f s  peak %5d MB  cpu/wall %.2f\n' "$1" "$wall" "$cpu" $((peak / 1024)) \
    "$(echo "$cpu / $wall" | bc -l)"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
: >"$out/runs"
echo "== 24 MP 16-bit colour ($big)"
for i in $(seq "$runs"); do
  once new-big "$tool" "$big"
  [ -n "$old" ] && once old-big "$old" "$big"
done
echo "== 1 MP 16-bit colour ($small)"
for i in $(seq "$runs"); do
  once new-small "$tool" "$small"
  [ -n "$old" ] && once old-small "$old" "$small"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The median of each figure per label; with an old build, new over old.
echo "== medians of $runs runs"
awk '
function median(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " $3; peak[$1] = peak[$1] " " $4; ratio[$1] = ratio[$1] " " $3 / $2 }
END {
  split("new-big old-big new-small old-small", order, " ")
  for (k = 1; k <= 4; k++) {
    l = order[k]
    if (!(l in wall)) continue
    w[l] = median(wall[l]); c[l] = median(cpu[l]); p[l] = median(peak[l])
    printf "  %-10s wall %6.2f s  cpu %6.2f s  peak %5d MB  cpu/wall %.2f\n", l, w[l], c[l], p[l] / 1024, median(ratio[l])
  }
  for (k = 1; k <= 3; k += 2) {
    n = order[k]; o = order[k + 1]
    if ((n in w) && (o in w))
      printf "  %-10s new/old: wall %.2f  cpu %.2f  peak %.2f\n", substr(n, 5), w[n] / w[o], c[n] / c[o], p[n] / p[o]
  }
}' "$out/runs"
