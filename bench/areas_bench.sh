#!/bin/bash
# Times sbspacer-areas over many areas at several --jobs values: after a
# toss, 24 areas (AREAS) of 300 messages (MESSAGES) each, one in ten to pad.
# Every run works on a fresh copy; the median of RUNS runs is printed for
# each value. The copies are made under TMPDIR: point it at the file system
# to measure (a loop-mounted ext4, say).
# Usage: bench/areas_bench.sh [JOBS...]   (default: 1 2 4 8 12 15; "default": no --jobs)
set -eu
areas=${AREAS:-24}
messages=${MESSAGES:-300}
runs=${RUNS:-5}
[ $# -gt 0 ] || set -- 1 2 4 8 12 15
cd "$(dirname "$0")/.."
root=$(pwd)
. bench/timing.sh
build="build-bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DSBSPACER_TESTS=OFF -DSBSPACER_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target sbspacer sbspacer-cmd sbspacer-areas >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sbspacer-areas-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
dirs=()
for i in $(seq 1 "$areas"); do
  python3 bench/generate_mail.py --count "$messages" --seed "$i" --pad-fraction 0.1 \
    --out "$scratch/mail/area$i"
  dirs+=("area$i")
done
echo "$areas areas of $messages messages, one in ten to pad; $runs runs each, fresh copies"
echo "file system of the copies: $(df -T "$scratch" | awk 'NR == 2 { print $2 " on " $1 }')"
for jobs in "$@"; do
  : >"$scratch/walls"
  for run in $(seq 1 "$runs"); do
    rm -rf "$scratch/run"
    cp -R "$scratch/mail" "$scratch/run"
    sync
    now_us start
    jobs_option=(--jobs "$jobs")
    [ "$jobs" != default ] || jobs_option=()
    (cd "$scratch/run" && env -u COMSPEC "$root/$build/sbspacer-areas" "${jobs_option[@]}" "${dirs[@]}")
    now_us end
    echo $((end - start)) >>"$scratch/walls"
  done
  printf 'jobs %7s: median %6.1f ms   (runs: %s)\n' "$jobs" \
    "$(median <"$scratch/walls" | awk '{ print $1 / 1000 }')" \
    "$(sort -n "$scratch/walls" | awk '{ printf "%.0f ", $1 / 1000 }')"
done
