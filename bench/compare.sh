#!/usr/bin/env bash
# Times sbspacer against its floors and a Perl one-off, in one run, on fresh
# copies of the same generated mail directory.
#
#   bench/compare.sh [-r RUNS] [-R BIG_RUNS] [-f FRACTIONS] [-s SUBJECTS]
#                    [-a ALT_BUILD] [-o RESULTS] [-p] [-c] [COUNT...]
#
#   COUNT        message counts (default: 1000 10000 100000); 0 is an empty
#                directory, the fixed cost of a run
#   -r RUNS      runs of each subject per directory (default 5)
#   -R BIG_RUNS  runs for counts of 100000 and more (default 3)
#   -f FRACTIONS shares of messages needing padding (default "0.1 1.0")
#   -s SUBJECTS  which to time, of: default comspec floor_inprocess
#                floor_spawn floor_grouped floor_unsynced floor_leased
#                floor_watched floor_fastsearch perl (default: all but the
#                last five floors)
#   -a ALT_BUILD another build directory of sbspacer (say, a trial of a
#                change), may be given more than once; the N-th adds the
#                subjects altN_default and altN_comspec
#   -o RESULTS   also append the figures to RESULTS, one tab-separated line
#                per subject and directory: count, fraction, subject, runs,
#                median, min and max wall (us), median cpu (ms), peak KB, ratio
#   -p           each subject's output through a pipe (as sbspacer-areas, cron
#                and systemd take it) instead of into a file, where each of
#                sbspacer's progress lines costs a write to the file system
#   -c           after the timed rounds, one more run of each subject under
#                `strace -f -c`: its system calls in all and per message
#                (per rewrite with -f 1.0), and those that failed
#
# With floor_grouped among the subjects, the table has a column against it
# too ("vs grouped"): the floor of a rewrite in groups, as sbspacer's.
#
# Subjects:
#   default          sbspacer, COMSPEC unset: the interpreter runs in-process
#   comspec          sbspacer, COMSPEC=sbspacer-cmd: one process per rename
#   floor_inprocess  bench/floor.c: list, read, pad, write+fsync, unlink, rename
#   floor_spawn      the same, renaming through rename_static (linked -static)
#   floor_grouped    the same in groups of 64: copies written, each synced,
#                    then the group's deletes and renames
#   floor_unsynced   floor_grouped without the syncs of the copies
#   floor_leased     floor_inprocess with a read lease on each message
#   floor_watched    floor_leased with an inotify watch on the directory
#   floor_fastsearch floor_inprocess finding the first marker as sbspacer
#                    does (memchr on its Y and a compare), not with memmem
#   perl             bench/pad_in_place.pl: pads in place, no sync, no scratch
#
# Each run gets its own fresh copy (cp -a, then sync, so that writing the
# copy back does not bleed into the run); copying is outside the timing.
# Caches cannot be dropped in a container: every subject runs on a warm
# page cache alike. The subjects take turns within each round, starting
# with a different one each round. The wall time is taken around
# /usr/bin/time -v (which gives the peak memory); its own cost is measured
# and printed, and is not subtracted. After the first round the result of
# every subject is compared byte for byte with that of `default`.
set -euo pipefail

runs=5
big_runs=3
fractions="0.1 1.0"
subjects="default comspec floor_inprocess floor_spawn perl"
alt_builds=()
results=""
through_pipe=0
count_calls=0
while getopts "r:R:f:s:a:o:pch" option; do
  case $option in
    r) runs=$OPTARG ;;
    R) big_runs=$OPTARG ;;
    f) fractions=$OPTARG ;;
    s) subjects=$OPTARG ;;
    a) alt_builds+=("$(cd "$OPTARG" && pwd)") ;;
    o) results=$(cd "$(dirname "$OPTARG")" && pwd)/$(basename "$OPTARG") ;;
    p) through_pipe=1 ;;
    c) count_calls=1 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
