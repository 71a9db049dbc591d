#!/bin/bash
# bench/net_bench.sh [BYTES] [PAIRS] [FIXED_BYTES]: tarvo-cli flashing one virtual board behind
# the line emulator (115200 baud, 1 ms latency) through ser2net's telnet(RFC 2217) accepter on
# 127.0.0.1 (with `chardelay: false`), against the same flash on the board's own
# pseudo-terminal. The two take turns, PAIRS times each (default 64 KiB, 7 pairs, ack pace),
# each pair in the other order from the last, each run's whole process timed, its start,
# connection and open included. Then one flash of FIXED_BYTES (default 16 KiB; 0 leaves it out)
# at the fixed pace each way to a second board whose reads are timed as it makes them
# (strace), so that the pauses are measured where a device's would be: at the board. Prints
# every pair, the median of the pairs' ratios (network over pseudo-terminal) and the pauses; a
# run that fails, or leaves the board another image, ends it with status 1. Needs ser2net,
# strace and a build in build/ with the tests (their modem-line stand-in, since ser2net on a
# pseudo-terminal never confirms RFC 2217's line controls) and the benchmarks (TARVO_BUILD
# names another build). TARVO_CHARDELAY=true runs ser2net with its character delay, as it is by
# default.
set -eu
. "$(dirname "$0")/pairs.sh"
bytes=${1:-65536}
pairs=${2:-7}
fixedBytes=${3:-16384}
build=${TARVO_BUILD:-$(dirname "$0")/../build}
ser2net=${TARVO_SER2NET:-/usr/sbin/ser2net}
chardelay=${TARVO_CHARDELAY:-false}
shim="$build/tests/libtarvo_modem_shim.so"
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Whether something listens at the loopback port, without a connection that would take the
# server's device.
listening() {
  grep -q "$(printf '0100007F:%04X [0-9A-F:]* 0A' "$1")" /proc/net/tcp
}

# A board on $dir/$1, writing what it receives to $dir/$1.bin; the rest of the arguments go
# before it (a tracer).
start_board() {
  local name=$1
  shift
  "$@" "$build/tarvo-board" --link "$dir/$name" --app-interval 0 --baud 115200 --reply-delay 1 \
    --image-out "$dir/$name.bin" >"$dir/$name.out" 2>&1 &
  pids+=($!)
  until [ -e "$dir/$name" ]; do
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$dir/$name.out" >&2; exit 1; }
    sleep 0.01
  done
}

python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes((i * 7 + 3) % 256 for i in range(int(sys.argv[2]))))' \
  "$dir/fw.bin" "$bytes"
python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes((i * 5 + 1) % 256 for i in range(int(sys.argv[2]))))' \
  "$dir/fixed.bin" "$fixedBytes"
start_board board
[ "$fixedBytes" -gt 0 ] && start_board traced strace -f -ttt -e trace=read -o "$dir/reads"

port=$(free_port)
tracedPort=$(free_port)
cat >"$dir/ser2net.yaml" <<EOF
connection: &board
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$dir/board,115200n81,local
  options:
    chardelay: $chardelay
connection: &traced
  accepter: telnet(rfc2217),tcp,127.0.0.1,$tracedPort
  connector: serialdev,$dir/traced,115200n81,local
  options:
    chardelay: $chardelay
EOF
LD_PRELOAD="$shim" "$ser2net" -n -d -c "$dir/ser2net.yaml" >"$dir/ser2net.out" 2>&1 &
pids+=($!)
until listening "$port" && listening "$tracedPort"; do
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$dir/ser2net.out" >&2; exit 1; }
  sleep 0.01
done

# Seconds the flash of $2 to the board $1 took through the port $3, whole; the board must then
# hold the image.
timed() {
  local board=$1 image=$2
  shift 2
  rm -f "$dir/$board.bin"
  local start=$EPOCHREALTIME
  "$build/tarvo-cli" flash "$@" "$image" >/dev/null 2>"$dir/run.err" || { cat "$dir/run.err" >&2; exit 1; }
  local end=$EPOCHREALTIME
  # The board writes the image once the end marker is in, maybe just after the reply.
  for _ in $(seq 100); do cmp -s "$image" "$dir/$board.bin" && break; sleep 0.01; done
  cmp -s "$image" "$dir/$board.bin" || { echo "the board did not get the image through $*" >&2; exit 1; }
  echo "$start $end" | awk '{ printf "%.4f", $2 - $1 }'
}

local_port=(--port "$dir/board")
net_port=(--port "rfc2217://127.0.0.1:$port")
ratios=()
for ((i = 1; i <= pairs; i++)); do
  if ((i % 2)); then
    a=$(timed board "$dir/fw.bin" --pace ack "${local_port[@]}")
    b=$(timed board "$dir/fw.bin" --pace ack "${net_port[@]}")
  else
    b=$(timed board "$dir/fw.bin" --pace ack "${net_port[@]}")
    a=$(timed board "$dir/fw.bin" --pace ack "${local_port[@]}")
  fi
  ratio=$(ratio_of "$b" "$a")
  ratios+=("$ratio")
  echo "pair $i: pseudo-terminal $a s, ser2net $b s, ratio $ratio"
done
median=$(median_of "${ratios[@]}")
echo "$bytes bytes, ack pace, chardelay $chardelay: median ratio $median over $pairs pairs (goal <= 1.05)"

[ "$fixedBytes" -gt 0 ] || exit 0
# The board's reads of one packet come within a line's time of each other; a packet's first
# read is one that follows the last by more than 5 ms. Its time from the packet before is the
# pause the host kept plus the packet's own time on the line, at the board.
pauses() {
  awk '/read\(/ && / = [0-9]+$/ && $NF > 0 { t = $2; if (last && t - last > 0.005) { if (start) print (t - start) * 1000; start = t } else if (!last) start = t; last = t }' "$1" |
    sort -n | awk '{ v[NR] = $1; s += $1 } END { printf "%d packets, median %.2f ms, least %.2f ms, most %.2f ms", NR, v[int((NR + 1) / 2)], v[1], v[NR] }'
}
for how in pseudo-terminal ser2net; do
  from=$EPOCHREALTIME
  if [ "$how" = ser2net ]; then
    t=$(timed traced "$dir/fixed.bin" --pace fixed --port "rfc2217://127.0.0.1:$tracedPort")
  else
    t=$(timed traced "$dir/fixed.bin" --pace fixed --port "$dir/traced")
  fi
  to=$EPOCHREALTIME
  awk -v from="$from" -v to="$to" '$2 >= from && $2 <= to' "$dir/reads" | sort -k2 -n >"$dir/run.reads"
  echo "$fixedBytes bytes, fixed pace, $how: $t s; from one packet to the next at the board: $(pauses "$dir/run.reads")"
done
