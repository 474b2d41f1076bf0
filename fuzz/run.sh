#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan+UBSan; in BUILD_DIR, default
# build-fuzz/) and runs one of them, or each in turn with "all", for SECONDS.
#   fuzz/run.sh TARGET|all SECONDS [libFuzzer options...]
# The committed seeds in fuzz/corpus/TARGET/ start a working corpus in
# BUILD_DIR/corpus/TARGET/, which keeps what the runs find (so long runs go on
# from there); crashes land in BUILD_DIR/crashes/. A target that finds a fault
# ends the script with a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-$(nproc)}
if (($# < 2)); then
  echo "usage: $0 TARGET|all SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLBEX_FUZZ=ON \
  -DTOLBEX_TESTS=OFF -DTOLBEX_BENCH=OFF >/dev/null
if [[ $target == all ]]; then
  targets=$(cd "$root/fuzz/corpus" && ls)
else
  targets=$target
fi
for t in $targets; do
  cmake --build "$build" -j "$jobs" --target "${t}_fuzzer" >/dev/null
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/crashes"
for t in $targets; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  log=$build/$t.log
  echo "== $t: $seconds s"
  if ! "$build/bin/${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
      -artifact_prefix="$build/crashes/$t-" "$@" "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$t found a fault: $build/crashes/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
done
