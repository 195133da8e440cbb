#!/usr/bin/env bash
# Set-up, build and the whole test suite: the Linux suite, the release build and
# its quick check (KESTREL_RELEASE=0 skips it), the fuzz targets for
# their fixed runs (after the default preset; KESTREL_FUZZ=0 skips them), then the
# Windows DLL and its Wine suite (KESTREL_WINDOWS=0 skips the Windows part).
# Usage: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"
if [ "$preset" = default ] && [ "${KESTREL_RELEASE:-1}" = 1 ]; then
  # The fully optimised build stays green (the compiler warns differently at -O3);
  # the tour is its quick check.
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)"
  build/release/bin/kstrsim scenarios/tour.kss >/dev/null
fi
if [ "$preset" = default ] && [ "${KESTREL_FUZZ:-1}" = 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)"
  ctest --preset fuzz
fi
if [ "${KESTREL_WINDOWS:-1}" = 1 ]; then
  scripts/wine-test.sh
fi
