#!/usr/bin/env bash
# Installs what Tarvo needs to build, test and run on Debian 12, then configures the build
# in build/. Safe to run again: it installs only what is missing.
# Warnings are errors only where the toolchain is pinned: CI sets
# TARVO_WARNINGS_AS_ERRORS=ON; a user's build leaves them warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl1-mesa-dev   # the window
  libcli11-dev                   # command-line parsing
  nlohmann-json3-dev             # the JSON report of a production run
  libgtest-dev libgmock-dev      # tests
  libbenchmark-dev               # benchmarks
  fonts-wqy-microhei             # a CJK font, so Chinese renders and screenshots are stable
  fonts-dejavu-core              # a face for the symbols the CJK font leaves blank ("℃")
  qt6-translations-l10n          # the toolkit's own buttons and file dialogs in Chinese
  xvfb xauth                     # a virtual display for screenshots and headless starts
  help2man                       # the manual pages, made from each program's --help, and their test
  libudev-dev                    # serial devices found and watched through the device manager
  umockdev libumockdev-dev       # fake devices and their events, for the tests of that
  lrzsz                          # the classic XMODEM/YMODEM programs, the transfers' test peers
  ser2net python3-serial         # network serial servers, the network ports' test peers
)

scripts/install-packages.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARVO_WARNINGS_AS_ERRORS:-OFF}" \
  -DBUILD_TESTING=ON -DTARVO_BUILD_BENCHMARKS=ON >/dev/null