counts=("$@")
if [ ${#counts[@]} -eq 0 ]; then counts=(1000 10000 100000); fi
explicit_subjects=0
case " $subjects " in *" alt"*) explicit_subjects=1 ;; esac
if [ "$explicit_subjects" -eq 0 ]; then
  for i in "${!alt_builds[@]}"; do subjects="$subjects alt$((i + 1))_default alt$((i + 1))_comspec"; done
fi

cd "$(dirname "$0")/.."
root=$(pwd)
build="build-bench"
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DSBSPACER_TESTS=OFF -DSBSPACER_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target sbspacer sbspacer-cmd floor_inprocess floor_spawn \
  floor_grouped floor_unsynced floor_leased floor_watched floor_fastsearch rename_static >/dev/null

if [ ! -x /usr/bin/time ]; then
  echo "compare.sh: needs /usr/bin/time (Debian package: time)" >&2
  exit 1
fi
if ! command -v perl >/dev/null; then subjects=${subjects/perl/}; fi

sbspacer=$root/$build/sbspacer
interpreter=$root/$build/sbspacer-cmd
floor_inprocess=$root/$build/bench/floor_inprocess
floor_spawn=$root/$build/bench/floor_spawn
floor_grouped=$root/$build/bench/floor_grouped
floor_unsynced=$root/$build/bench/floor_unsynced
floor_leased=$root/$build/bench/floor_leased
floor_watched=$root/$build/bench/floor_watched
floor_fastsearch=$root/$build/bench/floor_fastsearch
rename_static=$root/$build/bench/rename_static
perl_script=$root/bench/pad_in_place.pl
unset COMSPEC

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sbspacer-compare-XXXXXX")
trap 'cd /; rm -rf "$scratch"' EXIT INT TERM

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
start=0
end=0

# Runs one subject in the current directory under /usr/bin/time -v.
run_subject_here() {
  local timing=$scratch/time.txt
  case $1 in
    default) /usr/bin/time -v -o "$timing" "$sbspacer" ;;
    comspec) COMSPEC=$interpreter /usr/bin/time -v -o "$timing" "$sbspacer" ;;
    floor_inprocess) /usr/bin/time -v -o "$timing" "$floor_inprocess" ;;
    floor_spawn) /usr/bin/time -v -o "$timing" "$floor_spawn" "$rename_static" ;;
    floor_grouped) /usr/bin/time -v -o "$timing" "$floor_grouped" ;;
    floor_unsynced) /usr/bin/time -v -o "$timing" "$floor_unsynced" ;;
    floor_leased) /usr/bin/time -v -o "$timing" "$floor_leased" ;;
    floor_watched) /usr/bin/time -v -o "$timing" "$floor_watched" ;;
    floor_fastsearch) /usr/bin/time -v -o "$timing" "$floor_fastsearch" ;;
    perl) /usr/bin/time -v -o "$timing" perl "$perl_script" ;;
    alt*_default | alt*_comspec)
      local number=${1#alt} alt
      number=${number%%_*}
      alt=${alt_builds[$((number - 1))]:?no build for $1 (give it with -a)}
      if [ "${1#*_}" = comspec ]; then
        COMSPEC=$alt/sbspacer-cmd /usr/bin/time -v -o "$timing" "$alt/sbspacer"
      else
        /usr/bin/time -v -o "$timing" "$alt/sbspacer"
      fi ;;
    *) echo "compare.sh: unknown subject $1" >&2; return 2 ;;
  esac
}

# Its output into a file, or through a pipe whose reader keeps only its end (-p).
run_subject() {
  local out=$scratch/output.txt
  if [ "$through_pipe" -eq 1 ]; then
    run_subject_here "$1" 2>&1 | tail -c 65536 >"$out"
  else
    run_subject_here "$1" >"$out" 2>&1
  fi
}

# The wrapper's own cost: /usr/bin/time -v around a program that does nothing.
: >"$scratch/overhead"
for _ in $(seq 21); do
  now_us start
  /usr/bin/time -v -o "$scratch/time.txt" "$rename_static" >/dev/null 2>&1 || true
  now_us end
  echo $((end - start)) >>"$scratch/overhead"
done
overhead=$(median <"$scratch/overhead")

echo "sbspacer: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')" \
  "$(git -C "$root" status --porcelain -- src 2>/dev/null | grep -q . && echo '(src with local changes)')"
echo "machine: $(nproc) CPUs, $(uname -r); scratch file system: $(df -PT "$scratch" | awk 'NR == 2 { print $2 }')"
echo "wrapper overhead (/usr/bin/time -v around a static no-op): $((overhead / 1000)).$(((overhead % 1000) / 100)) ms per run, included below"

