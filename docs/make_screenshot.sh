#!/usr/bin/env bash
# Makes the README's screenshot: the built app with its bundled engine under a virtual X
# display, a batch over the given images run to its end, the window captured as a PNG.
#
# usage: docs/make_screenshot.sh BUILD_DIR OUTPUT.png IMAGE...
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
shift 2

if [[ -z ${QUORVEL_SHOT_INNER:-} ]]; then
    export QUORVEL_SHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build" "$out" "$@"
fi

unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$(mktemp -d) # the app remembers where files came from: not in your settings
"$build/bin/quorvel" >/dev/null 2>&1 &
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
import -window "$window" "$out"
echo "wrote $out"
