#!/usr/bin/env bash
# Builds and runs the whole test suite: installs missing packages, configures, builds and
# runs CTest. With --sanitize the build uses the address and undefined-behaviour sanitizers
# (in build-asan/). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=build
OPTS=(-DQV_WERROR=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  BUILD=build-asan
  OPTS+=(-DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$BUILD" -G Ninja "${OPTS[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" "$@"