for count in "${counts[@]}"; do
  n=$runs
  if [ "$count" -ge 100000 ]; then n=$big_runs; fi
  for fraction in $fractions; do
    rm -rf "$scratch/mail" "$scratch/result-"*
    python3 "$root/bench/generate_mail.py" --count "$count" --seed 1 --pad-fraction "$fraction" \
      --out "$scratch/mail"
    read -r -a order <<<"$subjects"
    for subject in "${order[@]}"; do
      : >"$scratch/walls-$subject"
      : >"$scratch/rss-$subject"
      : >"$scratch/cpu-$subject"
    done
    for round in $(seq "$n"); do
      # A different subject leads each round.
      shift_by=$(((round - 1) % ${#order[@]}))
      turn=("${order[@]:shift_by}" "${order[@]:0:shift_by}")
      for subject in "${turn[@]}"; do
        rm -rf "$scratch/run"
        cp -a "$scratch/mail" "$scratch/run"
        sync
        cd "$scratch/run"
        status=0
        now_us start
        run_subject "$subject" || status=$?
        now_us end
        cd "$root"
        if [ "$status" -ne 0 ]; then
          echo "$subject ended with status $status on $count messages; its output ends:" >&2
          tail -n 5 "$scratch/output.txt" >&2
          exit 1
        fi
        echo $((end - start)) >>"$scratch/walls-$subject"
        sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt" \
          >>"$scratch/rss-$subject"
        # User and system time of the subject and what it waited for, in ms.
        awk -F': ' '/User time|System time/ { t += $2 } END { printf "%d\n", t * 1000 + 0.5 }' \
          "$scratch/time.txt" >>"$scratch/cpu-$subject"
        if [ "$round" -eq 1 ]; then
          if [ "$subject" = default ]; then
            # An empty directory's log has no such line.
            { grep -a 'Processed' "$scratch/run/sbspacer.log" || true; } | tr -d '\r' |
              sed 's/^ */  /' >"$scratch/summary"
          fi
          mv "$scratch/run" "$scratch/result-$subject"
        fi
      done
      if [ "$round" -eq 1 ] && [ -d "$scratch/result-default" ]; then
        for subject in "${order[@]}"; do
          [ "$subject" = default ] && continue
          if ! diff -r -q -x sbspacer.log "$scratch/result-default" "$scratch/result-$subject" \
            >"$scratch/diff.txt"; then
            echo "$subject left other bytes than default on $count messages:" >&2
            head -n 5 "$scratch/diff.txt" >&2
            exit 1
          fi
        done
        rm -rf "$scratch/result-"*
      fi
    done

    echo
    echo "== $count messages, $fraction needing padding, $n runs each (median; min-max)"
    [ -f "$scratch/summary" ] && cat "$scratch/summary" && rm -f "$scratch/summary"
    printf '%-16s %10s %19s %11s %9s %10s %9s %11s\n' subject "wall ms" "min-max ms" \
      "us/message" "cpu ms" "peak KB" "vs floor" "vs grouped"
    for subject in "${order[@]}"; do median <"$scratch/walls-$subject" >"$scratch/median-$subject"; done
    for subject in "${order[@]}"; do
      wall=$(cat "$scratch/median-$subject")
      low=$(sort -n "$scratch/walls-$subject" | head -n 1)
      high=$(sort -n "$scratch/walls-$subject" | tail -n 1)
      rss=$(sort -n "$scratch/rss-$subject" | tail -n 1)
      cpu=$(median <"$scratch/cpu-$subject")
      case $subject in
        comspec | alt*_comspec | floor_spawn) floor=floor_spawn ;;
        *) floor=floor_inprocess ;;
      esac
      # floor_spawn is set against floor_inprocess: what the process starts cost.
      [ "$subject" = floor_spawn ] && floor=floor_inprocess
      ratio="-"
      if [ -f "$scratch/median-$floor" ] && [ "$subject" != floor_inprocess ]; then
        ratio=$(awk -v a="$wall" -v b="$(cat "$scratch/median-$floor")" 'BEGIN { printf "%.2f", a / b }')
      fi
      grouped="-"
      if [ -f "$scratch/median-floor_grouped" ] && [ "$subject" != floor_grouped ]; then
        grouped=$(awk -v a="$wall" -v b="$(cat "$scratch/median-floor_grouped")" \
          'BEGIN { printf "%.2f", a / b }')
      fi
      awk -v s="$subject" -v w="$wall" -v lo="$low" -v hi="$high" -v n="$count" -v c="$cpu" \
        -v r="$rss" -v q="$ratio" -v g="$grouped" 'BEGIN {
          per = n > 0 ? sprintf("%.1f", w / n) : "-"
          printf "%-16s %10.1f %9.1f-%9.1f %11s %9d %10s %9s %11s\n", s, w / 1000, lo / 1000,
            hi / 1000, per, c, r, q, g }'
      if [ -n "$results" ]; then
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$count" "$fraction" "$subject" "$n" \
          "$wall" "$low" "$high" "$cpu" "$rss" "$ratio" >>"$results"
      fi
    done
    echo "(vs floor: default, perl and altN_default against floor_inprocess; comspec and"
    echo " altN_comspec against floor_spawn; floor_spawn against floor_inprocess)"

    if [ "$count_calls" -eq 1 ]; then
      echo
      echo "system calls (strace -f -c, one more run each on a fresh copy)"
      printf '%-16s %10s %12s %8s\n' subject calls "per message" failed
      for subject in "${order[@]}"; do
        rm -rf "$scratch/run"
        cp -a "$scratch/mail" "$scratch/run"
        sync
        cd "$scratch/run"
        through_pipe=$through_pipe strace -f -c -o "$scratch/calls.txt" \
          bash -c "$(declare -f run_subject_here run_subject); $(declare -p scratch through_pipe \
            sbspacer interpreter floor_inprocess floor_spawn floor_grouped floor_unsynced \
            floor_leased floor_watched floor_fastsearch rename_static perl_script alt_builds); \
            run_subject $subject" || true
        cd "$root"
        # The wrapper's own calls (bash, /usr/bin/time) are left in: a few hundred.
        awk -v s="$subject" -v n="$count" '$NF == "total" {
            calls = $(NF - 2); failed = $(NF - 1)
            if (NF == 5) { calls = $(NF - 1); failed = 0 }
            per = n > 0 ? sprintf("%.1f", calls / n) : "-"
            printf "%-16s %10d %12s %8d\n", s, calls, per, failed }' "$scratch/calls.txt"
      done
    fi
  done
done
