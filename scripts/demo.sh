#!/usr/bin/env bash
# Set-up, build, then the simulated host runs the module's main job and prints its timeline.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kstrsim ORKAKSTR >/dev/null
exec build/default/bin/kstrsim "$@"
