#!/usr/bin/env bash
# Times sbspacer on messages named with letters (maaaaab.msg ...) against
# the same messages named with numbers (1.msg ...), interleaved, each run on
# a fresh copy, COMSPEC unset.
#
#   bench/names_bench.sh [-r RUNS] [-f FRACTION] [-b BUILD] [COUNT...]
#
#   COUNT       message counts (default: 1000 10000)
#   -r RUNS     runs of each naming per count (default 5)
#   -f FRACTION share of messages needing padding (default 0.1)
#   -b BUILD    time the sbspacer of this build directory (say, an earlier
#               commit's) instead of building build-bench
#
# Prints, per count and naming, the median wall time and microseconds per
# message, and the ratio letters / numbers.
set -euo pipefail

runs=5
fraction=0.1
other_build=""
while getopts "r:f:b:h" option; do
  case $option in
    r) runs=$OPTARG ;;
    f) fraction=$OPTARG ;;
    b) other_build=$(cd "$OPTARG" && pwd) ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
counts=("$@")
if [ ${#counts[@]} -eq 0 ]; then counts=(1000 10000); fi

cd "$(dirname "$0")/.."
root=$(pwd)
build="build-bench"
if [ -n "$other_build" ]; then
  sbspacer=$other_build/sbspacer
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DSBSPACER_TESTS=OFF -DSBSPACER_BENCH=ON >/dev/null
  fi
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target sbspacer sbspacer-cmd >/dev/null
  sbspacer=$root/$build/sbspacer
fi
unset COMSPEC

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sbspacer-names-XXXXXX")
trap 'cd /; rm -rf "$scratch"' EXIT INT TERM

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
start=0
end=0

echo "sbspacer: ${other_build:-$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')}; $fraction to pad"
for count in "${counts[@]}"; do
  for names in numbers letters; do
    rm -rf "${scratch:?}/$names"
    python3 bench/generate_mail.py --count "$count" --seed 1 --pad-fraction "$fraction" \
      --names "$names" --out "$scratch/$names"
    : >"$scratch/walls-$names"
  done
  for round in $(seq "$runs"); do
    # A different naming leads each round.
    order="numbers letters"
    if [ $((round % 2)) -eq 0 ]; then order="letters numbers"; fi
    for names in $order; do
      rm -rf "$scratch/run"
      cp -a "$scratch/$names" "$scratch/run"
      sync
      cd "$scratch/run"
      now_us start
      "$sbspacer" >"$scratch/output.txt" 2>&1 || { echo "sbspacer failed on $names" >&2; tail -n 3 "$scratch/output.txt" >&2; exit 1; }
      now_us end
      cd "$root"
      echo $((end - start)) >>"$scratch/walls-$names"
    done
  done
  numbers=$(median <"$scratch/walls-numbers")
  letters=$(median <"$scratch/walls-letters")
  awk -v n="$count" -v a="$numbers" -v b="$letters" -v r="$runs" 'BEGIN {
    printf "%d messages, %d runs: numbers %.1f ms (%.1f us/message), letters %.1f ms (%.1f us/message), letters/numbers %.2f\n",
      n, r, a / 1000, a / n, b / 1000, b / n, b / a }'
done
