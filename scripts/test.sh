#!/bin/sh
# Builds the project and runs every test, or with --quick only those
# labelled quick (the slow ones, which take seconds each, left out).
# Usage: scripts/test.sh [--quick] [BUILD_DIR] [CMAKE_ARGS...]
set -eu
cd "$(dirname "$0")/.."
labels=
if [ "${1:-}" = --quick ]; then
  labels="-L ^quick$"
  shift
fi
build=${1:-build}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSBSPACER_WERROR=ON -DSBSPACER_TESTS=ON "$@"
cmake --build "$build" -j "$jobs"
status=0
# $labels unquoted: nothing, or the option and its pattern.
ctest --test-dir "$build" --output-on-failure -j "$jobs" $labels || status=$?
# ctest names the tests that skipped; what each one needs is in its own
# output, the line after GoogleTest's "Skipped".
skipped=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = "" }
  /: Skipped$/ { if ((getline line) > 0) reason = line }
  /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ && $4 == name {
    print "  " name ": " (reason == "" ? "no reason given" : reason)
  }' "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true)
if [ -n "$skipped" ]; then
  echo "Skipped, with what they need:"
  echo "$skipped"
fi
exit "$status"
