#!/usr/bin/env bash
# Installs what is needed, builds everything (the programs, the tests, the benchmarks), and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)"
