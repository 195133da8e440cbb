#!/usr/bin/env bash
# Builds the Windows DLL and its test programs with mingw-w64 and runs the Wine
# suite in a fresh, headless Wine prefix that is thrown away afterwards.
# Usage: scripts/wine-test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${KESTREL_JOBS:-$(nproc)}"

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-wine.XXXXXX")
export WINEDEBUG=-all
# No Mono or Gecko installer prompts; no debugger that waits on a crashed program
# until the suite's time runs out (the crash itself fails its test at once).
export WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Everything Wine starts in the background (its server, services, the desktop
# process) writes to /dev/null, so that no background process keeps the test
# runner's output open.
# A fresh prefix takes about 700 MB; on a nearly full disk wineboot fails with
# nothing on the screen to say why, so the space is checked first and wineboot's
# own words are kept for the failure message.
free_mb=$(df -Pm "$WINEPREFIX" | awk 'NR == 2 { print $4 }')
if [ -n "$free_mb" ] && [ "$free_mb" -lt 900 ]; then
  echo "wine-test: only $free_mb MB free in $(dirname "$WINEPREFIX"); a Wine prefix needs about 700 MB (set TMPDIR to a roomier place)" >&2
  exit 1
fi
echo "wine-test: preparing a Wine prefix in $WINEPREFIX ($free_mb MB free there)"
boot_status=0
timeout 180 wine wineboot --init </dev/null >"$WINEPREFIX/wineboot.log" 2>&1 || boot_status=$?
if [ "$boot_status" != 0 ]; then
  if [ "$boot_status" = 124 ]; then
    echo "wine-test: wineboot did not finish within 180 s" >&2
  fi
  echo "wine-test: wineboot's last words:" >&2
  tail -n 20 "$WINEPREFIX/wineboot.log" >&2 || true
  df -Pm "$WINEPREFIX" >&2 || true
  echo "wine-test: FAILED to create the Wine prefix (exit $boot_status; is Wine installed? run scripts/setup.sh)" >&2
  exit 1
fi
# No display here: the null graphics driver gives real windows without one. It is
# read when the server starts, so the server is restarted.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
timeout 120 wine wineboot </dev/null >/dev/null 2>&1 || true

# The test drivers go into the prefix as a device installer puts them there: the
# installer registers the bus and installs its driver from the INF file, then waits
# until the bus's control device answers (the install call succeeds even when the
# driver did not start).
echo "wine-test: installing the test drivers"
if ! (cd build/windows/bin && timeout 120 wine kstrtest_install.exe install kstrtest.inf \
        </dev/null >"$WINEPREFIX/install.log" 2>&1); then
  cat "$WINEPREFIX/install.log" >&2
  echo "wine-test: FAILED to install the test drivers" >&2
  exit 1
fi
cat "$WINEPREFIX/install.log"

# The limit keeps a hung Wine from eating CI's time; a normal run takes seconds.
status=0
timeout 600 ctest --preset windows "$@" || status=$?
if [ "$status" = 124 ]; then
  echo "wine-test: the Wine suite did not finish within 600 s" >&2
fi
exit "$status"
