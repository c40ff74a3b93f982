#!/usr/bin/env bash
# Times sbspacer on terminals against the same run where output costs
# nothing, in interleaved rounds on fresh copies of one generated directory.
#
#   bench/terminal_bench.sh [-r RUNS] [-b BUILD]... slow|tmux [COUNT [FRACTION]]
#
#   slow   on a pseudo-terminal read at 1,920 bytes a second (a serial
#          console, a slow remote session) against one read as fast as it
#          comes, both through bench/slow_terminal.py, which times the
#          program from its start to its end (default 1000 messages, 10 %
#          to pad)
#   tmux   in a tmux pane of 80x25 against the same run with its output to
#          /dev/null, both started alike in a pane of their own and timed
#          by the shell around the program (default 10000 messages,
#          nothing to pad)
#   -r RUNS   rounds (default 11); the two take turns, a different one first
#             each round
#   -b BUILD  a build directory holding sbspacer, may be given more than
#             once (say, a build of main for the figures before a change);
#             default build-bench, built here as bench/compare.sh builds it
#
# Prints, for each build, the median, min and max wall time of each side
# in ms and the ratio of the medians.
set -euo pipefail

runs=11
builds=()
while getopts "r:b:h" option; do
  case $option in
    r) runs=$OPTARG ;;
    b) builds+=("$(cd "$OPTARG" && pwd)") ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
mode=${1:?slow or tmux}
case $mode in
  slow) count=${2:-1000}; fraction=${3:-0.1} ;;
  tmux) count=${2:-10000}; fraction=${3:-0} ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
root=$(pwd)
if [ ${#builds[@]} -eq 0 ]; then
  if [ ! -x build-bench/sbspacer ]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSBSPACER_TESTS=OFF >/dev/null
  fi
  cmake --build build-bench -j 6 --target sbspacer >/dev/null
  builds=("$root/build-bench")
fi

scratch=$(mktemp -d)
tmux_socket="$scratch/tmux-socket"
cleanup() {
  if [ -S "$tmux_socket" ]; then tmux -S "$tmux_socket" kill-server 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
minimum() { sort -n | head -n 1; }
maximum() { sort -n | tail -n 1; }

python3 "$root/bench/generate_mail.py" --count "$count" --seed 1 --pad-fraction "$fraction" \
  --out "$scratch/mail" >/dev/null

# One timed run of `program` on side `side`, in a fresh copy; prints microseconds.
run_once() {
  local program=$1 side=$2
  rm -rf "$scratch/run"
  cp -a "$scratch/mail" "$scratch/run"
  sync
  cd "$scratch/run"
  case $mode:$side in
    slow:fast) python3 "$root/bench/slow_terminal.py" --rate 0 -- "$program" |
      awk '{ printf "%d\n", $1 * 1000000 }' ;;
    slow:slow) python3 "$root/bench/slow_terminal.py" --rate 1920 -- "$program" |
      awk '{ printf "%d\n", $1 * 1000000 }' ;;
    tmux:*)
      local redirect=""
      if [ "$side" = devnull ]; then redirect=">/dev/null"; fi
      rm -f "$scratch/took"
      # A pane of its own for each run, the same for both sides.
      tmux -S "$tmux_socket" -f /dev/null new-session -d -x 80 -y 25 -c "$scratch/run" \
        "bash -c 's=\$EPOCHREALTIME; \"$program\" $redirect; e=\$EPOCHREALTIME;
                  echo \"\$s \$e\" > \"$scratch/took.new\"; mv \"$scratch/took.new\" \"$scratch/took\"'"
      while [ ! -e "$scratch/took" ]; do sleep 0.02; done
      awk '{ printf "%d\n", ($2 - $1) * 1000000 }' "$scratch/took"
      ;;
  esac
  cd "$root"
}

case $mode in
  slow) sides=(fast slow) ;;
  tmux) sides=(devnull pane) ;;
esac
echo "sbspacer on terminals: $mode, $count messages, $fraction to pad, $runs rounds"
echo "machine: $(nproc) CPUs, $(uname -r)"
for build in "${builds[@]}"; do
  for side in "${sides[@]}"; do : >"$scratch/walls-$side"; done
  for round in $(seq "$runs"); do
    if [ $((round % 2)) -eq 0 ]; then turn=("${sides[1]}" "${sides[0]}"); else turn=("${sides[@]}"); fi
    for side in "${turn[@]}"; do
      run_once "$build/sbspacer" "$side" >>"$scratch/walls-$side"
    done
  done
  echo "build $build:"
  for side in "${sides[@]}"; do
    printf '  %-8s median %8.1f ms  min %8.1f  max %8.1f\n' "$side" \
      "$(median <"$scratch/walls-$side" | awk '{ print $1 / 1000 }')" \
      "$(minimum <"$scratch/walls-$side" | awk '{ print $1 / 1000 }')" \
      "$(maximum <"$scratch/walls-$side" | awk '{ print $1 / 1000 }')"
  done
  base=$(median <"$scratch/walls-${sides[0]}")
  other=$(median <"$scratch/walls-${sides[1]}")
  awk -v a="$other" -v b="$base" -v s="${sides[1]}" -v t="${sides[0]}" \
    'BEGIN { printf "  ratio %s / %s: %.2fx\n", s, t, a / b }'
done
