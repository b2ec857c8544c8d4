#!/usr/bin/env bash
# How the real app keeps up with a tool that prints a lot: the built app on a virtual X display,
# driven through its real file-open dialog, runs the fixture tool on two files. The first prints
# SIZE MB as fast as the pipe takes it; the second only notes when it starts, which happens right
# after the app has shown the first file's result. Prints, for each run:
#   - MB/s through the app: SIZE over the time from the first tool's start to the second's;
#   - the app's peak resident memory (VmHWM) and its CPU time (user + system);
#   - bytes of app memory per byte of output: the peak above the peak of a run without output.
#
# usage: app_flood.sh BUILD_FOLDER [SIZE_MB ...]
#   default size 100; MIXED_MB=50 the size of the mixed run (0: none); RUNS=1 runs of each case,
#   each on its own row (quote the median on a busy machine)
set -euo pipefail

build=$(cd "${1:?usage: app_flood.sh BUILD_FOLDER [SIZE_MB ...]}" && pwd)
shift
sizes=("${@:-100}")
mixed_mb=${MIXED_MB:-50}
runs=${RUNS:-1}
app=$build/bin/quorvel
fixture=$build/tests/fixtures/fake_quorvel2

for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
[[ -x $app && -x $fixture ]] || { echo "build quorvel and fake_quorvel2 first" >&2; exit 1; }

if [[ -z ${QUORVEL_FLOOD_INNER:-} ]]; then
    export QUORVEL_FLOOD_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build" "$@"
fi

work=$(mktemp -d)
app_pid=
cleanup() {
    if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid"
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/prefix/bin" "$work/prefix/share/quorvel/Quorvel2"
cp "$app" "$work/prefix/bin/quorvel"
cp "$fixture" "$work/prefix/share/quorvel/Quorvel2/quorvel2"
echo "# fixture weights" >"$work/prefix/share/quorvel/Quorvel2/Quorvel2_weights.pt"
unset QT_QPA_PLATFORM
ticks=$(getconf CLK_TCK)

# One run of the app: flood COMMAND BYTES. Prints "seconds peak_kB cpu_s".
run_once() {
    local command=$1 bytes=$2 images
    images=$(mktemp -d -p "$work")
    printf '%s\n' "timeto $images/start" "$command $bytes" 'out end\n' >"$images/flood.fits"
    printf '%s\n' "timeto $images/next" >"$images/next.fits"

    "$work/prefix/bin/quorvel" >"$images/app.log" 2>&1 &
    app_pid=$!
    local dialog
    dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Add Files$' | head -n 1 || true)
    [[ -n $dialog ]] || { echo "the file dialog never appeared" >&2; cat "$images/app.log" >&2; exit 1; }
    xdotool windowfocus --sync "$dialog"
    sleep 0.5
    xdotool type --delay 15 "\"$images/flood.fits\" \"$images/next.fits\""
    xdotool key Return
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Add Files$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    local window
    window=$(xdotool search --onlyvisible --name '^Quorvel' | head -n 1)
    eval "$(xdotool getwindowgeometry --shell "$window")"
    sleep 0.5
    # "Remove Stars" is the last control of the left column, 24 above the window's bottom edge.
    xdotool mousemove --window "$window" 120 $((HEIGHT - 24 - 12)) click 1

    for _ in $(seq 6000); do
        [[ -s $images/next ]] && break
        sleep 0.05
    done
    [[ -s $images/next ]] || { echo "the batch never reached its second file" >&2; exit 1; }
    sleep 0.5
    local peak cpu
    peak=$(awk '/^VmHWM/ {print $2}' "/proc/$app_pid/status")
    cpu=$(awk -v t="$ticks" '{printf "%.2f", ($14 + $15) / t}' "/proc/$app_pid/stat")
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    echo "$(awk -v a="$(cat "$images/start")" -v b="$(cat "$images/next")" 'BEGIN {printf "%.3f", (b - a) / 1e9}') $peak $cpu"
    rm -rf "$images"
}

MB=$((1024 * 1024))
read -r _ base_peak base_cpu <<<"$(run_once flood 0)"
printf '%-22s %9s %9s %10s %9s %12s\n' output seconds MB/s peak_MB cpu_s bytes/byte
printf '%-22s %9s %9s %10.1f %9s %12s\n' "none" - - "$(echo "$base_peak / 1024" | bc -l)" "$base_cpu" -
report() {
    local label=$1 command=$2 mb=$3 seconds peak cpu
    read -r seconds peak cpu <<<"$(run_once "$command" $((mb * MB)))"
    awk -v l="$label" -v s="$seconds" -v mb="$mb" -v p="$peak" -v bp="$base_peak" -v c="$cpu" 'BEGIN {
        printf "%-22s %9.3f %9.1f %10.1f %9.2f %12.2f\n", l, s, mb / s, p / 1024, c, (p - bp) * 1024 / (mb * 1048576)
    }'
}
for _ in $(seq "$runs"); do
    for mb in "${sizes[@]}"; do
        report "$mb MB of lines" flood "$mb"
    done
    if [[ $mixed_mb -gt 0 ]]; then
        report "$mixed_mb MB lines+redraws" floodcr "$mixed_mb"
    fi
done
