#!/usr/bin/env bash
# The Windows programs, cross-built on Debian 12 and tested under Wine:
#   - installs mingw-w64 and Wine where they are missing (safe to run again);
#   - builds tarvo-cli.exe, the test programs (and tarvo.exe where the tree has a Win32 window
#     backend, framework/win32/) in build-windows/, with GoogleTest built from its sources;
#   - runs the tests under Wine in a prefix of its own (build-windows/wine), then flashes
#     images with tarvo-cli.exe through a COM port to the Linux virtual board and compares
#     what arrived and what was logged with the Linux tarvo-cli's run;
#   - packs tarvo-<version>-windows-x64.zip with the programs, README.md and LICENSE.
# Warnings are errors where CI pins the toolchain (TARVO_WARNINGS_AS_ERRORS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows

packages=(
  cmake zip
  g++-mingw-w64-x86-64-posix   # the cross compiler whose libstdc++ has std::thread
  wine wine64                  # runs the tests
  googletest libcli11-dev nlohmann-json3-dev  # sources and headers, built for Windows here
  fonts-wqy-microhei           # Chinese text under Wine
  xvfb xauth                   # a display for the window's tests
)
scripts/install-packages.sh "${packages[@]}"

# The Linux virtual board answers tarvo-cli.exe; the Linux tarvo-cli's run is the reference.
if [ ! -x build/tarvo-board ] || [ ! -x build/tarvo-cli ]; then
  scripts/setup.sh
  cmake --build build -j"$(nproc)" --target tarvo-board tarvo-cli
fi

# CLI11's and nlohmann/json's headers in a folder of the build's own: /usr/include stays out of a Windows build.
mkdir -p "$build/deps/include"
rm -rf "$build/deps/include/CLI" "$build/deps/include/nlohmann"
cp -r /usr/include/CLI "$build/deps/include/CLI"
cp -r /usr/include/nlohmann "$build/deps/include/nlohmann"

# Wine: a prefix of the build's own, its server started before the prefix is made (the other
# order fails now and then), and the dialog fonts mapped to a CJK font, or Chinese shows as
# boxes.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
cat >"$build/wine-run" <<RUN
#!/bin/sh
# Runs a Windows program of this build under the build's own Wine prefix.
export WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "\$@"
RUN
chmod +x "$build/wine-run"
mkdir -p "$WINEPREFIX"
wineserver -p || true  # fails only when this prefix's server already runs, which is as good
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/.tarvo-ready" ]; then
  wineboot --init
  for font in "MS Shell Dlg" "MS Shell Dlg 2" "SimSun" "Tahoma"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
      /d "WenQuanYi Micro Hei" /f >/dev/null
  done
  touch "$WINEPREFIX/.tarvo-ready"
fi
# The prefix's services started now, once, rather than by whichever test comes first.
wineboot

start=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARVO_WARNINGS_AS_ERRORS:-OFF}" \
  -DTARVO_CLI11_INCLUDE_DIR="$build/deps/include" \
  -DTARVO_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$build/wine-run" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "windows.sh: built in $((SECONDS - start)) s"

# The window's tests need a display. The one that downloads through a COM port to the Linux
# board (Win32WindowOnABoard) is opt-in: under Wine its run now and then never hands ctest its
# output back (a device service of Wine's keeps the pipe), so CI skips it. To run it:
#   link a board's pseudo-terminal as $WINEPREFIX/dosdevices/com6, then
#   TARVO_TEST_COM=COM6 TARVO_TEST_BOARD_IMAGE='Z:\path\of\the\board\image-out' ...
start=$SECONDS
"$build/wine-run" "$build/tarvo-cli.exe" list >"$build/warm-up.txt" 2>&1 || true
(cd "$build" && xvfb-run -a ctest --output-on-failure --timeout 300 -j"$(nproc)")
echo "windows.sh: tests under Wine in $((SECONDS - start)) s"

# tarvo-cli.exe flashes images of 0, 300 and 20,000 bytes (one under a Chinese file name)
# through COM5 to the Linux virtual board: what arrives must be the image, and the log on
# standard output the Linux tarvo-cli's, line for line. The board's pseudo-terminal becomes
# COM5 by a link in the prefix's dosdevices folder.
start=$SECONDS
work=$build/flash-test
rm -rf "$work"
mkdir -p "$work"
com=$WINEPREFIX/dosdevices/com5
passed=0 failed=0
board_pid=

stop_board() {
  if [ -n "$board_pid" ]; then
    kill "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
    board_pid=
  fi
}
trap 'stop_board; rm -f "$com"; wineserver -k 2>/dev/null || true' EXIT

