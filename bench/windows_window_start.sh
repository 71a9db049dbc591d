#!/usr/bin/env bash
# The time from starting tarvo.exe under Wine to its window shown, with 30 COM ports present:
# 30 virtual boards, each linked as a COM port in the prefix's dosdevices folder and named in
# the registry's list of serial ports. Run scripts/windows.sh once first (the build and the
# prefix); then bench/windows_window_start.sh [runs]. TARVO_BENCH_BUILD names another build
# folder whose tarvo.exe is measured instead (an older tree's, for a figure before a change).
set -euo pipefail
cd "$(dirname "$0")/.."
tools=$PWD/build-windows
build=${TARVO_BENCH_BUILD:-$tools}
runs=${1:-5}
[ -x "$tools/wine-desktop" ] && [ -f "$build/tarvo.exe" ] || {
  echo "run scripts/windows.sh first" >&2
  exit 1
}
export WINEPREFIX=$tools/wine WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/wine-prefix.sh
work=$tools/start-bench
rm -rf "$work"
mkdir -p "$work"
serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'

boards=()
finish() {
  for pid in "${boards[@]}"; do kill "$pid" 2>/dev/null || true; done
  for n in $(seq 11 40); do
    rm -f "$WINEPREFIX/dosdevices/com$n"
    "$tools/wine-run" reg delete "$serialcomm" /v "\\Device\\TarvoBench$n" /f >/dev/null 2>&1 || true
  done
  wineserver -k 2>/dev/null || true
}
trap finish EXIT

# The server's output to a file: it outlives this script's pipe otherwise. The prefix keeps
# no COM port of this machine's (COM1 would open /dev/ttyS0): the benchmark's own are all
# there is.
wine_server_start "$work/server.txt"
"$tools/wine-run" wineboot >/dev/null 2>&1
wine_keep_only_com_ports
for n in $(seq 11 40); do
  build/tarvo-board --link "$WINEPREFIX/dosdevices/com$n" --app-interval 0 >/dev/null 2>&1 &
  boards+=($!)
  "$tools/wine-run" reg add "$serialcomm" /v "\\Device\\TarvoBench$n" /t REG_SZ /d "COM$n" /f \
    >/dev/null 2>&1
done
for n in $(seq 11 40); do
  for _ in $(seq 200); do [ -e "$WINEPREFIX/dosdevices/com$n" ] && break; sleep 0.05; done
done

# On a display of its own, whose desktop process is started first: the figure is the window's.
xvfb-run -a "$tools/wine-desktop" bash -c '
  set -u
  tools=$1 build=$2 runs=$3 work=$4
  for run in $(seq "$runs"); do
    start=$(date +%s%N)
    "$tools/wine-run" "$build/tarvo.exe" </dev/null >"$work/run.txt" 2>&1 &
    app=$!
    shown=
    for _ in $(seq 1200); do  # 60 s at most
      if xwininfo -name Tarvo 2>/dev/null | grep -q IsViewable; then
        shown=$(( ($(date +%s%N) - start) / 1000000 ))
        break
      fi
      sleep 0.05
    done
    kill -9 "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    for _ in $(seq 200); do xwininfo -name Tarvo 2>/dev/null | grep -q IsViewable || break; sleep 0.05; done
    echo "run $run: ${shown:-no window within 60 s} ms"
  done
' _ "$tools" "$build" "$runs" "$work"
