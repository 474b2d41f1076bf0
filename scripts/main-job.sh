#!/usr/bin/env bash
# The main job: build the library and its tools, then show what they do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${OUT_DIR:-$root/out}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLBEX_TESTS=OFF -DTOLBEX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$out"
echo "Built $build/lib/libtolbex.so, exporting:"
nm -D --defined-only "$build/lib/libtolbex.so" | awk '$2 == "T" { print "  " $3 }' | sort
echo
echo "Playing the bundled sample card comes with single-file playback; it is not built yet."
