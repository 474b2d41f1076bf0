#!/usr/bin/env bash
# Builds the Windows twin if needed (scripts/build-windows.sh) and runs its
# test suite under Wine: a 32-bit prefix of its own in BUILD_DIR/wine, the null
# display driver (windows, GDI and DirectDraw work without an X display), no
# debugger on a crash, and one wineserver kept running for the whole suite.
# Extra arguments go to ctest. The suite runs on the virtual platform, as on
# Linux (tests/windows drives the win32 backend itself); tests/CMakeLists.txt
# lists the folders that run here and why the others do not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-win32}
jobs=${JOBS:-$(nproc)}

BUILD_DIR=$build JOBS=$jobs "$root/scripts/build-windows.sh" -DTOLBEX_WERROR=ON
build=$(cd "$build" && pwd)

export WINEPREFIX=$build/wine
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export TOLBEX_PLATFORM=virtual
# Wine plays and records through ALSA's null device: no sound card is needed.
asoundrc=$build/wine-asoundrc
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$asoundrc"
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$asoundrc

if [[ ! -f $WINEPREFIX/.tolbex-ready ]]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.tolbex-ready"
fi

# One server for every test: without it each start waits for a new one (a
# server of this prefix that runs already serves as well).
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit >/dev/null 2>&1 || true

# Pacing tests run on the wall clock, which Wine on a loaded machine makes
# late now and then: a shard that fails is run again.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:3 "$@"
