#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks; does nothing when everything is there.
#   scripts/setup.sh        what building and testing need, the Windows cross build
#                           and Wine included (KESTREL_WINDOWS=0 leaves those out),
#                           clang with libFuzzer for the fuzz targets
#                           (KESTREL_FUZZ=0 leaves it out) and Chromium for the
#                           browser test
#   scripts/setup.sh demo   only what building the demo needs (a compiler and CMake)
set -euo pipefail
mode="${1:-all}"
case "$mode" in
  all | demo) ;;
  *) echo "usage: scripts/setup.sh [demo]" >&2; exit 2 ;;
esac
windows="${KESTREL_WINDOWS:-1}"
fuzz="${KESTREL_FUZZ:-1}"
packages=(cmake g++ make)
if [ "$mode" = demo ]; then
  windows=0
  fuzz=0
else
  # Chromium loads the tour's picture in the browser test (headless).
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev chromium)
fi
if [ "$fuzz" = 1 ]; then
  # libFuzzer and the sanitizer runtimes come with clang's runtime package.
  packages+=(clang libclang-rt-dev)
fi
if [ "$windows" = 1 ]; then
  # mingw-w64 with the posix thread model (GoogleTest needs std::thread), and the
  # 64-bit Wine that runs the Windows tests.
  packages+=(${KESTREL_WINDOWS_PACKAGES:-g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    binutils-mingw-w64-x86-64 wine wine64})
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  if ! { $sudo_cmd apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"; }; then
    echo "setup: FAILED to install ${missing[*]} with apt-get; install them by hand" >&2
    echo "setup: (or set KESTREL_WINDOWS=0 to build and test without the Windows DLL and Wine)" >&2
    exit 1
  fi
fi
if [ "$fuzz" = 1 ]; then
  for file in libclang_rt.fuzzer-x86_64.a libclang_rt.asan-x86_64.so; do
    if [ ! -e "$(clang++ -print-file-name="$file")" ]; then
      echo "setup: clang has no $file although its packages are installed; the fuzz targets cannot build" >&2
      exit 1
    fi
  done
fi
if [ "$windows" = 1 ]; then
  for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump wine wineserver; do
    if ! command -v "$tool" >/dev/null; then
      echo "setup: $tool is missing although its package is installed; the Windows build and the Wine suite cannot run" >&2
      exit 1
    fi
  done
  if [ ! -x /usr/lib/wine/wine64 ] && [ ! -x /usr/lib/wine/wine ]; then
    echo "setup: no Wine loader in /usr/lib/wine; the Wine suite cannot run" >&2
    exit 1
  fi
fi
