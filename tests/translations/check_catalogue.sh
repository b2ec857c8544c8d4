#!/usr/bin/env bash
# Fails when a label in the sources is missing from the translation catalogues (or one that is
# gone is still listed): run `cmake --build build --target update_translations` to refresh them.
set -euo pipefail
lupdate=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for ts in "$top"/translations/quorvel_*.ts; do
  cp "$ts" "$scratch/"
  copy="$scratch/$(basename "$ts")"
  (cd "$top" && "$lupdate" -silent -no-obsolete -locations none -source-language en src -ts "$copy")
  if ! diff -u "$ts" "$copy"; then
    echo "$(basename "$ts") is out of date with the sources" >&2
    status=1
  fi
done
exit $status
