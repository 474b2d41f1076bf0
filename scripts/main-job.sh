#!/usr/bin/env bash
# The main job: build the library and its tools, write the sample storage card,
# and play the whole card as one four-channel timeline into four virtual
# windows of a 2 x 2 layout, across the file change of every channel. The
# player prints its progress from the library's play-info messages, saves
# pictures of the four windows side by side before and after the file change
# and at the end, JPEG snapshots of the four channels and a BMP snapshot of
# the layout, and writes the sound it played; then one recording is
# converted into an AVI file, shown as ffprobe reads it.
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
"$build/bin/tolbex_player" --card index --png-at 2500,7500 --out "$out" --wav "$out/sound.wav" \
  --snapshot 2500:"$out/snapshot-2500ms.jpg" --snapshot 2500:"$out/snapshot-2500ms.bmp" "$out/card"
echo
echo "Converting the card's ASF recording into an AVI file"
mkdir -p "$out/avi"
recording=$(ls "$out"/card/recorders/*.asf | head -n 1)
"$build/bin/tolbex_convert" --out "$out/avi" "$recording"
echo
echo "ffprobe's view of the AVI file:"
ffprobe -v error -show_entries format=format_name,duration:stream=index,codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels \
  -of default=noprint_wrappers=1 "$out/avi/$(basename "${recording%.asf}").avi"
echo
echo "Pictures of the four windows: $out/card-*.png; snapshots: $out/snapshot-*; sound: $out/sound.wav; card: $out/card; AVI: $out/avi"
