#!/usr/bin/env bash
# Drives the built app on a virtual X display as a user would: picks two images in the real
# file-open dialog by typing their paths (or names them on the command line, as a file
# manager's "Open With" does), presses "Remove Stars", and checks the files the tool wrote.
# Leaves a screenshot of the finished batch in the output folder. In preview mode the tool is the
# real engine on two generated star fields, and a click on a finished file must bring its
# before/after preview forward in place of the console.
#
# usage: run_batch_under_xvfb.sh QUORVEL_EXECUTABLE TOOL OUTPUT_FOLDER [dialog|command-line]
#        run_batch_under_xvfb.sh QUORVEL_EXECUTABLE ENGINE OUTPUT_FOLDER preview STAR_FIELD_WRITER
set -euo pipefail

app=$1
fixture=$2
outdir=$3
mode=${4:-dialog}
field_writer=${5:-}
skip=77

for tool in xvfb-run xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $skip; }
done

if [[ -z ${QUORVEL_E2E_INNER:-} ]]; then
    export QUORVEL_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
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

# The installed layout: bin/quorvel finds its tool in ../share/quorvel/Quorvel2/.
mkdir -p "$work/prefix/bin" "$work/prefix/share/quorvel/Quorvel2" "$work/images"
cp "$app" "$work/prefix/bin/quorvel"
cp "$fixture" "$work/prefix/share/quorvel/Quorvel2/quorvel2"
if [[ $mode == preview ]]; then
    cp "$(dirname "$fixture")/Quorvel2_weights.pt" "$work/prefix/share/quorvel/Quorvel2/"
else
    echo "# fixture weights" >"$work/prefix/share/quorvel/Quorvel2/Quorvel2_weights.pt"
fi

scenario() {
    printf '%s\n' \
        'out Loading weights\n' \
        'out Tiling image: 96 tiles\n' \
        'out \r  12% tile 12/96' 'sleep 150' \
        'out \r  50% tile 48/96' 'sleep 150' \
        'out \r 100% tile 96/96\n' \
        'write' \
        'out Wrote starless image and mask\n'
}
if [[ $mode == preview ]]; then
    "$field_writer" "$work/images/M42 Orion.fits" "$work/images/NGC7000.tif"
else
    scenario >"$work/images/M42 Orion.fits"
    scenario >"$work/images/NGC7000.tif"
fi

# The app must see the real X display, whatever the caller's environment says, and keep its
# settings (the folder files came from) out of the user's own.
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config"
log="$outdir/e2e_app_$mode.log"

if [[ $mode == preview ]]; then
    (cd "$work/images" && exec "$work/prefix/bin/quorvel" "M42 Orion.fits" NGC7000.tif) >"$log" 2>&1 &
    app_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorvel' | head -n 1 || true)
    [[ -n $window ]] || { echo "FAIL: the window never appeared"; cat "$log"; exit 1; }
elif [[ $mode == command-line ]]; then
    # Relative names, taken from the folder the app starts in, and one of Qt's own options.
    (cd "$work/images" && exec "$work/prefix/bin/quorvel" -style Fusion "M42 Orion.fits" ./NGC7000.tif missing.fits) \
        >"$log" 2>&1 &
    app_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorvel' | head -n 1 || true)
    [[ -n $window ]] || { echo "FAIL: the window never appeared"; cat "$log"; exit 1; }
    sleep 1
    if xdotool search --onlyvisible --name '^Add Files$' >/dev/null 2>&1; then
        echo "FAIL: the file dialog opened although files were named"
        exit 1
    fi
    grep -q "missing.fits: no such file" "$log" || { echo "FAIL: no word about the missing file"; cat "$log"; exit 1; }
    title=$(xdotool getwindowname "$window")
    [[ $title == "Quorvel - 2 files" ]] || { echo "FAIL: the window is titled '$title'"; exit 1; }
else
    "$work/prefix/bin/quorvel" >"$log" 2>&1 &
    app_pid=$!

    # An app that dies at start would otherwise leave the search waiting until CTest's timeout.
    dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Add Files$' | head -n 1 || true)
    if [[ -z $dialog ]]; then
        echo "FAIL: the file dialog never appeared"
        cat "$log"
        exit 1
    fi
    xdotool windowfocus --sync "$dialog"
    sleep 0.5
    # The dialog starts with its file name field focused; several files go in as quoted paths.
    xdotool type --delay 15 "\"$work/images/M42 Orion.fits\" \"$work/images/NGC7000.tif\""
    xdotool key Return

    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Add Files$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    window=$(xdotool search --onlyvisible --name '^Quorvel' | head -n 1)
fi
eval "$(xdotool getwindowgeometry --shell "$window")"
sleep 0.5
# "Remove Stars" is the last control of the left column, which ends 24 above the bottom edge;
# Cancel beside it only appears once the batch runs.
xdotool mousemove --window "$window" 120 $((HEIGHT - 24 - 12)) click 1

ok=
for _ in $(seq 900); do
    if [[ -f "$work/images/M42 Orion-quorvel.fits" && -f "$work/images/M42 Orion-quorvel-mask.fits" &&
          -f "$work/images/NGC7000-quorvel.tif" && -f "$work/images/NGC7000-quorvel-mask.tif" ]]; then
        ok=1
        break
    fi
    sleep 0.1
done
sleep 1
shot="$outdir/e2e_batch.png"
[[ $mode == dialog ]] || shot="$outdir/e2e_batch_$mode.png"
import -window "$window" "$shot"

if [[ -z $ok ]]; then
    echo "FAIL: the outputs were not written"
    ls -l "$work/images"
    exit 1
fi
if [[ $mode == preview ]]; then
    # The right column's mean grey: the console is text on a light base, the preview a dark sky.
    right_mean() { convert "$1" -crop "$((WIDTH - 380))x$((HEIGHT - 80))+370+60" -colorspace Gray -format '%[fx:mean]' info:; }
    before=$(right_mean "$shot")
    # The first file's row: its "Output:" line, clear of the remove button on the right.
    xdotool mousemove --window "$window" 150 128 click 1
    preview="$outdir/e2e_preview.png"
    after=$before
    for _ in $(seq 60); do
        sleep 0.5
        import -window "$window" "$preview"
        after=$(right_mean "$preview")
        awk -v b="$before" -v a="$after" 'BEGIN { exit !(a < b - 0.25) }' && break
    done
    if ! awk -v b="$before" -v a="$after" 'BEGIN { exit !(a < b - 0.25) }'; then
        echo "FAIL: no preview after clicking the finished file (right column grey $before, then $after)"
        exit 1
    fi
    kill -0 "$app_pid" || { echo "FAIL: the app ended on its own"; cat "$log"; exit 1; }
    echo "PASS (preview): both images processed by the engine; the preview replaced the console" \
         "(right column grey $before, then $after); screenshot in $preview"
    exit 0
fi
for produced in "M42 Orion-quorvel.fits" "NGC7000-quorvel.tif"; do
    if [[ $(cat "$work/images/$produced") != starless ]]; then
        echo "FAIL: $produced does not hold what the tool wrote"
        exit 1
    fi
done
kill -0 "$app_pid" || { echo "FAIL: the app ended on its own"; cat "$log"; exit 1; }
echo "PASS ($mode): both images processed; screenshot in $shot"
