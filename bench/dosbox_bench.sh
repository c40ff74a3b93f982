#!/bin/bash
# Times whole runs with DOSBox's shell as COMSPEC (it starts DOSBox for the
# listing and for every REN) beside the built-in interpreter, on generated
# areas whose every message is to pad. Rounds alternate the two, each run on
# a fresh copy; prints every wall time and the medians.
# Usage: bench/dosbox_bench.sh [COUNT:ROUNDS ...]   (default 20:5 200:3)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
source bench/timing.sh
build="build-bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DSBSPACER_TESTS=OFF -DSBSPACER_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target sbspacer >/dev/null
dosbox_comspec="$root/tests/support/dosbox_comspec.sh"
command -v dosbox >/dev/null || { echo "dosbox is not installed (Debian package: dosbox)"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sbspacer-dosbox-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

# One run on a fresh copy of the area; its wall time in ms into walls.NAME.
timed_run() {  # NAME COMSPEC-or-empty
  rm -rf "$scratch/run"
  cp -R "$scratch/mail" "$scratch/run"
  local start end status=0
  now_us start
  (cd "$scratch/run" && if [ -n "$2" ]; then COMSPEC="$2" "$root/$build/sbspacer"; else
    env -u COMSPEC "$root/$build/sbspacer"; fi) >"$scratch/output.txt" 2>&1 || status=$?
  now_us end
  if [ "$status" -ne 0 ]; then
    echo "$1: sbspacer ended with status $status; its output ends:"
    tail -n 3 "$scratch/output.txt"
    exit 1
  fi
  echo $(((end - start) / 1000)) >>"$scratch/walls.$1"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in "${@:-20:5 200:3}"; do
  for one in $size; do
    count=${one%%:*}
    rounds=${one##*:}
    rm -rf "$scratch/mail" "$scratch"/walls.*
    python3 bench/generate_mail.py --count "$count" --seed 1 --pad-fraction 1.0 \
      --out "$scratch/mail"
    for _ in $(seq "$rounds"); do
      timed_run built-in ""
      timed_run dosbox "$dosbox_comspec"
    done
    for name in built-in dosbox; do
      echo "$count messages, $name: $(tr '\n' ' ' <"$scratch/walls.$name")ms," \
        "median $(median <"$scratch/walls.$name") ms"
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
