#!/usr/bin/env bash
# The main job: build the library and its tools, write the sample storage card,
# and play its first recording into a virtual window. The player prints its
# progress from the library's play-info messages, saves pictures of the window
# while playing and at the end, and writes the sound it played.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${OUT_DIR:-$root/out}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLBEX_TESTS=OFF -DTOLBEX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$out"
mkdir -p "$out"
echo "Writing the sample card into $out/card"
"$build/bin/tolbex_samplecard" "$out/card" >"$out/card-contents.txt"
echo
"$build/bin/tolbex_player" --png-at 1000,2500,4000 --out "$out" --wav "$out/sound.wav" "$out/card"
echo
echo "Pictures of the window: $out/picture-*.png; sound: $out/sound.wav; card: $out/card"
