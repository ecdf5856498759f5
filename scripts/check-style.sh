#!/usr/bin/env bash
# The style checks CI runs: clang-format over every C++ file (no difference allowed) and
# qmllint over every QML file of the program (no warning allowed). Takes the build preset
# whose tree holds the QML module (default: test).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-test}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format-14 --dry-run --Werror "${sources[@]}"

cmake --build --preset "$preset" --target pelq_ui_qmllint
echo "check-style: clang-format and qmllint clean"
