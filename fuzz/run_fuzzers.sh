#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) into build-fuzz/ and runs each for a
# bounded time, two at a time, starting from the committed seeds in fuzz/corpus/<target>/.
#
# usage: fuzz/run_fuzzers.sh [SECONDS_PER_TARGET | --runs N] [TARGET...]
#        (default 60 s, every target; 0 only replays the seeds)
#
# A run bounded by time explores differently on every machine and every run, which is what a
# developer hunting for faults wants. --runs N is the steadier form the test command uses: N
# inputs per target from a fixed seed, with nothing in the run depending on the machine's speed
# or paths. The text targets and the TIFF and PNG readers then try the very same inputs on every
# run; the FITS and JPEG targets drift a little from run to run all the same (which coverage a
# library reports is not fully repeatable there), so a finding may need a timed run to recur.
#
# Prints each target's executions, coverage and corpus size, and exits non-zero when a target
# finds a crash, a leak, a timeout, an out-of-memory or a violated property. A finding is kept
# in build-fuzz/fuzz-run/<target>/artifacts/; replay it with build-fuzz/fuzz/<target> <file>.
# Inputs found along the way go to build-fuzz/fuzz-run/<target>/corpus/, never into the
# committed seeds (to add one deliberately: <target> -merge=1 fuzz/corpus/<target> <dir>).
# fuzz/repro/<target>/ holds inputs that found a bug not fixed yet; they join the seeds once it is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
runs=
if [[ $seconds == --runs ]]; then
    runs=${2:-}
    seconds=0
    shift 2 || true
    [[ $runs =~ ^[0-9]+$ ]] || { echo "usage: $0 --runs N [TARGET...]" >&2; exit 2; }
else
    shift || true
fi
build=${QUORVEL_FUZZ_BUILD:-$top/build-fuzz}
all=(fuzz_console fuzz_utf8 fuzz_image_tiff fuzz_image_png fuzz_image_jpeg fuzz_image_fits)
targets=("${all[@]}")
(($# > 0)) && targets=("$@")
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS_PER_TARGET | --runs N] [TARGET...]" >&2; exit 2; }

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --parallel 2 --target "${targets[@]}"

out=$build/fuzz-run
rm -rf "$out"
mkdir -p "$out"

# Reports in full, with stacks; UBSan findings are fatal (the build also says so).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_target() {
    local name=$1 dir=$out/$1
    mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
    local options=(-print_final_stats=1 -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$dir/artifacts/")
    # 0 seconds replays the seeds once (libFuzzer takes a zero time limit as no limit).
    if [[ -n $runs ]]; then
        # No reloading of the corpus folder on a timer, which would make the run depend on speed.
        # The time limit only stops a run that went wrong; it is far beyond what N inputs take.
        options+=(-runs="$runs" -seed=1 -reload=0 -max_total_time=900)
    elif ((seconds > 0)); then
        options+=(-max_total_time="$seconds")
    else
        options+=(-runs=0)
    fi
    [[ -f $top/fuzz/dict/$name.dict ]] && options+=(-dict="$top/fuzz/dict/$name.dict")
    # A FITS file is at least two 2880-byte blocks, an image extension three; the seed of several
    # parts (empty primary, image, table, image) seven.
    [[ $name == fuzz_image_fits ]] && options+=(-max_len=21000)
    local rc=0
    # The image targets write each input to a file in a folder of this run, under fixed names
    # (see fuzz_image.cpp); a crashing run leaves it behind, and it goes with the next run.
    TMPDIR=$dir/tmp QUORVEL_FUZZ_WORKDIR=$dir/tmp/work "$build/fuzz/$name" "${options[@]}" "$dir/corpus" "$top/fuzz/corpus/$name" >"$dir/log" 2>&1 || rc=$?
    echo "$rc" >"$dir/rc"
}

# Two at a time, one per core.
running=0
for name in "${targets[@]}"; do
    [[ -x $build/fuzz/$name ]] || { echo "no such fuzz target: $name" >&2; exit 2; }
    echo "fuzzing $name $([[ -n $runs ]] && echo "for $runs inputs from seed 1" || echo "for ${seconds}s")"
    run_target "$name" &
    running=$((running + 1))
    if ((running >= 2)); then
        wait -n
        running=$((running - 1))
    fi
done
wait

stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }
failed=0
printf '\n%-18s %6s %12s %9s %7s %7s %16s %8s\n' target result execs exec/s cov ft corpus rss_mb
for name in "${targets[@]}"; do
    dir=$out/$name
    rc=$(cat "$dir/rc")
    # The last status line, e.g. "#123456 DONE cov: 250 ft: 900 corp: 40/3210b lim: ... rss: 60Mb".
    status=$(grep -E '^#[0-9]+[[:space:]]' "$dir/log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
    corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$status")
    result=ok
    if [[ $rc != 0 ]] || [[ -n $(ls -A "$dir/artifacts") ]]; then
        result=FAIL
        failed=1
    fi
    printf '%-18s %6s %12s %9s %7s %7s %16s %8s\n' "$name" "$result" "$(stat number_of_executed_units "$dir/log")" \
        "$(stat average_exec_per_sec "$dir/log")" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$(stat peak_rss_mb "$dir/log")"
done

for name in "${targets[@]}"; do
    dir=$out/$name
    if [[ $(cat "$dir/rc") != 0 ]] || [[ -n $(ls -A "$dir/artifacts") ]]; then
        echo
        echo "=== $name found a problem (exit $(cat "$dir/rc")); log: $dir/log"
        grep -v -E '^#[0-9]+[[:space:]]|^INFO:' "$dir/log" | tail -60
        ls -l "$dir/artifacts"
    fi
done
exit "$failed"
