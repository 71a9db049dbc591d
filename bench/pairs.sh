# Sourced by the benchmark scripts that time pairs of runs.
# The median of the numbers given, one figure for a run of pairs that a loaded machine's
# outliers do not move.
median_of() {
  printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 } END { print (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2) }'
}
# The first time over the second, as the pairs' lines show it.
ratio_of() {
  echo "$1 $2" | awk '{ printf "%.4f", $1 / $2 }'
}
