#!/usr/bin/env bash
# Builds the Debian package on Debian 12: installs what is needed, builds the program in its
# own Release tree (build-release) and packs it there as pelq_VERSION_ARCH.deb.
#   PELQ_CORE_BINARY=/path/to/xray bash scripts/package.sh   # with a core in /usr/libexec/pelq/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release -DPELQ_CORE_BINARY="${PELQ_CORE_BINARY:-}"
cmake --build --preset release
(cd build-release && cpack -G DEB)
ls -l build-release/pelq_*.deb
