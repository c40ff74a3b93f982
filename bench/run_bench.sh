#!/bin/sh
# Times whole sbspacer runs on a generated mail directory: 5 runs, each on a
# fresh copy, with COMSPEC unset so the bundled interpreter is used. Prints
# the median wall time, microseconds per message and the peak memory.
# Usage: bench/run_bench.sh [MESSAGE_COUNT]   (default 10000)
set -eu
count=${1:-10000}
runs=5
cd "$(dirname "$0")/.."
root=$(pwd)
build="build-bench"
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DSBSPACER_TESTS=OFF -DSBSPACER_BENCH=ON >/dev/null
fi
# Incremental, so a build that is up to date costs nothing.
cmake --build "$build" -j "$jobs" --target sbspacer sbspacer-cmd >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sbspacer-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
python3 bench/generate_mail.py --count "$count" --seed 1 --pad-fraction 0.5 --out "$scratch/mail"

timer=""
if [ -x /usr/bin/time ]; then
  timer=/usr/bin/time
else
  echo "/usr/bin/time is missing (Debian package: time): peak memory not measured"
fi

run=1
: >"$scratch/walls"
: >"$scratch/rss"
while [ "$run" -le "$runs" ]; do
  rm -rf "$scratch/run"
  cp -R "$scratch/mail" "$scratch/run"
  start=$(date +%s%N)
  if [ -n "$timer" ]; then
    (cd "$scratch/run" && env -u COMSPEC "$timer" -v -o "$scratch/time.txt" \
      "$root/$build/sbspacer" >"$scratch/output.txt" 2>&1) && status=0 || status=$?
  else
    (cd "$scratch/run" && env -u COMSPEC "$root/$build/sbspacer" >"$scratch/output.txt" 2>&1) &&
      status=0 || status=$?
  fi
  end=$(date +%s%N)
  if [ "$status" -ne 0 ]; then
    echo "run $run: sbspacer ended with status $status; its output ends:"
    tail -n 5 "$scratch/output.txt"
    exit 1
  fi
  echo $(((end - start) / 1000)) >>"$scratch/walls"
  if [ -n "$timer" ]; then
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt" >>"$scratch/rss"
  fi
  run=$((run + 1))
done

median=$(sort -n "$scratch/walls" | sed -n "$(((runs + 1) / 2))p")
echo "messages: $count, runs: $runs (each on a fresh copy)"
echo "wall times (ms): $(sort -n "$scratch/walls" | awk '{ printf "%.1f ", $1 / 1000 }')"
awk -v us="$median" -v n="$count" \
  'BEGIN { printf "median wall time: %.1f ms, %.1f us per message\n", us / 1000, us / n }'
if [ -n "$timer" ]; then echo "peak memory: $(sort -n "$scratch/rss" | tail -n 1) KB (maximum resident set size)"; fi
echo "run log summary: $(grep -a 'Processed' "$scratch/run/sbspacer.log" | tail -n 1 | tr -d '\r' | sed 's/^ *//')"
