#!/usr/bin/env bash
# The Windows programs, cross-built on Debian 12 and tested under Wine:
#   - installs mingw-w64 and Wine where they are missing (safe to run again);
#   - builds tarvo-cli.exe, the test programs (and tarvo.exe where the tree has a Win32 window
#     backend, framework/win32/) in build-windows/, with GoogleTest built from its sources;
#   - runs the tests under Wine in a prefix of its own (build-windows/wine), then flashes
#     images with tarvo-cli.exe through a COM port to the Linux virtual board and compares
#     what arrived and what was logged with the Linux tarvo-cli's run;
#   - packs tarvo-<version>-windows-x64.zip with the programs, README.md, README-Windows.txt
#     and LICENSE, builds the installer tarvo-<version>-setup.exe with NSIS and tries it under
#     Wine (scripts/windows-installer-test.sh).
# Warnings are errors where CI pins the toolchain (TARVO_WARNINGS_AS_ERRORS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows

packages=(
  cmake zip
  nsis                         # the installer, tarvo-<version>-setup.exe
  g++-mingw-w64-x86-64-posix   # the cross compiler whose libstdc++ has std::thread
  wine wine64                  # runs the tests
  googletest libcli11-dev nlohmann-json3-dev  # sources and headers, built for Windows here
  fonts-wqy-microhei           # Chinese text under Wine
  xvfb xauth x11-utils         # a display for the window's tests, and a look at its windows
  ser2net                      # serves the Linux board on loopback for the network ports' check
)
scripts/install-packages.sh "${packages[@]}"

# The Linux virtual board answers tarvo-cli.exe; the Linux tarvo-cli's run is the reference.
# ser2net, in front of a board's pseudo-terminal, gets the Linux build's stand-in of the
# modem-line calls: a pseudo-terminal has none, and ser2net leaves their setting unanswered.
if [ ! -x build/tarvo-board ] || [ ! -x build/tarvo-cli ] ||
  [ ! -e build/tests/libtarvo_modem_shim.so ]; then
  scripts/setup.sh
fi
# Built at every run, so that none of the three is older than the tree.
cmake --build build -j"$(nproc)" --target tarvo-board tarvo-cli tarvo_modem_shim

# CLI11's and nlohmann/json's headers in a folder of the build's own: /usr/include stays out of a Windows build.
mkdir -p "$build/deps/include"
rm -rf "$build/deps/include/CLI" "$build/deps/include/nlohmann"
cp -r /usr/include/CLI "$build/deps/include/CLI"
cp -r /usr/include/nlohmann "$build/deps/include/nlohmann"

# Wine: a prefix of the build's own, its server started before the prefix is made (the other
# order fails now and then), its output to a file of its own, and the dialog fonts mapped to a
# CJK font, or Chinese shows as boxes.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/wine-prefix.sh
cat >"$build/wine-run" <<RUN
#!/bin/sh
# Runs a Windows program of this build under the build's own Wine prefix.
export WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "\$@"
RUN
chmod +x "$build/wine-run"
mkdir -p "$WINEPREFIX"
wine_server_start "$build/wineserver.txt"
echo "windows.sh: the Wine server's output goes to $build/wineserver.txt"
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

# COM ports: the prefix has the tests' own and no other: COM5 for the flash checks, COM6 for
# the window's tests, COM7 for the port that goes away and comes back. Each is linked to a
# board's pseudo-terminal only while a test runs one there.
test_ports=(5 6 7)
wine_keep_only_com_ports "${test_ports[@]}"

# Runs a command on a display with Wine's desktop process started first, its output to a file.
# The desktop process is started by the first program that needs it and keeps that program's
# standard error for as long as any Wine program uses the display: a test that started it
# would keep ctest waiting for its output, for ever when another program holds the display.
cat >"$build/wine-desktop" <<DESKTOP
#!/bin/sh
"$build/wine-run" explorer.exe /desktop </dev/null >"$build/desktop.txt" 2>&1 &
desktop=\$!
i=0
until xwininfo -root -tree 2>/dev/null | grep -q '"explorer.exe"'; do
  i=\$((i + 1))
  if [ \$i -gt 600 ]; then echo "wine-desktop: no desktop within 30 s" >&2; break; fi
  sleep 0.05
