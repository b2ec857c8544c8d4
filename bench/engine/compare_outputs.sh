#!/bin/sh
# Runs an engine on every input of the yardstick and compares its starless
# image and mask, byte for byte, with those of a reference: a change meant to
# keep the results as they are must pass this.
#
#   compare_outputs.sh [--big] [--real DIR] [--keep DIR] NEW REF SETS
#
#   NEW   a folder holding the engine to check (quorvel2 and Quorvel2_weights.pt),
#         e.g. build-engine/share/quorvel/Quorvel2
#   REF   a folder holding a reference engine (it is run on the same inputs),
#         or a folder of outputs made before with --keep
#   SETS  the yardstick's sets folder: every *_input.tif and *_input.fits of its
#         linear and stretched sets is run, and with --big big/rgb24_input.tif
#   --real DIR  also every image in DIR (PNG, JPEG, FITS, TIFF): they take the
#         8-bit and stretched paths the synthetic sets do not
#   --keep DIR  keep the reference's outputs in DIR, to pass as REF next time
#
# Prints one line per input and a total; exits 1 when any file differs.
set -e
big=
real=
keep=
while [ $# -gt 0 ]; do
  case $1 in
    --big) big=1; shift ;;
    --real) real=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 3 ] || { sed -n '2,20p' "$0" >&2; exit 2; }
new=$(cd "$1" && pwd)
ref=$(cd "$2" && pwd)
sets=$(cd "$3" && pwd)
[ -x "$new/quorvel2" ] || { echo "no engine at $new/quorvel2" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -x "$ref/quorvel2" ]; then
  refEngine=$ref
  refOut=${keep:-$work/ref}
  mkdir -p "$refOut"
else
  refEngine=
  refOut=$ref
fi

# The inputs, one "label path" a line; the label names the outputs.
list=$work/inputs
: >"$list"
for set in linear stretched; do
  for f in "$sets/$set"/*_input.tif "$sets/$set"/*_input.fits; do
    [ -f "$f" ] && echo "$set/$(basename "$f") $f" >>"$list"
  done
done
[ -n "$big" ] && echo "big/rgb24_input.tif $sets/big/rgb24_input.tif" >>"$list"
if [ -n "$real" ]; then
  for f in "$real"/*; do
    case $f in
      *.png|*.jpg|*.jpeg|*.fits|*.fit|*.tif|*.tiff) echo "real/$(basename "$f") $f" >>"$list" ;;
    esac
  done
fi

# run ENGINE_DIR INPUT OUT_DIR LABEL: writes OUT_DIR/LABEL's starless image and mask.
run() {
  name=${4%.*}
  ext=${4##*.}
  mkdir -p "$3/$(dirname "$4")"
  "$1/quorvel2" -s 256 -i "$2" -o "$3/$name-quorvel.$ext" -m "$3/$name-quorvel-mask.$ext" \
    -w "$1/Quorvel2_weights.pt" >"$work/log" 2>&1 || { echo "engine $1 failed on $2:" >&2; cat "$work/log" >&2; return 1; }
}

same=0
differ=0
while read -r label path; do
  name=${label%.*}
  ext=${label##*.}
  if [ -n "$refEngine" ]; then
    run "$refEngine" "$path" "$refOut" "$label"
  elif [ ! -f "$refOut/$name-quorvel.$ext" ]; then
    echo "no reference output for $label in $refOut" >&2
    exit 2
  fi
  run "$new" "$path" "$work/new" "$label"
  differing=
  for suffix in quorvel quorvel-mask; do
    cmp -s "$refOut/$name-$suffix.$ext" "$work/new/$name-$suffix.$ext" || differing="$differing -$suffix"
  done
  verdict=same
  [ -n "$differing" ] && verdict="DIFFERS ($differing )"
  rm -f "$work/new/$name-quorvel.$ext" "$work/new/$name-quorvel-mask.$ext"
  echo "$verdict  $label"
  if [ "$verdict" = same ]; then same=$((same + 1)); else differ=$((differ + 1)); fi
done <"$list"
echo "$same inputs byte-identical (starless image and mask), $differ differ"
[ "$differ" -eq 0 ]
