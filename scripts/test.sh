#!/usr/bin/env bash
# Builds and runs the whole test suite: installs missing packages, configures, builds and
# runs CTest. With --sanitize the build uses the address and undefined-behaviour sanitizers
# (in build-asan/), with --tsan the thread sanitizer (build-tsan/), with --fortify the C
# library's fortified checks and strict array bounds (build-fortify/). Extra arguments go to
# ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=build
OPTS=(-DQV_WERROR=ON)
case "${1:-}" in
--sanitize)
  shift
  BUILD=build-asan
  OPTS+=(-DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  ;;
--tsan)
  shift
  BUILD=build-tsan
  OPTS+=(-DQV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
  # Hours of card time: seconds here, far beyond the time-out under the thread sanitizer.
  set -- -E NoDriftOverHours "$@"
  ;;
--fortify)
  shift
  BUILD=build-fortify
  OPTS+=(-DQV_FORTIFY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  ;;
esac
cmake -S . -B "$BUILD" -G Ninja "${OPTS[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" "$@"
