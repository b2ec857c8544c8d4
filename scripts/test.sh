#!/usr/bin/env bash
# One command from a fresh machine to a passing test suite:
#   1. install what is missing               (scripts/install-deps.sh)
#   2. build into build/ and run CTest there
#   3. build into build-asan/ with ASan+LSan+UBSan and run the whole CTest suite again
#   4. build the fuzz targets into build-fuzz/ (clang) and run each on a fixed number of inputs
#      from a fixed seed (QUORVEL_FUZZ_RUNS per target; fuzz/run_fuzzers.sh --runs), not for a
#      time that depends on the machine; longer, open-ended fuzzing: fuzz/run_fuzzers.sh SECONDS
# Prints how long each stage took and exits non-zero if any stage fails. The sanitizer and fuzz
# stages run even when the one before them found a problem, so one run reports everything;
# they are skipped only when the plain suite already fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_runs=${QUORVEL_FUZZ_RUNS:-60000}

stages=()
failed=()
stage() { # stage NAME COMMAND...: runs and times one stage, remembering a failure
    local name=$1 start=$SECONDS rc=0
    shift
    echo
    echo "=== $name"
    "$@" || rc=$?
    local took=$((SECONDS - start))
    stages+=("$(printf '%-28s %4ss %s' "$name" "$took" "$([[ $rc == 0 ]] && echo ok || echo "FAILED ($rc)")")")
    [[ $rc == 0 ]] || failed+=("$name")
    return 0
}
summary() {
    echo
    echo "=== Summary (total ${SECONDS}s)"
    printf '%s\n' "${stages[@]}"
    if ((${#failed[@]})); then
        echo "FAILED: ${failed[*]}"
        exit 1
    fi
    echo "All stages passed."
}

ctest_in() { # ctest_in BUILD_DIR: the whole suite, with its summary lines
    (cd "$1" && ctest --output-on-failure --timeout 600 -j "$jobs")
}

stage "install dependencies" "$top/scripts/install-deps.sh"
[[ ${#failed[@]} == 0 ]] || summary
stage "build" "$top/scripts/build.sh" "$top/build"
[[ ${#failed[@]} == 0 ]] || summary
stage "ctest" ctest_in "$top/build"
[[ ${#failed[@]} == 0 ]] || summary

# Sanitizers: every report is fatal and comes with a stack. Leaks are suppressed only inside
# system libraries (scripts/sanitizers/lsan.supp), never in our code.
supp=$top/scripts/sanitizers
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:print_summary=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:print_summary=1"
# -O1 with line tables only: a third less compile time than -O2 -g, and the reports keep their
# function names and source lines.
stage "build (asan+ubsan)" "$top/scripts/build.sh" "$top/build-asan" -DQUORVEL_SANITIZE=ON \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
if [[ " ${failed[*]} " != *" build (asan+ubsan) "* ]]; then
    stage "ctest (asan+lsan+ubsan)" ctest_in "$top/build-asan"
fi
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

stage "fuzz ($fuzz_runs inputs per target)" "$top/fuzz/run_fuzzers.sh" --runs "$fuzz_runs"
summary
