#!/usr/bin/env bash
# The installed tree: cmake --install into a temporary prefix, then the installed programs run
# from another folder with a fresh home. The window must show under the class the menu entry
# names, drawn with the program's own fonts, and the core must be found inside the prefix.
# Arguments: the build tree, the stand-in core (put where a package with a core has it).
set -euo pipefail
build=$1
stand_in_core=$2
app_id=net.pelqvpn.pelq

scratch=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

prefix=$scratch/prefix
step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }

step "layout"
for file in bin/pelq bin/pelqctl \
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$app_id.svg share/icons/hicolor/256x256/apps/$app_id.png \
    share/pelq/assets/fonts/Inter-Regular.otf share/pelq/assets/fonts/InterTnum-Regular.otf \
    share/pelq/assets/icons/MaterialIconsRound-Regular.ttf share/pelq/assets/flags/4x3/de.svg; do
  [ -s "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/pelq" ] && [ -x "$prefix/bin/pelqctl" ] || fail "programs not executable"
# The PNG's header holds its width and height as two big-endian words.
size=$(od -An -tx1 -j16 -N8 "$prefix/share/icons/hicolor/256x256/apps/$app_id.png" | tr -d ' \n')
[ "$size" = "0000010000000100" ] || fail "icon is not 256 x 256 (header $size)"
desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop entry not valid"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log"; fail "metainfo not valid"; }
# The tree as a whole: the metainfo's launchable names an installed, valid menu entry.
appstreamcli validate-tree --no-net "$prefix" >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log"; fail "metainfo and menu entry do not agree"; }
wm_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/$app_id.desktop")
[ -n "$wm_class" ] || fail "desktop entry has no StartupWMClass"

# A fresh home, a folder of its own, and a PATH without the prefix. The core is looked up on
# a PATH of one folder of the test's own: the machine may have Debian's v2ray.
home=$scratch/home
mkdir -p "$home/work" "$scratch/empty-bin"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export PATH=$scratch/empty-bin:/usr/bin:/bin
cd "$home/work"
core() { PATH=$scratch/empty-bin "$prefix/bin/pelqctl" core; }

step "core discovery"
packaged=$prefix/libexec/pelq/xray
if [ ! -e "$packaged" ]; then
  # No PELQ_CORE_BINARY in this tree: first the message naming both places...
  if core >"$scratch/core.out" 2>"$scratch/core.err"; then fail "a core was found in an empty prefix"; fi
  grep -qF "$packaged" "$scratch/core.err" && grep -qF PATH "$scratch/core.err" ||
    fail "the missing-core message names neither place: $(cat "$scratch/core.err")"
  # ...then the core where the package puts it.
  install -D -m 755 "$stand_in_core" "$packaged"
fi
core >"$scratch/core.out" || fail "packaged core not found"
grep -qF "\"path\": \"$packaged\"" "$scratch/core.out" && grep -qF '"source": "packaged"' "$scratch/core.out" &&
  grep -qF '"kind": "xray"' "$scratch/core.out" || fail "wrong core: $(cat "$scratch/core.out")"
# The packaged one wins over one on the PATH; without it the PATH's serves.
install -m 755 "$stand_in_core" "$scratch/empty-bin/xray"
core | grep -qF '"source": "packaged"' || fail "PATH preferred to the packaged core"
mv "$packaged" "$scratch/packaged-xray"
core | grep -qF "\"path\": \"$scratch/empty-bin/xray\"" || fail "core on PATH not found"
mv "$scratch/packaged-xray" "$packaged"
rm "$scratch/empty-bin/xray"

step "the installed window"
"$prefix/bin/pelq" >"$scratch/pelq.log" 2>&1 &
pid=$!
window=""
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/pelq.log"; pid=""; fail "pelq exited"; }
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"PELQ VPN"/ { print $1 }'); do
    if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" &&
       xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      window=$id
    fi
  done
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { cat "$scratch/pelq.log"; fail "no PELQ VPN window of pid $pid"; }
geometry=$(xwininfo -id "$window")
grep -q 'Width: 1180' <<<"$geometry" && grep -q 'Height: 760' <<<"$geometry" || fail "window size: $geometry"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
[ "$class" = "$wm_class" ] || fail "window class \"$class\" is not the menu entry's \"$wm_class\""
# The icon comes from the prefix's share/icons, as no icon theme knows this prefix.
# Read whole first: grep -q would stop reading the long icon data early and fail the pipe.
icon=$(xprop -id "$window" _NET_WM_ICON)
[[ $icon == *"Icon ("* ]] || fail "the window carries no icon"

# Fonts in use are mapped into the process: the icon font and the tabular copy exist only in
# the prefix; Inter may be the system's own copy of the same face.
step "fonts"
fonts_seen() { grep -F "$1" "/proc/$pid/maps" >/dev/null; }
for _ in $(seq 1 50); do
  fonts_seen "$prefix/share/pelq/assets/icons/MaterialIconsRound-Regular.ttf" && fonts_seen "/Inter-" && break
  sleep 0.2
done
fonts_seen "$prefix/share/pelq/assets/icons/MaterialIconsRound-Regular.ttf" ||
  fail "the icon font of the prefix is not in use: $(grep -o '/[^ ]*\.[ot]tf' "/proc/$pid/maps" | sort -u | tr '\n' ' ')"
fonts_seen "/Inter-" || fail "Inter is not in use: $(grep -o '/[^ ]*\.[ot]tf' "/proc/$pid/maps" | sort -u | tr '\n' ' ')"
kill -0 "$pid" 2>/dev/null || fail "pelq exited after showing its window"

# The installed files lead nowhere else: no build or source path (an RPATH, a compiled-in
# asset folder) that would make the prefix work here and nowhere else.
step "no build or source paths"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "$build" && pwd)
leaks=$(grep -rlF -e "$build_dir" -e "$source_dir" "$prefix" || true)
[ -z "$leaks" ] || fail "installed files name the build or source tree: $leaks"
echo "installed tree: OK"