# Starts a board in its application whose device is reached at $1; waits for the link. $3:
# milliseconds between the application's lines (default: it stays quiet).
start_board() {
  build/tarvo-board --link "$1" --image-out "$2" --app-interval "${3:-0}" >/dev/null &
  board_pid=$!
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.05; done
  echo "the board made no device at $1" >&2
  return 1
}

check() {  # name, size, file name, then options of tarvo-cli flash
  local name=$1 size=$2 file=$work/$3
  shift 3
  head -c "$size" /dev/urandom >"$file"

  rm -f "$work/linux.bin"
  start_board "$work/linux-port" "$work/linux.bin"
  build/tarvo-cli flash "$@" --port "$work/linux-port" "$file" >"$work/linux.out" 2>/dev/null || true
  stop_board

  rm -f "$work/windows.bin" "$com"
  start_board "$com" "$work/windows.bin"
  local status=0
  # The path as Windows names it: Z: is the Linux root in every Wine prefix.
  "$build/wine-run" "$build/tarvo-cli.exe" flash "$@" --port com5 "Z:$(realpath "$file" | tr / '\\')" \
    >"$work/windows.out" 2>"$work/windows.err" || status=$?
  stop_board
  tr -d '\r' <"$work/windows.out" >"$work/windows.lf"

  local why=
  [ "$status" -eq 0 ] || why="exit status $status: $(cat "$work/windows.err")"
  [ -z "$why" ] && ! cmp -s "$file" "$work/windows.bin" && why="the board received other bytes"
  [ -z "$why" ] && ! diff -u "$work/linux.out" "$work/windows.lf" && why="the log differs from Linux's"
  [ -z "$why" ] && [ ! -s "$work/linux.out" ] && why="no log at all"
  if [ -z "$why" ]; then
    echo "[  PASSED  ] WindowsFlash.$name ($size bytes)"
    passed=$((passed + 1))
  else
    echo "[  FAILED  ] WindowsFlash.$name ($size bytes): $why"
    failed=$((failed + 1))
  fi
}

check EmptyImage 0 empty.bin
check ShortImage 300 short.bin
check ImageUnderAChineseName 20000 "固件 映像.bin"
# Ack pace waits for each reply through the comm time-outs.
check AckPace 20000 ack.bin --pace ack
# Wine cannot show two behaviours of a real Windows: a COM port's exclusive hold (Wine opens
# the pseudo-terminal as often as asked) and the system timer's granularity. They are left
# to a Windows machine.
echo "[  SKIPPED ] WindowsFlash.ComPortIsHeldExclusively: Wine does not hold COM ports exclusively"
echo "[  SKIPPED ] WindowsFlash.TimerGranularity: Wine's timers are Linux's, not Windows'"
echo "windows flash: $passed passed, $failed failed, 2 skipped"
echo "windows.sh: flash tests through a COM port in $((SECONDS - start)) s"

# The console's points that need a board: the monitor redirected to a file keeps the board's
# CR LF, and Ctrl+C, Ctrl+Break and the console's closing stop a flash with its summary. Each
# test gets a fresh board at COM5 that talks every 100 ms: an interrupted download leaves a
# board deaf to commands for a second.
start=$SECONDS
console_tests=$("$build/wine-run" "$build/tests/console_win32_tests.exe" --gtest_list_tests \
  --gtest_filter='ConsoleOnABoard.*:*FlashEndings.*' 2>/dev/null | tr -d '\r' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
console_passed=0
for t in $console_tests; do
  rm -f "$com"
  start_board "$com" "$work/console.bin" 100
  if TARVO_TEST_COM=COM5 "$build/wine-run" "$build/tests/console_win32_tests.exe" \
    --gtest_filter="$t" >"$work/console.txt" 2>&1; then
    echo "[  PASSED  ] $t"
    console_passed=$((console_passed + 1))
  else
    echo "[  FAILED  ] $t"
    cat "$work/console.txt"
    failed=$((failed + 1))
  fi
  stop_board
done
[ -n "$console_tests" ] || { echo "windows console: no tests listed"; failed=$((failed + 1)); }
echo "windows console: $console_passed passed through a COM port in $((SECONDS - start)) s"

version=$(sed -n 's/^project(Tarvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zipfile=$build/tarvo-$version-windows-x64.zip
stage=$build/zip/tarvo-$version-windows-x64
rm -rf "$build/zip" "$zipfile"
mkdir -p "$stage"
for exe in tarvo.exe tarvo-cli.exe; do
  if [ -f "$build/$exe" ]; then
    x86_64-w64-mingw32-strip -o "$stage/$exe" "$build/$exe"  # the debug information stays here
  fi
done
cp README.md LICENSE "$stage/"
(cd "$build/zip" && zip -qr "$zipfile" "tarvo-$version-windows-x64")
echo "windows.sh: $(unzip -Z1 "$zipfile" | tr '\n' ' ')-> $zipfile"
[ "$failed" -eq 0 ]
