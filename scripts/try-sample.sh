#!/bin/sh
# Builds sbspacer, runs it on a copy of the sample mail directory and shows
# what changed: the SEEN-BY block of each message before and after (a "|"
# marks the end of each line, so the added space shows) and the run log.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-sample -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSBSPACER_TESTS=OFF >/dev/null
cmake --build build-sample -j "$jobs" >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sbspacer-sample-XXXXXX")
cp samples/mail/*.msg "$scratch"

block() {  # the block lines of a stored message, one per output line
  tr '\r' '\n' < "$1" | tr -d '\000' | tr '\001' '^' | grep -a -e 'SEEN-BY: ' -e '^^PATH: ' |
    sed 's/$/|/'
}

for f in "$scratch"/*.msg; do block "$f" > "$f.before"; done
echo "--- sbspacer in $scratch"
(cd "$scratch" && "$root/build-sample/sbspacer")
for f in "$scratch"/*.msg; do
  echo "--- $(basename "$f"): SEEN-BY block before and after"
  block "$f" > "$f.after"
  diff "$f.before" "$f.after" || true
  cmp -s "$f.before" "$f.after" && echo "(unchanged)"
  rm -f "$f.before" "$f.after"
done
echo "--- sbspacer.log"
tr -d '\r' < "$scratch/sbspacer.log"
echo "--- the padded copy is left in $scratch (remove it with: rm -r '$scratch')"
