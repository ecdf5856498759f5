#!/usr/bin/env bash
# Installs everything the build, the program and the test suite need on Debian 12.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git mold
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  qcoro-qt6-dev nlohmann-json3-dev libssl-dev qtkeychain-qt6-dev zlib1g-dev
  libgtest-dev libbenchmark-dev
  # QML runtime
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-window qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtqml-workerscript qml6-module-qttest
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins
  # headless display, session bus and keyring for the tests; X requests of the window tests
  xvfb xauth libxcb1-dev libgl1-mesa-dri openbox dbus-daemon dbus-bin gnome-keyring libsecret-tools
  # an X11 system tray for the tray icon's tests, and the pointer they click it with
  trayer libxcb-xtest0-dev
  # KDE's proxy settings: kwriteconfig5 and kreadconfig5, which the program runs on Plasma and
  # the tests run for real (Debian ships them here, not in kde-cli-tools)
  libkf5config-bin
  # the tests' loopback-only network namespace (ip link)
  iproute2
  # a real V2Ray-family core for the test that runs one on both ends of the tunnel
  v2ray
  # fuzzing
  clang libclang-rt-14-dev
  # the style check (clang-format; qmllint comes with the Qt tools above)
  clang-format-14
  # assets
  fonts-inter woff2 python3-fonttools librsvg2-bin
  # desktop integration: the menu entry's and metainfo's validators, dpkg-shlibdeps for the
  # .deb, and the X tools the installed-tree test finds the window with
  desktop-file-utils appstream dpkg-dev x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # The tests start v2ray themselves. The package would also start it at once as a system
  # service with its sample configuration, an open proxy on every interface: masked first.
  if printf '%s\n' "${missing[@]}" | grep -qx v2ray && [ -d /run/systemd/system ]; then
    $SUDO systemctl mask v2ray.service
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm comes with Node.js; take Debian's only when the machine has no Node.js of its own.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
