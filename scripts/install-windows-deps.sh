#!/usr/bin/env bash
# Installs what the 32-bit Windows build and its tests need: the mingw-w64
# cross compiler (posix thread model), Wine for 32-bit programs, and the source
# packages of FFmpeg and x264 (see build-windows.sh). Idempotent; run as root.
set -euo pipefail

# Wine runs 32-bit programs with the i386 libraries.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
# Source packages come from the suites the binaries come from.
src_list=/etc/apt/sources.list.d/tolbex-deb-src.sources
if [[ ! -f $src_list ]]; then
  sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' >"$src_list"
  need_update=1
fi

packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386 dpkg-dev nasm cmake ninja-build googletest
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || [[ -n ${need_update:-} ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update
  if ((${#missing[@]})); then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
  fi
fi