done
status=0
"\$@" || status=\$?
kill \$desktop 2>/dev/null
wait \$desktop 2>/dev/null
exit \$status
DESKTOP
chmod +x "$build/wine-desktop"

start=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARVO_WARNINGS_AS_ERRORS:-OFF}" \
  -DTARVO_CLI11_INCLUDE_DIR="$build/deps/include" \
  -DTARVO_GTEST_SOURCE_DIR=/usr/src/googletest -DBUILD_TESTING=ON -DTARVO_BUILD_BENCHMARKS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$build/wine-run" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "windows.sh: built in $((SECONDS - start)) s"

# The boards: the Linux virtual board on a pseudo-terminal, which becomes a COM port by a link
# in the prefix's dosdevices folder. A Windows path names a Linux one on Z:.
work=$build/board-test
rm -rf "$work"
mkdir -p "$work"
winpath() { echo "Z:$(realpath -m "$1" | tr / '\\')"; }
board_pids=()
stop_boards() {
  for pid in "${board_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  board_pids=()
  for n in "${test_ports[@]}"; do rm -f "$WINEPREFIX/dosdevices/com$n"; done
}
trap 'stop_boards; wineserver -k 2>/dev/null || true' EXIT

# Waits up to 20 s for the command to succeed.
wait_for() {
  for _ in $(seq 400); do "$@" && return 0; sleep 0.05; done
  return 1
}
listening() {  # something listens at 127.0.0.1:$1
  grep -q " 0100007F:$(printf %04X "$1") 00000000:0000 0A " /proc/net/tcp
}

