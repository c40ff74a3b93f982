# Sourced by the bash benchmark scripts: the clock and the median they share.

# Microseconds since the epoch into the variable named, without a subshell:
# a fork would be timed too.
now_us() { printf -v "$1" %s "${EPOCHREALTIME//[!0-9]/}"; }

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
