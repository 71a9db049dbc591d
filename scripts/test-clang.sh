#!/usr/bin/env bash
# Builds everything with Clang and Ninja in build-clang/ and runs every test: the other
# compiler and the other generator of the ones scripts/test.sh uses (GCC, Makefiles). Clang's
# narrow literals can only be UTF-8, so this build compiles copies of the sources whose
# literals are GB18030 escapes (cmake/Gb18030Literals.cmake). The fuzz targets (fuzz/) are
# built here too, with libFuzzer and the sanitizers, and run among the tests for a fixed
# number of inputs each. Warnings are errors where CI pins the toolchain
# (TARVO_WARNINGS_AS_ERRORS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# libFuzzer and the sanitizers' runtimes: clang only recommends them.
scripts/install-packages.sh clang libclang-rt-dev ninja-build
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARVO_WARNINGS_AS_ERRORS:-OFF}" \
  -DBUILD_TESTING=ON -DTARVO_BUILD_BENCHMARKS=ON -DTARVO_BUILD_FUZZERS=ON >/dev/null
cmake --build build-clang -j"$(nproc)"
cd build-clang
ctest --output-on-failure -j"$(nproc)"
