#!/usr/bin/env bash
# Runs a command with the services the tests need: a private D-Bus session bus, an
# unlocked throw-away GNOME keyring and an Xvfb display with a window manager, all inside a
# network namespace that has only loopback (when the machine allows one), so nothing the
# tests start can reach another host.
set -euo pipefail

if [ -z "${PELQ_TEST_NETNS:-}" ]; then
  if unshare -n true 2>/dev/null; then
    export PELQ_TEST_NETNS=isolated
    exec unshare -n -- "$0" "$@"
  fi
  export PELQ_TEST_NETNS=shared
  echo "with-test-services: no private network namespace here (unshare -n needs root): this run is not isolated from the network" >&2
fi
if [ "$PELQ_TEST_NETNS" = isolated ] && [ -z "${PELQ_TEST_SERVICES:-}" ]; then
  ip link set lo up
fi

if [ -z "${PELQ_TEST_SERVICES:-}" ]; then
  export PELQ_TEST_SERVICES=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# Services the bus starts on demand (dconf behind gsettings) must use the scratch folders too,
# never the real home's.
dbus-update-activation-environment XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME

if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  printf '%s' "pelq-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
fi

export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c 'openbox >/dev/null 2>&1 & sleep 0.5; "$@"' _ "$@"
