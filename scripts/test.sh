#!/usr/bin/env bash
# Set-up, build and the whole test suite: the Linux suite, then the Windows DLL
# and its Wine suite (KESTREL_WINDOWS=0 skips the Windows part).
# Usage: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"
if [ "${KESTREL_WINDOWS:-1}" = 1 ]; then
  scripts/wine-test.sh
fi
