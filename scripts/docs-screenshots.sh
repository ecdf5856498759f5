#!/usr/bin/env bash
# Refreshes docs/screenshots from the screenshot tests' output, halved:
#   bash scripts/docs-screenshots.sh [NUMBER-SCREEN=SHOT]...
# SHOT is a file name (without .png) in build-test/tests/ui/screenshots, written by
# tst_shell (route-SCREEN), tst_dashboard, tst_servers_screen, tst_info_screens and
# tst_settings_screen; run those first:
#   bash scripts/with-test-services.sh ctest --preset test -R 'tst_shell|tst_dashboard|tst_servers_screen|tst_info_screens|tst_settings_screen'
# Without arguments the screens below are refreshed. NUMBER orders them in the README and
# the AppStream metainfo (the first is the default one).
set -euo pipefail
cd "$(dirname "$0")/.."
shots=${PELQ_SCREENSHOT_DIR:-build-test/tests/ui/screenshots}
if [ $# -eq 0 ]; then
  set -- 1-dashboard=dashboard-connected 2-servers=servers/servers-list 3-statistics=statistics-connected 4-subscription=subscription-active 5-settings=settings-loaded \
         6-support=route-support
fi
mkdir -p docs/screenshots
for pair in "$@"; do
  name=${pair%%=*} shot=${pair#*=}
  python3 scripts/shrink_png.py "$shots/$shot.png" "docs/screenshots/$name.png"
  echo "docs/screenshots/$name.png <- $shot.png"
done
