#!/usr/bin/env bash
# The Debian package, packed by cpack from the tree the suite built: the programs, the menu
# entry, the metadata and the icon are inside, and its control data names what it needs.
# Arguments: the build tree.
set -euo pipefail
build=$1
app_id=net.pelqvpn.pelq

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(find "$scratch/out" -maxdepth 1 -name 'pelq_*.deb' | head -n 1)
[ -n "$deb" ] || { cat "$scratch/cpack.log"; fail "cpack made no pelq_*.deb"; }

dpkg-deb --contents "$deb" >"$scratch/contents"
for file in usr/bin/pelq usr/bin/pelqctl usr/share/applications/$app_id.desktop \
    usr/share/metainfo/$app_id.metainfo.xml usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    usr/share/pelq/assets/fonts/Inter-Regular.otf; do
  grep -qE "[[:space:]]\./$file\$" "$scratch/contents" || fail "not in the package: $file"
done

dpkg-deb --field "$deb" Package Version Architecture Depends >"$scratch/control"
grep -qx 'Package: pelq' "$scratch/control" || fail "package name: $(cat "$scratch/control")"
depends=$(sed -n 's/^Depends: //p' "$scratch/control")
# What dpkg-shlibdeps finds, and the QML modules no binary links.
for needed in libqt6quick6 qml6-module-qtquick-controls; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
dpkg-deb --extract "$deb" "$scratch/root"
desktop-file-validate "$scratch/root/usr/share/applications/$app_id.desktop" || fail "menu entry not valid"
echo "package $(basename "$deb") holds the programs, the menu entry and the metadata"
