#!/usr/bin/env bash
# Prepares the packaged assets that come from Debian and npm packages (never committed):
#   assets/fonts  Inter (fonts-inter) and "Inter Tnum", a copy with tabular figures built in
#   assets/icons  Material Icons Round (npm material-icons), woff2 turned into TTF
#   assets/flags  4x3 and 1x1 flag SVGs (npm flag-icons), flattened so QtSvg draws them whole
# Each step is skipped when its output is already there; the build embeds whatever exists.
set -euo pipefail
cd "$(dirname "$0")/.."

MATERIAL_ICONS_VERSION=1.13.14
FLAG_ICONS_VERSION=7.6.0
INTER_DIR=/usr/share/fonts/opentype/inter
INTER_WEIGHTS=(Regular Medium SemiBold Bold ExtraBold)
# The system Python has Debian's fonttools; a user-installed interpreter may not.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3

mkdir -p assets/bin assets/fonts assets/icons assets/flags

scratch=""
cleanup() { if [ -n "$scratch" ]; then rm -rf "$scratch"; fi; }
trap cleanup EXIT
npm_package() {  # name version -> unpacked into $scratch/<name>/package
  if [ -z "$scratch" ]; then scratch=$(mktemp -d); fi
  mkdir -p "$scratch/$1"
  (cd "$scratch/$1" && npm pack --silent "$1@$2" >/dev/null && tar xzf ./*.tgz)
}

# Inter and its tabular-figure copy.
for w in "${INTER_WEIGHTS[@]}"; do
  src="$INTER_DIR/Inter-$w.otf"
  [ -f "assets/fonts/Inter-$w.otf" ] || cp "$src" "assets/fonts/Inter-$w.otf"
  if [ ! -f "assets/fonts/InterTnum-$w.otf" ]; then
    "$PYTHON" scripts/freeze_tnum.py "$src" "assets/fonts/InterTnum-$w.otf" "Inter Tnum"
  fi
done

# Material Icons Round.
if [ ! -f assets/icons/MaterialIconsRound-Regular.ttf ]; then
  npm_package material-icons "$MATERIAL_ICONS_VERSION"
  pkg="$scratch/material-icons/package"
  woff2_decompress "$pkg/iconfont/material-icons-round.woff2"
  mv "$pkg/iconfont/material-icons-round.ttf" assets/icons/MaterialIconsRound-Regular.ttf
fi

# Flags, flattened: QtSvg ignores markers and some references that rsvg resolves.
stamp="assets/flags/.flag-icons-$FLAG_ICONS_VERSION"
if [ ! -f "$stamp" ]; then
  npm_package flag-icons "$FLAG_ICONS_VERSION"
  pkg="$scratch/flag-icons/package"
  for shape in 4x3 1x1; do
    rm -rf "assets/flags/$shape"
    mkdir -p "assets/flags/$shape"
    for f in "$pkg/flags/$shape"/*.svg; do
      rsvg-convert -f svg -o "assets/flags/$shape/$(basename "$f")" "$f"
    done
  done
  rm -f assets/flags/.flag-icons-*
  touch "$stamp"
fi