# Starts a board whose device is reached at $1, then options of tarvo-board; waits for the
# link. The board's process id is left in $board_pid.
start_board() {
  local link=$1
  shift
  build/tarvo-board --link "$link" "$@" >/dev/null &
  board_pid=$!
  board_pids+=("$board_pid")
  wait_for test -e "$link" || { echo "the board made no device at $link" >&2; return 1; }
}
stop_board() {  # the board $1; its link goes with it
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# A board that a test takes away and brings back, at the test's request: the test leaves a
# file "drop" or "back" in the folder $2 and waits for "dropped" or "ready" there. The board
# behind COM$1 runs meanwhile with the options that follow.
serve_lost_port() {
  local link=$WINEPREFIX/dosdevices/com$1 folder=$2
  shift 2
  mkdir -p "$folder"
  rm -f "$folder"/*
  (
    board_pids=()
    trap 'stop_boards; exit' TERM
    start_board "$link" "$@"
    pid=$board_pid
    while :; do
      if [ -e "$folder/drop" ]; then
        rm -f "$folder/drop"
        stop_board "$pid"
        touch "$folder/dropped"
      fi
      if [ -e "$folder/back" ]; then
        rm -f "$folder/back"
        start_board "$link" "$@"
        pid=$board_pid
        touch "$folder/ready"
      fi
      sleep 0.05
    done
  ) &
  board_pids+=($!)
}

# A board behind ser2net on 127.0.0.1, as a host beside a lab's boards serves them, without the
# character delay that would slow a flash waiting for every acknowledgement: in the folder $1,
# the board writing what it received to $2 (a Linux path), behind the accepter $3 (RFC 2217 by
# default). The server's port is left in $net_port, its process in $net_server (which also goes
# with the boards) and its log in $1/ser2net.log.
serve_net_port() {
  local folder=$1 image=$2 accepter=${3:-'telnet(rfc2217),tcp'} shim=
  mkdir -p "$folder"
  net_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  start_board "$folder/port" --image-out "$image" --app-interval 0
  printf 'connection: &board\n  accepter: %s,127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n  options:\n    chardelay: false\n' \
    "$accepter" "$net_port" "$folder/port" >"$folder/ser2net.yaml"
  [ -e build/tests/libtarvo_modem_shim.so ] && shim=$root/build/tests/libtarvo_modem_shim.so
  LD_PRELOAD=$shim ser2net -n -d -c "$folder/ser2net.yaml" >"$folder/ser2net.log" 2>&1 &
  net_server=$!
  board_pids+=("$net_server")
  wait_for listening "$net_port" ||
    { echo "ser2net did not listen: $(cat "$folder/ser2net.log")" >&2; return 1; }
}

# The tests under Wine, on a virtual display. The window's tests on the system's serial layer
# download through COM6 to a board and see COM6 again after it was lost and closed, and on the
# program's own layer through ser2net to another; the serial layer's loses COM7 and has it
# back.
start=$SECONDS
window_image=$work/window-received.bin net_image=$work/window-net-received.bin
serve_lost_port 6 "$work/com6" --image-out "$window_image" --app-interval 0
serve_lost_port 7 "$work/com7" --app-interval 0
wait_for test -e "$WINEPREFIX/dosdevices/com6"
wait_for test -e "$WINEPREFIX/dosdevices/com7"
export TARVO_TEST_WINDOW_COM=COM6 TARVO_TEST_BOARD_IMAGE=$(winpath "$window_image") \
  TARVO_TEST_WINDOW_CONTROL=$(winpath "$work/com6") \
  TARVO_TEST_LOST_COM=COM7 TARVO_TEST_BOARD_CONTROL=$(winpath "$work/com7")
no_net_server=
if serve_net_port "$work/net-window" "$net_image"; then
  export TARVO_TEST_WINDOW_NET_URL=rfc2217://127.0.0.1:$net_port \
    TARVO_TEST_NET_BOARD_IMAGE=$(winpath "$net_image")
else
  no_net_server="no server for the window: its test is skipped"
fi
passed=0 failed=0
result() {  # name, then why it failed (nothing when it passed)
  if [ -z "$2" ]; then
    echo "[  PASSED  ] $1"
    passed=$((passed + 1))
  else
    echo "[  FAILED  ] $1: $2"
    failed=$((failed + 1))
  fi
}
[ -z "$no_net_server" ] || result WindowsNetwork.AServerForTheWindow "$no_net_server"
# The listing shows the two boards' ports and nothing of this machine's.
listed=$("$build/wine-run" "$build/tarvo-cli.exe" list 2>&1 | tr -d '\r' | tr '\n' ' ') || true
why=
[ "$listed" = "COM6 COM7 " ] || why="listed: $listed"
result WindowsPrefix.ListsOnlyTheTestPorts "$why"
ctest_status=0
# The test programs are listed first, one at a time: a program that Wine fails to start while
# many start at once fails its listing, and one failed listing stops the whole run. A listing
# is kept once made, so a failed one is simply made again.
for _ in 1 2 3; do
  (cd "$build" && xvfb-run -a "$build/wine-desktop" ctest -N >/dev/null 2>&1) && break
done
(cd "$build" && xvfb-run -a "$build/wine-desktop" ctest --output-on-failure --timeout 300 \
  -j"$(nproc)") || ctest_status=$?
# Now and then Wine starts a program that ends at once with status 1, before its first line: a
# test program's first line is the test framework's own, so a failure with no output at all
# is one that never ran. Those alone, when no test failed in its own words, are run once more.
if [ "$ctest_status" -ne 0 ]; then
  unstarted=$(awk '/^Output:$/ { out = 1; lines = 0; next }
    out && /^-+$/ && lines == 0 { next }
    out && /^<end of output>$/ { out = 0; empty = lines == 0; next }
    out { lines++ }
    /^Test Failed\.$/ { if (empty) e++; else f++ }
    END { print (f ? -1 : e + 0) }' "$build/Testing/Temporary/LastTest.log")
  if [ "$unstarted" -gt 0 ]; then
    echo "windows.sh: Wine started $unstarted test program(s) that ended before their first line; they run again"
    ctest_status=0
    (cd "$build" && xvfb-run -a "$build/wine-desktop" ctest --rerun-failed --output-on-failure \
      --timeout 300) || ctest_status=$?
  fi
fi
stop_boards
unset TARVO_TEST_WINDOW_COM TARVO_TEST_BOARD_IMAGE TARVO_TEST_WINDOW_CONTROL TARVO_TEST_LOST_COM \
  TARVO_TEST_BOARD_CONTROL TARVO_TEST_WINDOW_NET_URL TARVO_TEST_NET_BOARD_IMAGE
echo "windows.sh: tests under Wine in $((SECONDS - start)) s"

# tarvo-cli.exe flashes images of 0, 300 and 20,000 bytes (one under a Chinese file name)
# through COM5 to the Linux virtual board: what arrives must be the image, and the log on
# standard output the Linux tarvo-cli's, line for line.
start=$SECONDS
com=$WINEPREFIX/dosdevices/com5

check() {  # name, size, file name, then options of tarvo-cli flash
  local name=$1 size=$2 file=$work/$3
  shift 3
  head -c "$size" /dev/urandom >"$file"

  rm -f "$work/linux.bin"
  start_board "$work/linux-port" --image-out "$work/linux.bin" --app-interval 0
  build/tarvo-cli flash "$@" --port "$work/linux-port" "$file" >"$work/linux.out" 2>/dev/null || true
  stop_board "$board_pid"

  rm -f "$work/windows.bin"
  start_board "$com" --image-out "$work/windows.bin" --app-interval 0
  local status=0
  "$build/wine-run" "$build/tarvo-cli.exe" flash "$@" --port com5 "$(winpath "$file")" \
    >"$work/windows.out" 2>"$work/windows.err" || status=$?
  stop_board "$board_pid"
  tr -d '\r' <"$work/windows.out" >"$work/windows.lf"

  local why=
  [ "$status" -eq 0 ] || why="exit status $status: $(cat "$work/windows.err")"
  [ -z "$why" ] && ! cmp -s "$file" "$work/windows.bin" && why="the board received other bytes"
  [ -z "$why" ] && ! diff -u "$work/linux.out" "$work/windows.lf" && why="the log differs from Linux's"
  [ -z "$why" ] && [ ! -s "$work/linux.out" ] && why="no log at all"
  result "WindowsFlash.$name ($size bytes)" "$why"
}

check EmptyImage 0 empty.bin
check ShortImage 300 short.bin
check ImageUnderAChineseName 20000 "固件 映像.bin"
# Ack pace waits for each reply through the comm time-outs.
check AckPace 20000 ack.bin --pace ack

# The application's confirmation after the jump: the board's own line passes; a line naming
# another CRC, and silence, end with status 10 and say what came.
expect_check() {  # name, status, text on standard error, then options of tarvo-board
  local name=$1 want=$2 says=$3
  shift 3
  head -c 300 /dev/urandom >"$work/expect.bin"
  start_board "$com" --app-interval 0 "$@"
  local status=0
  "$build/wine-run" "$build/tarvo-cli.exe" flash --port com5 --expect-timeout 2 \
    --expect 'image {size} bytes, crc32 {crc32}' "$(winpath "$work/expect.bin")" \
    >"$work/expect.out" 2>"$work/expect.err" || status=$?
  stop_board "$board_pid"
  local err why=
  err=$(tr -d '\r' <"$work/expect.err")
  [ "$status" -eq "$want" ] || why="exit status $status: $err"
  [ -z "$why" ] && ! grep -qF -- "$says" <<<"$err" && why="no \"$says\" in: $err"
  result "WindowsExpect.$name" "$why"
}
expect_check ItsOwnLine 0 "The application confirmed: app: started, image 300 bytes, crc32 "
expect_check AnotherCrc 10 "the last line received: app: started, image 300 bytes, crc32 0badc0de" \
  --banner "app: started, image 300 bytes, crc32 0badc0de"
expect_check Silent 10 "nothing received" --banner ""

# The station on the system's list of serial ports: COM5, present at its start, is flashed
# with --include-present, confirmed and recorded as a JSON line.
station_check() {
  head -c 3000 /dev/urandom >"$work/station-fw.bin"
  rm -f "$work/station.bin" "$work/station.jsonl"
  start_board "$com" --image-out "$work/station.bin" --app-interval 0
  local status=0
  "$build/wine-run" "$build/tarvo-cli.exe" flash --watch --port-glob 'com5' --include-present \
    --count 1 --pace ack --expect 'image {size} bytes, crc32 {crc32}' \
    --report "$(winpath "$work/station.jsonl")" "$(winpath "$work/station-fw.bin")" \
    >"$work/station.out" 2>"$work/station.err" || status=$?
  stop_board "$board_pid"
  local why=
  [ "$status" -eq 0 ] || why="exit status $status: $(tr -d '\r' <"$work/station.err")"
  [ -z "$why" ] && ! cmp -s "$work/station-fw.bin" "$work/station.bin" &&
    why="the board received other bytes"
  [ -z "$why" ] && ! grep -q '"port":"COM5","outcome":"success"' "$work/station.jsonl" &&
    why="no success recorded: $(cat "$work/station.jsonl" 2>/dev/null)"
  [ -z "$why" ] && ! grep -q "COM5  .*  success  " "$work/station.out" &&
    why="no outcome line: $(tr -d '\r' <"$work/station.out")"
  result WindowsStation.FlashesAPortPresentAtTheStartWhenIncluded "$why"
}
station_check

# tarvo-cli.exe flashes through ser2net on this machine's loopback, over RFC 2217 and over raw
# TCP: Winsock against the server that serves boards on the network. ser2net gets the Linux
# build's stand-in of the modem-line calls where there is one, since the board's
# pseudo-terminal has no modem lines and ser2net leaves their setting unanswered there.
net_check() {  # name, scheme, ser2net's accepter
  local name=$1 scheme=$2 accepter=$3 folder=$work/net-$1 status=0 why=
  head -c 20000 /dev/urandom >"$work/net.bin"
  if serve_net_port "$folder" "$folder/received.bin" "$accepter" 2>"$work/net.err"; then
    for _ in 1 2; do
      status=0
      "$build/wine-run" "$build/tarvo-cli.exe" flash --pace ack --port "$scheme://127.0.0.1:$net_port" \
        "$(winpath "$work/net.bin")" >"$work/net.out" 2>"$work/net.err" || status=$?
      # Ended with status 1 before a word of its own, as Wine now and then starts a program:
      # tarvo-cli says something on every path, so it never ran, and it is started once more.
      [ "$status" -eq 1 ] && [ ! -s "$work/net.out" ] && [ ! -s "$work/net.err" ] || break
      echo "windows.sh: Wine started tarvo-cli.exe for WindowsNetwork.$name, which ended before its first word; it runs again"
    done
    # A failure says all three sides, since one that ends with no word of its own needs them.
    [ "$status" -eq 0 ] || why="exit status $status: $(tr -d '\r' <"$work/net.err"); its last output: $(tail -n 3 "$work/net.out" | tr -d '\r'); ser2net: $(tail -n 5 "$folder/ser2net.log")"
    [ -z "$why" ] && ! wait_for cmp -s "$work/net.bin" "$folder/received.bin" &&
      why="the board received other bytes"
  else
    why=$(cat "$work/net.err")
  fi
  stop_board "$net_server"
  stop_board "$board_pid"
  result "WindowsNetwork.$name" "$why"
}
net_check Rfc2217 rfc2217 'telnet(rfc2217),tcp'
net_check RawTcp socket tcp

# The device control block as the system makes of it: each frame and flow setting of
# tarvo-cli.exe is found in the termios of the pseudo-terminal behind COM5 (stty's words) while
# the monitor runs, as the Linux tests find their own.
frames_check() {
  local link=$WINEPREFIX/dosdevices/com5 why= row words options monitor
  local rows=(
    "cmspar parodd|--parity mark"
    "cmspar -parodd|--parity space"
    "crtscts|--flow rtscts"
    "ixon ixoff|--flow xonxoff"
    "cstopb|--data-bits 5 --stop-bits 1.5 --baud 1200"
  )
  holds() {  # every word of $words in the line's settings
    local flags w
    flags=$(stty -F "$link" -a 2>/dev/null | tr ' ;' '\n\n')
    for w in $words; do grep -qx -- "$w" <<<"$flags" || return 1; done
  }
  for row in "${rows[@]}"; do
    words=${row%%|*} options=${row#*|}
    start_board "$link" --app-interval 0
    # shellcheck disable=SC2086 # the row's options are words of their own
    "$build/wine-run" "$build/tarvo-cli.exe" monitor --port COM5 $options </dev/null \
      >/dev/null 2>"$work/frames.err" &
    monitor=$!
    wait_for holds || why="$why$options: not $words ($(tr -d '\r' <"$work/frames.err")); "
    kill "$monitor" 2>/dev/null || true
    wait "$monitor" 2>/dev/null || true
    stop_board "$board_pid"
  done
  result WindowsMonitor.SetsTheFrameAndFlowControlAsked "$why"
}
frames_check

# tarvo-cli.exe monitor --reconnect on COM7, whose board goes away and comes back on the same
# link: the monitor says the port is back and shows what the board says afterwards.
reconnect() {
  local link=$WINEPREFIX/dosdevices/com7 out=$work/monitor.out err=$work/monitor.err
  start_board "$link" --app-interval 50
  "$build/wine-run" "$build/tarvo-cli.exe" monitor --reconnect --port COM7 </dev/null \
    >"$out" 2>"$err" &
  local monitor=$! why=
  wait_for grep -q "app: running" "$out" || why="nothing of the board's shown"
  [ -z "$why" ] && stop_board "$board_pid"
  [ -z "$why" ] && ! wait_for grep -q "was lost" "$err" && why="the loss not seen"
  local before
  before=$(stat -c %s "$out")
  [ -z "$why" ] && start_board "$link" --app-interval 50
  [ -z "$why" ] && ! wait_for grep -q "COM7 is back" "$err" && why="never back"
  [ -z "$why" ] && ! wait_for sh -c "tail -c +$((before + 1)) '$out' | grep -q 'app: running'" &&
    why="nothing of the board's shown once back"
  kill "$monitor" 2>/dev/null || true
  wait "$monitor" 2>/dev/null || true
  stop_board "$board_pid"
  [ -z "$why" ] || why="$why; its messages: $(tr -d '\r' <"$err" | tr '\n' ' ')"
  result WindowsMonitor.ReconnectsToAPortThatCameBack "$why"
}
reconnect

# A COM port that a virtual port driver makes without naming it in the system's list: COM8's
# board, linked in the prefix alone. `list` leaves it out, `list -p COM8` lists it, and a port
# named that is not there (COM9) is warned of.
user_port() {
  local link=$WINEPREFIX/dosdevices/com8 why= listed err
  start_board "$link" --app-interval 0
  listed=$("$build/wine-run" "$build/tarvo-cli.exe" list 2>/dev/null | tr -d '\r' | tr '\n' ' ') || true
  [[ " $listed" == *" COM8 "* ]] && why="listed without --port: $listed"
  listed=$("$build/wine-run" "$build/tarvo-cli.exe" list -p COM8 2>/dev/null | tr -d '\r' | tr '\n' ' ') || true
  [ -z "$why" ] && [[ " $listed" != *" COM8 "* ]] && why="not listed with --port COM8: $listed"
  err=$("$build/wine-run" "$build/tarvo-cli.exe" list -p COM8 -p COM9 2>&1 >/dev/null | tr -d '\r') || true
  [ -z "$why" ] && [[ "$err" != *"tarvo-cli: warning: the port COM9 does not exist"* ]] &&
    why="COM9 not warned of: $err"
  stop_board "$board_pid"
  rm -f "$link"
  result WindowsList.APortBeyondTheSystemsListWhenNamed "$why"
}
user_port

# Wine cannot show two behaviours of a real Windows: a COM port's exclusive hold (Wine opens
# the pseudo-terminal as often as asked) and the system timer's granularity. They are left
# to a Windows machine.
echo "[  SKIPPED ] WindowsFlash.ComPortIsHeldExclusively: Wine does not hold COM ports exclusively"
echo "[  SKIPPED ] WindowsFlash.TimerGranularity: Wine's timers are Linux's, not Windows'"
echo "windows checks: $passed passed, $failed failed, 2 skipped"
echo "windows.sh: checks through COM ports in $((SECONDS - start)) s"

# The console's points that need a board: the monitor redirected to a file keeps the board's
# CR LF, Ctrl+C, Ctrl+Break and the console's closing stop a flash with its summary, and the
# monitor takes its keys from the console it runs in (which Wine makes only on a display).
# Each test gets a fresh board at COM5 that talks every 100 ms: an interrupted download leaves
# a board deaf to commands for a second.
start=$SECONDS
console_tests=$("$build/wine-run" "$build/tests/console_win32_tests.exe" --gtest_list_tests \
  --gtest_filter='ConsoleOnABoard.*:*FlashEndings.*:ConsoleKeysOnABoard.*' 2>/dev/null |
  tr -d '\r' | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
console_passed=0
for t in $console_tests; do
  rm -f "$com"
  start_board "$com" --image-out "$work/console.bin" --app-interval 100
  on_display=()
  [[ $t == ConsoleKeysOnABoard.* ]] && on_display=(xvfb-run -a "$build/wine-desktop")
  if TARVO_TEST_COM=COM5 "${on_display[@]}" "$build/wine-run" \
    "$build/tests/console_win32_tests.exe" --gtest_filter="$t" >"$work/console.txt" 2>&1; then
    echo "[  PASSED  ] $t"
    console_passed=$((console_passed + 1))
  else
    echo "[  FAILED  ] $t"
    cat "$work/console.txt"
    failed=$((failed + 1))
  fi
  stop_board "$board_pid"
done
[ -n "$console_tests" ] || { echo "windows console: no tests listed"; failed=$((failed + 1)); }
echo "windows console: $console_passed passed through a COM port in $((SECONDS - start)) s"

version=$(sed -n 's/^project(Tarvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zipfile=$build/tarvo-$version-windows-x64.zip
stage=$build/zip/tarvo-$version-windows-x64
rm -rf "$build/zip" "$zipfile"
# What the zip holds is what cmake --install lays out (cmake/WindowsInstall.cmake): the
# programs stripped (the debug information stays in the build), the READMEs, the licence.
cmake --install "$build" --prefix "$stage" --strip >/dev/null
(cd "$build/zip" && zip -qr "$zipfile" "tarvo-$version-windows-x64")
echo "windows.sh: $(unzip -Z1 "$zipfile" | tr '\n' ' ')-> $zipfile"

# The installer, with the publisher and copyright of the programs' own version information.
setup=$build/tarvo-$version-setup.exe
rc_value() { sed -n "s/.*VALUE \"$1\", \"\(.*\)\".*/\1/p" resources/tarvo.rc; }
nsis_strict=()
[ "${TARVO_WARNINGS_AS_ERRORS:-OFF}" = ON ] && nsis_strict=(-WX)
makensis -V2 "${nsis_strict[@]}" -DVERSION="$version" -DPUBLISHER="$(rc_value CompanyName)" \
  -DCOPYRIGHT="$(rc_value LegalCopyright)" -DICON="$root/resources/icons/tarvo128.ico" \
  -DSTAGE="$stage" -DOUTFILE="$setup" resources/windows/tarvo.nsi
echo "windows.sh: installer -> $setup"

# The installer as a user runs it, silently, in a prefix of its own whose menu builder is off:
# nothing reaches this machine's own menus. The Start-menu entries and the uninstall entry are
# there, the installed tarvo-cli.exe runs its demo, and the silent uninstall leaves no program
# file and keeps the user's settings.
start=$SECONDS
scripts/windows-installer-test.sh "$setup" "$version" "$(rc_value CompanyName)" || failed=$((failed + 1))
echo "windows.sh: the installer under Wine in $((SECONDS - start)) s"
[ "$failed" -eq 0 ] && [ "$ctest_status" -eq 0 ]
