#!/bin/sh
# Builds the project and runs every test. Usage: scripts/test.sh [BUILD_DIR] [CMAKE_ARGS...]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSBSPACER_WERROR=ON -DSBSPACER_TESTS=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
