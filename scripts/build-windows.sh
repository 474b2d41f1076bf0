#!/usr/bin/env bash
# Builds the 32-bit Windows twin in BUILD_DIR (default build-win32/): tolbex.dll
# with its import library, asf.dll, qvavcodec.dll, ZoraRez.dll, the FFmpeg DLLs
# they load, the tools as .exe and the tests. Installs what it needs first and
# keeps the FFmpeg build under BUILD_DIR/deps for the next run.
# Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-win32}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-windows-deps.sh"
JOBS=$jobs "$root/scripts/build-windows-ffmpeg.sh" "$build/deps/prefix" "$build/deps/work"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DTOLBEX_WINDOWS_DEPS="$build/deps/prefix" "$@"
cmake --build "$build" -j "$jobs"
