# Set-up shared by the engine benchmarks.  Sourced with `here` (this folder)
# set; sets
#   build  the build folder: the first argument, default build-engine at the top
#   bench  the yardstick (QUORVEL_BENCH_DIR, default /work/shared/bench)
#   cache  where its sets are made once and reused (QUORVEL_BENCH_CACHE)
#   tool   the engine's folder in the build, which must hold a built quorvel2
# and the functions
#   need_sets [--big]  makes the sets into the cache unless they are there
#   need_real_images   sets `images` to the shared real images, which must be there
#   scratch            sets `out` to a new temporary folder, removed on exit
#   real_scores DIR OUT  runs the real-image scorer on DIR into OUT, with montages
#   decisions OUT      prints what the engine took each image of that run for
#                      (linear or stretched), and why
build=${1:-$here/../../build-engine}
bench=${QUORVEL_BENCH_DIR:-/work/shared/bench}
cache=${QUORVEL_BENCH_CACHE:-/tmp/quorvel2-bench-sets}
tool=$build/share/quorvel/Quorvel2
[ -x "$tool/quorvel2" ] || { echo "no engine at $tool/quorvel2: build first" >&2; exit 1; }

need_sets() {
  if [ ! -f "$cache/stretched/c_fw40_input.tif" ] || { [ "${1:-}" = --big ] && [ ! -f "$cache/big/rgb24_input.tif" ]; }; then
    echo "making sets in $cache (cached for later runs)"
    sh "$bench/make_sets.sh" "$cache" ${1:-} >/dev/null
  fi
}

need_real_images() {
  images=$bench/real/images
  [ -d "$images" ] || { echo "no real images at $images" >&2; exit 1; }
}

scratch() {
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
}

real_scores() {
  # The engine says what it took the data for, and why, on its console.
  QUORVEL2_VERBOSE=1 /usr/bin/python3 "$bench/real/realscore.py" "$tool/quorvel2" "$tool/Quorvel2_weights.pt" \
    "$1" "$2" --montage
}

decisions() {
  echo "== linear or stretched, and why"
  for log in "$1"/logs/*.log; do
    case $log in *.inj.log) continue ;; esac
    printf '%-28s %s\n' "$(basename "$log" .log)" "$(grep -m1 -o -E '(linear|stretched) data: .*' "$log" || echo '(no decision printed)')"
  done
}
