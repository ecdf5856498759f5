#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite through ctest,
# inside a private D-Bus session with an unlocked throw-away keyring and a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/assets.sh

preset=default
if [ "${CI:-}" = "true" ]; then preset=ci; fi
cmake --preset "$preset"
cmake --build --preset "$preset"

exec bash scripts/with-test-services.sh ctest --preset "$preset" "$@"
