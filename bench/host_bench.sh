#!/bin/bash
# bench/host_bench.sh [BYTES] [PAIRS] [PACE]: tarvo-cli against the least C host
# (bench/c_host.c) on one virtual board behind the line emulator (115200 baud, 1 ms latency).
# The two flash the same image in turn, PAIRS times each (default 64 KiB, 7 pairs, ack pace;
# PACE fixed for the protocol's own), and each run's whole process is timed, its start-up and
# its open included. Prints every pair and the median of the pairs' ratios, tarvo-cli's time
# over the C host's; a run that fails, or leaves the board another image, ends it with
# status 1. Needs a build in build/ with the benchmarks (TARVO_BUILD names another).
set -eu
. "$(dirname "$0")/pairs.sh"
bytes=${1:-65536}
pairs=${2:-7}
pace=${3:-ack}
build=${TARVO_BUILD:-$(dirname "$0")/../build}
dir=$(mktemp -d)
board=""
cleanup() {
  [ -n "$board" ] && kill "$board" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes((i * 7 + 3) % 256 for i in range(int(sys.argv[2]))))' \
  "$dir/fw.bin" "$bytes"
"$build/tarvo-board" --link "$dir/board" --app-interval 0 --baud 115200 --reply-delay 1 \
  --image-out "$dir/received.bin" >"$dir/board.out" &
board=$!
# The board prints its link once it is there.
until [ -s "$dir/board.out" ]; do
  kill -0 "$board" 2>/dev/null || exit 1
  sleep 0.01
done

cli=("$build/tarvo-cli" flash --pace "$pace" --port "$dir/board" "$dir/fw.bin")
host=("$build/bench/c_host" "$dir/board" "$dir/fw.bin")
[ "$pace" = fixed ] && host=("$build/bench/c_host" --fixed "$dir/board" "$dir/fw.bin")

# Seconds the command took, whole; the board must then hold the image.
timed() {
  rm -f "$dir/received.bin"
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>"$dir/run.err" || { cat "$dir/run.err" >&2; exit 1; }
  local end=$EPOCHREALTIME
  cmp -s "$dir/fw.bin" "$dir/received.bin" || { echo "$1: the board did not get the image" >&2; exit 1; }
  echo "$start $end" | awk '{ printf "%.4f", $2 - $1 }'
}

ratios=()
for ((i = 1; i <= pairs; i++)); do
  a=$(timed "${cli[@]}")
  b=$(timed "${host[@]}")
  ratio=$(ratio_of "$a" "$b")
  ratios+=("$ratio")
  echo "pair $i: tarvo-cli $a s, C host $b s, ratio $ratio"
done
median=$(median_of "${ratios[@]}")
echo "$bytes bytes, $pace pace: median ratio $median over $pairs pairs (goal <= 1.01)"
