#!/usr/bin/env bash
# Builds x264 (static), FFmpeg (shared DLLs, static runtime) and libjpeg-turbo
# (static, for the snapshots) for 32-bit Windows from Debian's source packages
# of the release the Linux build uses, into PREFIX. A finished build leaves PREFIX/.done with its settings, so a
# second run with the same settings does nothing.
#
# FFmpeg carries only what the companion libraries and the sample card need:
# the H.264 and MPEG-4 Part 2 decoders and parsers, and the x264, MPEG-4 and
# MP2 encoders of the sample card and the test fixtures (the recorder files
# carry MP2 sound).
set -euo pipefail
prefix=${1:?usage: build-windows-ffmpeg.sh PREFIX WORKDIR}
work=${2:?usage: build-windows-ffmpeg.sh PREFIX WORKDIR}
jobs=${JOBS:-$(nproc)}
host=i686-w64-mingw32
toolchain=$(cd "$(dirname "$0")/../cmake" && pwd)/mingw-i686.cmake
# x264 takes the alignment flags of the rest of the build; FFmpeg aligns the
# stack of its own SIMD code (and its inline assembly needs every register).
x264_cflags="-O2 -msse2 -mstackrealign"

ffmpeg_options=(
  --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect
  --disable-avdevice --disable-avformat --disable-avfilter --disable-postproc --disable-swresample --disable-swscale
  --disable-debug
  --enable-decoder=h264,mpeg4 --enable-parser=h264,mpeg4video
  --enable-encoder=libx264,mpeg4,mp2 --enable-gpl --enable-libx264
  --enable-w32threads --enable-shared --disable-static
)
settings="x264 $x264_cflags ffmpeg ${ffmpeg_options[*]} libjpeg-turbo static"
if [[ -f $prefix/.done && $(cat "$prefix/.done") == "$settings" ]]; then
  exit 0
fi

rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
cd "$work"
apt-get source --only-source ffmpeg x264 libjpeg-turbo >apt-source.log 2>&1 || { cat apt-source.log >&2; exit 1; }

(
  cd x264-*/
  ./configure --host=$host --cross-prefix=$host- --prefix="$prefix" --enable-static --disable-cli \
    --disable-opencl --bit-depth=8 --chroma-format=420 --extra-cflags="$x264_cflags" >configure.log
  make -j"$jobs" >make.log
  make install-lib-static >/dev/null
)

(
  cd ffmpeg-*/
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" ./configure --prefix="$prefix" --arch=x86 --target-os=mingw32 \
    --cross-prefix=$host- --pkg-config=pkg-config --extra-ldflags=-static \
    "${ffmpeg_options[@]}" >configure.log
  make -j"$jobs" >make.log
  make install >/dev/null
)
(
  cd libjpeg-turbo-*/
  cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >configure.log
  cmake --build build -j "$jobs" >make.log
  cmake --install build >/dev/null
)
echo "$settings" >"$prefix/.done"
