#!/usr/bin/env bash
# Prepares the packaged assets that come from Debian and npm packages (never committed).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p assets/bin
