#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite through ctest,
# inside a private D-Bus session with an unlocked throw-away keyring and a virtual display.
# The suite has its own build tree (build-test); every test points the outside services at
# loopback itself, so a test that forgets its local server reaches nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

preset=test
if [ "${CI:-}" = "true" ]; then preset=ci; fi
cmake --preset "$preset"
cmake --build --preset "$preset"
# Style first: clang-format over every C++ file and qmllint over every QML file, no finding.
bash scripts/check-style.sh "$preset"

bash scripts/with-test-services.sh ctest --preset "$preset" "$@"

# The subscription readers under libFuzzer with ASan/UBSan: a separate clang build whose
# ctest runs each target for PELQ_FUZZ_SECONDS (25 s) and fails on any crash, leak,
# time-out or sanitizer report. PELQ_SKIP_FUZZ=1 leaves it out.
if [ "${PELQ_SKIP_FUZZ:-}" != "1" ]; then
  cmake --preset fuzz
  cmake --build --preset fuzz
  ctest --preset fuzz
fi
