#!/usr/bin/env bash
# Installs what the demo needs, builds the module and kstrsim, and runs the tour:
# the module's main job from start to end, as a timeline.
#   scripts/demo.sh [--trace] [--json] [--verbose]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)" --target kstrsim ORKAKSTR >/dev/null
exec build/demo/bin/kstrsim "$@" scenarios/tour.kss
