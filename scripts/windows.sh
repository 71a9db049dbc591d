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
  googletest libcli11-dev      # sources and headers, built for Windows here
  fonts-wqy-microhei           # Chinese text under Wine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Linux virtual board answers tarvo-cli.exe; the Linux tarvo-cli's run is the reference.
if [ ! -x build/tarvo-board ] || [ ! -x build/tarvo-cli ]; then
  scripts/setup.sh
  cmake --build build -j"$(nproc)" --target tarvo-board tarvo-cli
fi

# CLI11's headers in a folder of the build's own: /usr/include stays out of a Windows build.
mkdir -p "$build/deps/include"
rm -rf "$build/deps/include/CLI"
cp -r /usr/include/CLI "$build/deps/include/CLI"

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
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/.tarvo-ready" ]; then
  wineboot --init
  for font in "MS Shell Dlg" "MS Shell Dlg 2" "SimSun" "Tahoma"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
      /d "WenQuanYi Micro Hei" /f >/dev/null
  done
  touch "$WINEPREFIX/.tarvo-ready"
fi

start=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARVO_WARNINGS_AS_ERRORS:-OFF}" \
  -DTARVO_CLI11_INCLUDE_DIR="$build/deps/include" \
  -DTARVO_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$build/wine-run" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "windows.sh: built in $((SECONDS - start)) s"

start=$SECONDS
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
echo "windows.sh: unit tests under Wine in $((SECONDS - start)) s"

start=$SECONDS
scripts/windows-flash-test.sh "$build"
echo "windows.sh: flash tests through a COM port in $((SECONDS - start)) s"

version=$(sed -n 's/^project(Tarvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zipfile=$build/tarvo-$version-windows-x64.zip
stage=$build/zip/tarvo-$version-windows-x64
rm -rf "$build/zip" "$zipfile"
mkdir -p "$stage"
for exe in tarvo.exe tarvo-cli.exe; do
  [ -f "$build/$exe" ] && cp "$build/$exe" "$stage/"
done
cp README.md LICENSE "$stage/"
(cd "$build/zip" && zip -qr "$zipfile" "tarvo-$version-windows-x64")
echo "windows.sh: $(unzip -Z1 "$zipfile" | tr '\n' ' ')-> $zipfile"
