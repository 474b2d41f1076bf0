#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/: files
# of the sample card tool (build it first; BUILD_DIR, default build/), files
# written by ffmpeg, and a few small hand-made inputs. The seeds are committed;
# run this again when a format changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
corpus=$root/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$corpus"
mkdir -p "$corpus"/{asf_reader,chunk_reader,record_reader,stream_types,frame_router,voice_decoder,mpeg_audio,bmp_overlay,gps_records}
mkdir -p "$corpus"/{index_file,key_picture,avi_sources}

# Recordings and recorder files, as small as the tool makes them.
"$build/bin/tolbex_samplecard" --seconds 1 --files 1 --size 64x48 "$work/card" >/dev/null
cp "$work/card"/*/F10000000N100.asf "$corpus/asf_reader/card.asf"
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i sine=frequency=500:sample_rate=8000 -t 1 \
  -c:v libx264 -g 2 -c:a pcm_mulaw "$corpus/asf_reader/ffmpeg.asf"
for f in "$work/card/recorders"/*; do
  cp "$f" "$corpus/chunk_reader/${f##*.}"
done
# The record reader's first byte picks the name (the order of its table: asf,
# car, sgf, atm, mad, stm, m65); bit 7 opens with the header identification.
i=0
for pair in 0:card.asf 1:car 2:sgf 3:atm 4:mad 5:stm 6:m65 133:stm 132:mad; do
  choice=${pair%%:*}
  source=${pair#*:}
  if [[ $source == card.asf ]]; then source=$corpus/asf_reader/card.asf; else source=$corpus/chunk_reader/$source; fi
  { printf "\\x$(printf %02x "$choice")"; cat "$source"; } >"$corpus/record_reader/seed-$i"
  i=$((i + 1))
done

# Stream audio: three 576-byte MPEG audio frames (48 kHz, 192 kbit/s, stereo).
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 0.1 -c:a mp2 -b:a 192k -f mp2 "$work/tone.mp2"
head -c 1728 "$work/tone.mp2" >"$corpus/mpeg_audio/tone"

# Pushed streams: the kind byte (an index into the target's table: 0 is type
# 1/1, 2 is type 2/5, 10 is type 6), the piece byte, then frames.
{ printf '\x0a\x03'; printf '00dc\x10\x00\x00\x00'; printf '\xe8\x03\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x00\x01\x67\x42\x00\x0a'; printf '01wb\x0c\x00\x00\x00'; printf '\xe8\x03\x00\x00\x00\x00\x00\x00'
  printf '\x00\x01\x18\x00'; } >"$corpus/stream_types/type6"
{ printf '\x02\x00'; printf '08dc\x34\x00\x00\x00'; head -c 56 /dev/zero
  printf '10dc\x08\x00\x00\x00'; head -c 16 /dev/zero; } >"$corpus/stream_types/type2"
{ printf '\x00\x01'; printf '00dc\x20\x00\x00\x00'; head -c 32 /dev/zero; printf '01wb'; head -c 508 /dev/zero; } \
  >"$corpus/stream_types/type1"
# Router frames: the type byte, then tag, 16-bit length and bytes.
{ printf '\x05'; printf '00dc\x10\x00'; head -c 16 /dev/zero; printf '01wb\x08\x00'; head -c 8 /dev/zero
  printf '99dc\x0c\x00'; head -c 12 /dev/zero; } >"$corpus/frame_router/frames"

# Voice frames: the mode index, then 16-bit lengths and frames (header 0x00,
# 0x01, the length word, then the payload).
{ printf '\x06'; printf '\x1c\x00\x00\x01\x0c\x00'; head -c 24 /dev/urandom; } >"$corpus/voice_decoder/g726"
{ printf '\x00'; printf '\x54\x00\x00\x01\x28\x00'; head -c 80 /dev/urandom; } >"$corpus/voice_decoder/alaw"
{ printf '\x03'; printf '\x2c\x00\x00\x01\x14\x00'; head -c 40 /dev/urandom; } >"$corpus/voice_decoder/ima"

# An 8 x 8 24-bit bitmap (after the size byte).
{ printf '\x10'; printf 'BM\xf6\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x08\x00\x00\x00\x08\x00\x00\x00\x01\x00\x18\x00'; head -c 24 /dev/zero
  head -c 192 /dev/urandom; } >"$corpus/bmp_overlay/bitmap"

# A vehicle record with the state block and a GPS fix (48 bytes), twice.
record() {
  printf '\x0c\x00\x30\x00'; head -c 8 /dev/zero; printf '\x01\x00\x02\x00\x00\x01\x00\x00\x00\x00'
  printf '\xd7\x11\x41\x00\x00\x00\x2d\x1e\x0a\x0f'; printf '\x00\xa3\xe1\x11\x80\xd1\xf0\x08\x00\x00NE'
  head -c 4 /dev/zero
}
{ printf '\x30\x00'; record; printf '\x30\x00'; record; } >"$corpus/gps_records/record"
# The card's index: eight option bytes (channel, kind, direction and whether
# a time is given; the time), then the file.
{ printf '\x00\x00\x00\x00\x00\x00\x00\x00'; cat "$work/card/index0.conf"; } >"$corpus/index_file/any"
{ printf '\xc1\x0a\x00\x01\x00\x00\x00\x00'; cat "$work/card/index0.conf"; } >"$corpus/index_file/timed"

# Key pictures: the choice byte (output size, region standard), the block's
# region flag, part selector, region, two spare bytes, the tag and the
# picture's length, then an MPEG-4 key picture of the smallest width taken.
ffmpeg -v error -f lavfi -i testsrc=size=304x32:rate=25 -frames:v 1 -c:v mpeg4 -q:v 31 -f m4v "$work/key.m4v"
key=$(stat -c %s "$work/key.m4v")
length=$(printf '\\x%02x\\x%02x\\x%02x\\x00' $((key & 255)) $(((key >> 8) & 255)) $(((key >> 16) & 255)))
{ printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00'; printf 00dc; printf "$length"; cat "$work/key.m4v"; } \
  >"$corpus/key_picture/whole"
{ printf '\x10\x01\x05\x01\x08\x00\x02\x00\x00'; printf 01dc; printf "$length"; cat "$work/key.m4v"; } \
  >"$corpus/key_picture/region"

# Conversion sources: the format's index in the target's name table (bit 7:
# chunk-stream output), then the recorder file.
i=0
for pair in 0:stm 1:atm 2:mad 3:car 4:m65 5:sgf 6:card.asf 128:stm; do
  choice=${pair%%:*}
  source=${pair#*:}
  if [[ $source == card.asf ]]; then source=$corpus/asf_reader/card.asf; else source=$corpus/chunk_reader/$source; fi
  { printf "\\x$(printf %02x "$choice")"; cat "$source"; } >"$corpus/avi_sources/seed-$i"
  i=$((i + 1))
done
du -sh "$corpus"
