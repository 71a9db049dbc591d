#!/bin/sh
# bench/station_bench.sh BOARDS [BYTES]: a flashing station at ack pace through the virtual
# board's line emulator (115200 baud, a board that answers 1 ms after a packet is in), with
# BOARDS boards plugged in at seeded random times within one second. Prints the longest time
# of a board from its port's appearance to its outcome, as the station's report has it. Run it
# in turn with a run of one board to get the ratio (see README.md, Benchmarks).
# Needs a build in build/ (TARVO_BUILD names another).
set -eu
boards=${1:?usage: station_bench.sh BOARDS [BYTES]}
bytes=${2:-16384}
build=${TARVO_BUILD:-$(dirname "$0")/../build}
dir=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The same image every run: its bytes step through every value.
python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes((i * 7 + 3) % 256 for i in range(int(sys.argv[2]))))' \
  "$dir/fw.bin" "$bytes"
"$build/tarvo-cli" flash --watch --pace ack --port-glob "$dir/board*" --count "$boards" \
  --expect 'image {size} bytes, crc32 {crc32}' --report "$dir/line.jsonl" "$dir/fw.bin" \
  >/dev/null 2>"$dir/station.err" &
station=$!
# The report is made once the station watches.
while [ ! -e "$dir/line.jsonl" ]; do
  kill -0 "$station" 2>/dev/null || { cat "$dir/station.err" >&2; exit 1; }
  sleep 0.01
done
# Seeded times within the first second; one board alone appears at once.
times=$(awk -v n="$boards" 'BEGIN { srand(26); for (i = 0; i < n; i++) print (n == 1 ? 0 : int(rand() * 1000)) }')
i=0
for at in $times; do
  i=$((i + 1))
  "$build/tarvo-board" --link "$dir/board$i" --app-interval 0 --baud 115200 --reply-delay 1 \
    --schedule "$at" >/dev/null &
  pids="$pids $!"
done
status=0
wait "$station" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$dir/station.err" >&2
  exit "$status"
fi
python3 -c '
import json, sys
seconds = [json.loads(l)["seconds"] for l in open(sys.argv[1])]
assert len(seconds) == int(sys.argv[2]), seconds
print("%d boards, longest from appearance to outcome: %.3f s" % (len(seconds), max(seconds)))
' "$dir/line.jsonl" "$boards"
