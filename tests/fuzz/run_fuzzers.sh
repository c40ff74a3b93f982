#!/bin/sh
# Builds every fuzzer (tests/fuzz/NAME_fuzzer.cpp) with clang and runs each
# for a bounded time on a scratch copy of its corpus (corpus/NAME), so the
# corpus in the repository stays as it is. Crash inputs go to build-fuzz/artifacts/.
# Usage: tests/fuzz/run_fuzzers.sh [SECONDS_PER_FUZZER]   (default 60)
set -eu
seconds=${1:-60}
cd "$(dirname "$0")/../.."
root=$(pwd)
build=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSBSPACER_FUZZ=ON \
  -DSBSPACER_TESTS=OFF >/dev/null
mkdir -p "$build/artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sbspacer-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

status=0
for source in tests/fuzz/*_fuzzer.cpp; do
  fuzzer=$(basename "$source" .cpp)
  name=${fuzzer%_fuzzer}
  cmake --build "$build" -j "$jobs" --target "$fuzzer" >/dev/null
  mkdir -p "$scratch/$name"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -R "tests/fuzz/corpus/$name/." "$scratch/$name/"; fi
  dict=""
  if [ -f "tests/fuzz/$name.dict" ]; then dict="-dict=$root/tests/fuzz/$name.dict"; fi
  echo "--- $fuzzer for $seconds s"
  log="$scratch/$name.log"
  # shellcheck disable=SC2086  # $dict is empty or one word
  if "$build/tests/fuzz/$fuzzer" -max_total_time="$seconds" -max_len=40000 \
      -artifact_prefix="$root/$build/artifacts/$name-" $dict "$scratch/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log")
    echo "$fuzzer: ${runs:-?} executions, no failure"
  else
    tail -n 40 "$log"
    echo "$fuzzer: FAILED; the input is in $build/artifacts/"
    status=1
  fi
done
exit $status
