#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks what a user gets:
# the layout, the desktop entry, the AppStream data, the dependencies, and an installed
# engine that really processes an image.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/pkg/quorvel_*.deb)
echo "built $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6core6 libtiff6 libpng16-16 libcfitsio10 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "dependency $lib missing"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/quorvel \
         usr/share/quorvel/Quorvel2/quorvel2 \
         usr/share/quorvel/Quorvel2/Quorvel2_weights.pt \
         usr/share/applications/io.github.quorvel.Quorvel.desktop \
         usr/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/io.github.quorvel.Quorvel.svg \
         usr/share/icons/hicolor/48x48/apps/io.github.quorvel.Quorvel.png \
         usr/share/icons/hicolor/256x256/apps/io.github.quorvel.Quorvel.png; do
  [ -e "$root/$f" ] || fail "$f not in the package"
done
[ -x "$root/usr/bin/quorvel" ] && [ -x "$root/usr/share/quorvel/Quorvel2/quorvel2" ] || fail "not executable"

# The desktop entry: clean (warnings fail too), takes files, and claims the image types, so a
# file manager offers it under "Open With" once the desktop database knows it.
entry="$root/usr/share/applications/io.github.quorvel.Quorvel.desktop"
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
grep -qx 'Exec=quorvel %F' "$entry" || fail "the desktop entry does not pass files: $(grep ^Exec= "$entry")"
types="image/fits application/fits image/tiff image/png image/jpeg"
update-desktop-database "$root/usr/share/applications"
for type in $types; do
  grep -q "^$type=.*io.github.quorvel.Quorvel.desktop" "$root/usr/share/applications/mimeinfo.cache" \
    || fail "the desktop database does not offer Quorvel for $type"
  grep -q "<mediatype>$type</mediatype>" "$root/usr/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml" \
    || fail "the AppStream data does not list $type"
done
appstreamcli validate --no-net --pedantic --explain "$root/usr/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml" \
  || appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml"

# The installed engine, started the way the app starts it, in its own folder.
tool="$root/usr/share/quorvel/Quorvel2"
python3 "$here/make_test_png.py" "$scratch/field.png"
(cd "$tool" && ./quorvel2 -s 384 -i "$scratch/field.png" -o "$scratch/field-quorvel.png" \
   -m "$scratch/field-quorvel-mask.png" -w "$tool/Quorvel2_weights.pt") || fail "installed engine failed"
for f in field-quorvel.png field-quorvel-mask.png; do
  [ -s "$scratch/$f" ] || fail "$f not written"
  file "$scratch/$f" | grep -q "96 x 96, 16-bit grayscale" || fail "$f: $(file "$scratch/$f")"
done

# apt can resolve every dependency on this system (a dry run changes nothing).
if apt-get install -s "$deb" >"$scratch/apt.log" 2>&1; then
  echo "apt-get install -s: dependencies resolve"
else
  cat "$scratch/apt.log"; fail "apt cannot install the package"
fi
echo "package OK"
