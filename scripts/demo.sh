#!/usr/bin/env bash
# Installs what the demo needs, builds the module and kstrsim, and runs the tour:
# the module's main job from start to end, as a timeline told in chapters, and as
# a picture (build/demo/tour.html, a sequence diagram to open in a browser).
#   scripts/demo.sh [--trace] [--json] [--verbose]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)" --target kstrsim ORKAKSTR >/dev/null
exec build/demo/bin/kstrsim "$@" --html "$PWD/build/demo/tour.html" scenarios/tour.kss
