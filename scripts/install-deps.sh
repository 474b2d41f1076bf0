#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
# Idempotent; run as root.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries the code and the companion libraries use
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
  libjpeg62-turbo-dev libx11-dev libxext-dev libxv-dev libasound2-dev
  # X servers for the tests and benchmarks that draw into real windows: Xvfb;
  # Xorg with the dummy driver, whose screen changes size through RandR
  # (libxrandr-dev for the test that changes it); Xephyr with glamor, which
  # has XVideo ports, drawing through Xvfb's GLX in software (Mesa)
  xvfb xserver-xorg-core xserver-xorg-video-dummy libxrandr-dev xserver-xephyr libgl1-mesa-dri
  # the text font and its rasteriser
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # oracles the tests compare against
  ffmpeg libmpg123-dev libspandsp-dev libjpeg-turbo-progs
  # time zones the time helpers are tested in
  tzdata
  # the thread-sanitizer and fuzzing builds (clang with its sanitizer runtimes)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
fi
