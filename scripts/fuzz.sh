#!/usr/bin/env bash
# Fuzzes the table at open: builds the libFuzzer target with clang (in build-fuzz/), replays
# the kept corpus and findings, then fuzzes for the given seconds (default 60). New inputs go
# to build-fuzz/corpus; a finding is written to build-fuzz/ as crash-* and belongs, once
# fixed, in fuzz/regressions/ (the suite replays it). QV_FUZZ_ARGS adds libFuzzer options
# (CI gives a seed and a run count, so that its run is the same on every machine).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_tat -j"$(nproc)"
mkdir -p build-fuzz/corpus
cd build-fuzz
./fuzz/fuzz_tat -runs=0 ../fuzz/corpus ../fuzz/regressions
./fuzz/fuzz_tat -max_total_time="$SECONDS_TO_RUN" -max_len=66000 -timeout=10 \
  ${QV_FUZZ_ARGS:-} corpus ../fuzz/corpus ../fuzz/regressions
