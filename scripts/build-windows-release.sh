#!/usr/bin/env bash
# Builds the release tolbex.dll for 32-bit Windows into BUILD_DIR (default
# build-win32-release/): no virtual platform and no host helpers, with its
# companion libraries, against the FFmpeg build that build-windows.sh keeps in
# DEPS_DIR (default build-win32/deps/prefix; built there when missing). Then
# checks that the DLL exports src/api/windows/export_table.txt and nothing else.
# It is optimised as the tested build is, so it runs the code the suite ran.
# Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-win32-release}
deps=${DEPS_DIR:-$root/build-win32/deps/prefix}
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-windows-deps.sh"
JOBS=$jobs "$root/scripts/build-windows-ffmpeg.sh" "$deps" "$(dirname "$deps")/work"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DTOLBEX_WINDOWS_DEPS="$deps" \
  -DTOLBEX_VIRTUAL_PLATFORM=OFF -DTOLBEX_TESTS=OFF "$@"
# The tools drive virtual windows, which this build leaves out.
cmake --build "$build" -j "$jobs" --target tolbex asf qvavcodec ZoraRez
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$build/bin/tolbex.dll" -DSOURCE_DIR="$root" -DHOST_HELPERS=OFF \
  -P "$root/tests/windows/check_export_table.cmake"
