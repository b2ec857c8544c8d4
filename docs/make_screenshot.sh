#!/usr/bin/env bash
# Makes the README's screenshots: the built app with its bundled engine under a virtual X
# display, a batch over the given images run to its end, the window captured as a PNG. With
# --preview, the first image's row is clicked first, and the window shows it beside its result.
# Options for the app (-style, -stylesheet...) may come in QUORVEL_SHOT_APP_ARGS.
#
# usage: docs/make_screenshot.sh [--preview] BUILD_DIR OUTPUT.png IMAGE...
set -euo pipefail
preview=
if [[ ${1:-} == --preview ]]; then
    preview=1
    shift
fi
build=$(cd "$1" && pwd)
out=$2
shift 2

if [[ -z ${QUORVEL_SHOT_INNER:-} ]]; then
    export QUORVEL_SHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" ${preview:+--preview} "$build" "$out" "$@"
fi

unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$(mktemp -d) # the app remembers where files came from: not in your settings
# shellcheck disable=SC2086 # the app's options are words
"$build/bin/quorvel" ${QUORVEL_SHOT_APP_ARGS:-} >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT

dialog=$(xdotool search --sync --onlyvisible --name '^Add Files$' | head -n 1)
xdotool windowfocus --sync "$dialog"
sleep 0.5
paths=
for image in "$@"; do paths+="\"$(cd "$(dirname "$image")" && pwd)/$(basename "$image")\" "; done
xdotool type --delay 10 "$paths"
xdotool key Return
sleep 1

window=$(xdotool search --onlyvisible --name '^Quorvel' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 120 $((HEIGHT - 24 - 12)) click 1

# Done when every input has its mask.
for _ in $(seq 600); do
    done=1
    for image in "$@"; do
        mask="${image%.*}-quorvel-mask.${image##*.}"
        [[ -f $mask ]] || done=
    done
    [[ -n $done ]] && break
    sleep 0.5
done
sleep 1.5
if [[ -n $preview ]]; then
    # The first row of the queue, below the header and clear of the row's remove button.
    xdotool mousemove --window "$window" 180 130 click 1
    sleep 4 # the pictures are read in the background
fi
import -window "$window" "$out"
echo "wrote $out"
