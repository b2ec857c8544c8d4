#!/usr/bin/env bash
# Runs the batch commands of the README's "Nights of frames" section, exactly as written there,
# on three small generated frames: the one-thread parameter file, xargs, GNU parallel, and the
# Slurm array script (run with plain bash once per array index, since no scheduler is here;
# the sbatch line itself is not run). The engine path of the package is swapped for the build's.
#
# usage: check_readme_batch.sh README BUILD_FOLDER
set -euo pipefail
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
share="$build/share/quorvel"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The shell block that follows the marker "<!-- batch-check: NAME -->", with the build's engine.
block() {
  awk -v name="$1" '
    $0 == "<!-- batch-check: " name " -->" { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$readme" | sed "s|/usr/share/quorvel|$share|g"
}
for name in setup xargs parallel frame-list sbatch; do
  [ -n "$(block "$name")" ] || fail "README has no block marked batch-check: $name"
done

export HOME="$scratch/home"
mkdir -p "$HOME"
bash -euo pipefail -c "$(block setup)"
grep -qx 'threads = 1' "$HOME/quorvel-1thread.pt" || fail "the one-thread parameter file does not say threads = 1"

# One night: three frames (one with a space in its name) and the output of an earlier run,
# which the commands must leave alone.
frames=("light_001" "light 002" "light_003")
mkdir -p "$scratch/frames"
for i in 0 1 2; do
  python3 "$here/make_test_fits.py" "$scratch/frames/${frames[$i]}.fits" "$i"
done
cp "$scratch/frames/light_001.fits" "$scratch/frames/old-quorvel.fits"
night() { cp -r "$scratch/frames" "$1"; }
check_outputs() {
  local dir=$1 how=$2
  for f in "${frames[@]}"; do
    for out in "$f-quorvel.fits" "$f-quorvel-mask.fits"; do
      file "$dir/$out" 2>/dev/null | grep -q "FITS image data, 16-bit" || fail "$how: $out not written"
    done
  done
  [ ! -e "$dir/old-quorvel-quorvel.fits" ] || fail "$how: processed an earlier output again"
}

night "$scratch/xargs"
(cd "$scratch/xargs" && bash -euo pipefail -c "$(block xargs)") >"$scratch/xargs.out"
! grep -q FAILED "$scratch/xargs.out" || fail "xargs: $(cat "$scratch/xargs.out")"
check_outputs "$scratch/xargs" xargs
grep -q "wrote" "$scratch/xargs/light_001-quorvel.log" || fail "xargs: no log of the engine's messages"

if command -v parallel >/dev/null; then
  night "$scratch/parallel"
  (cd "$scratch/parallel" && bash -euo pipefail -c "$(block parallel)") >/dev/null 2>&1 </dev/null \
    || fail "parallel failed"
  check_outputs "$scratch/parallel" parallel
  [ "$(awk 'NR > 1 && $7 == 0' "$scratch/parallel/quorvel.joblog" | wc -l)" -eq 3 ] \
    || fail "parallel: the job log does not show three successes: $(cat "$scratch/parallel/quorvel.joblog")"
  for f in "${frames[@]}"; do
    cmp -s "$scratch/xargs/$f-quorvel.fits" "$scratch/parallel/$f-quorvel.fits" || fail "parallel and xargs differ on $f"
  done
else
  echo "GNU parallel is not installed: its command is not checked"
fi

night "$scratch/slurm"
(cd "$scratch/slurm" && bash -euo pipefail -c "$(block frame-list)")
[ "$(wc -l <"$scratch/slurm/frames.txt")" -eq 3 ] || fail "frames.txt: $(cat "$scratch/slurm/frames.txt")"
block sbatch >"$scratch/slurm/starless.sbatch"
bash -n "$scratch/slurm/starless.sbatch" || fail "starless.sbatch does not parse"
for index in 0 1 2; do
  (cd "$scratch/slurm" && SLURM_ARRAY_TASK_ID=$index bash starless.sbatch) >/dev/null || fail "array task $index failed"
done
check_outputs "$scratch/slurm" slurm

# The claim beside the commands: one thread or every core, the same bytes.
for f in "${frames[@]}"; do
  "$share/Quorvel2/quorvel2" -s 384 -i "$scratch/xargs/$f.fits" -o "$scratch/all-cores.fits" \
    -m "$scratch/all-cores-mask.fits" -w "$share/Quorvel2/Quorvel2_weights.pt" >/dev/null
  cmp -s "$scratch/all-cores.fits" "$scratch/slurm/$f-quorvel.fits" || fail "$f: one thread and every core differ"
  cmp -s "$scratch/all-cores-mask.fits" "$scratch/slurm/$f-quorvel-mask.fits" || fail "$f: masks differ with the thread count"
done
echo "README batch commands OK"
