#!/usr/bin/env bash
# Installs what is needed, builds what the start needs (the window, the virtual board and
# tarvo-cli; not the tests), and starts the Tarvo window. Unless a port is named
# (TARVO_PORT=/dev/ttyUSB0 scripts/run.sh), a virtual board is attached and listed, and a
# sample image is ready to download. Further arguments go to tarvo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --build build -j"$(nproc)" --target tarvo tarvo-board tarvo-cli

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): the Tarvo window cannot open here."
  echo "Running the headless demo instead: build/tarvo-cli demo downloads a sample image to a"
  echo "virtual board through the real serial layer and checks that it arrived unchanged."
  echo "(For the window, start this from a desktop session, or: xvfb-run -a scripts/run.sh)"
  echo
  exec build/tarvo-cli demo
fi

if [ -n "${TARVO_PORT:-}" ]; then
  exec build/tarvo --port "$TARVO_PORT" "$@"
fi

sample=build/sample/firmware-sample.bin
mkdir -p build/sample
[ -f "$sample" ] || head -c 20000 /dev/urandom >"$sample"
link=build/sample/virtual-board
build/tarvo-board --link "$link" --image-out build/sample/received.bin >/dev/null &
board=$!
trap 'kill $board 2>/dev/null' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done

cat <<MSG
A virtual board is attached as $PWD/$link (listed as such in 串口选择).
Open it, choose $PWD/$sample with IAP文件选择, and press IAP启动下载.
The board writes what it receives to $PWD/build/sample/received.bin.
MSG
build/tarvo --port "$PWD/$link" "$@"
