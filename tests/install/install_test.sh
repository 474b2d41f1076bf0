#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR SCRATCH
set -euo pipefail
build=$1 source=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"
for f in lib/libtolbex.so lib/libasf.so lib/libqvavcodec.so lib/libZoraRez.so include/tolbex.h include/tolbex_host.h \
         lib/pkgconfig/tolbex.pc lib/cmake/tolbex/tolbexConfig.cmake bin/tolbex_player; do
  [[ -e $prefix/$f ]] || { echo "not installed: $f"; exit 1; }
done

"$build/bin/tolbex_samplecard" --seconds 2 --files 1 --size 176x144 "$scratch/card" > /dev/null
recording=$(find "$scratch/card" -name 'F*.asf' | sort | head -1)

# A C host through pkg-config; it runs from the installed tree alone.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc -std=c99 -Wall -Werror -o "$scratch/host" "$source/host.c" $(pkg-config --cflags --libs tolbex)
LD_LIBRARY_PATH= "$scratch/host" "$recording"
if ldd "$scratch/host" | grep -q "$build/lib/"; then
  echo "the host loads libraries from the build tree"
  exit 1
fi

# A CMake project through find_package.
mkdir -p "$scratch/project"
cat > "$scratch/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(tolbex 1 REQUIRED)
add_executable(host $source/host.c)
target_link_libraries(host PRIVATE tolbex::tolbex)
CMAKE
cmake -S "$scratch/project" -B "$scratch/project/build" -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/project.log"
cmake --build "$scratch/project/build" >> "$scratch/project.log"
"$scratch/project/build/host" "$recording"
