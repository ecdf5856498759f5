#!/bin/sh
# Stands before the tests that need a private session bus, an unlocked throw-away keyring and
# a display: without them those tests hang or abort, so say at once what is missing.
missing=""
[ "${PELQ_TEST_SERVICES:-}" = 1 ] || missing="$missing PELQ_TEST_SERVICES"
[ -n "${DISPLAY:-}" ] || missing="$missing DISPLAY"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || missing="$missing DBUS_SESSION_BUS_ADDRESS"
if [ -n "$missing" ]; then
  echo "test services not running (unset:$missing): run ctest through scripts/with-test-services.sh" >&2
  exit 1
fi
