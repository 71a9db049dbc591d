#!/usr/bin/env bash
# Builds everything as a Release build in build-release/, as a packager would; CI runs it
# with warnings as errors, since optimised builds see warnings that others do not.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARVO_WARNINGS_AS_ERRORS:-OFF}" \
  -DBUILD_TESTING=ON -DTARVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-release -j"$(nproc)"
