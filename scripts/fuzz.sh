#!/usr/bin/env bash
# Fuzzes the table at open, the library against a hostile card, playlist input, and the tool's
# inputs (card configuration, sessions, sound files):
# builds the libFuzzer targets with clang (in build-fuzz/), replays each one's kept corpus and
# findings, then fuzzes each for the given seconds (default 60). New inputs go to
# build-fuzz/corpus*/; a finding is written to build-fuzz/ as crash-* and belongs, once fixed, in
# the target's regressions folder under fuzz/ (the suite replays them). QV_FUZZ_ARGS adds
# libFuzzer options (CI gives a seed and a run count, so that its run is the same on every
# machine); QV_FUZZ_TARGETS picks targets (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
# target  kept corpus  findings  longest input
ALL=("tat corpus regressions 66000"
     "cardsini corpus-cardsini regressions-cardsini 8192"
     "session corpus-session regressions-session 8192"
     "soundfile corpus-soundfile regressions-soundfile 8192"
     "card corpus-card regressions-card 4096"
     "playlist corpus-playlist regressions-playlist 8192")
bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "${ALL[@]}"; do
  read -r name _ <<<"$t"
  [[ -z "${QV_FUZZ_TARGETS:-}" || " $QV_FUZZ_TARGETS " == *" $name "* ]] && targets+=("$t")
done
cmake --build build-fuzz -j"$(nproc)" --target $(for t in "${targets[@]}"; do read -r n _ <<<"$t"; echo "fuzz_$n"; done)
cd build-fuzz
# The font library that draws the disk dialogs' text loses a few blocks once; nothing else may.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/../fuzz/lsan.supp:print_suppressions=0}
for t in "${targets[@]}"; do
  read -r name corpus findings maxlen <<<"$t"
  mkdir -p "$corpus" "../fuzz/$findings"
  echo "== fuzz_$name"
  ./fuzz/fuzz_"$name" -runs=0 "../fuzz/$corpus" "../fuzz/$findings"
  ./fuzz/fuzz_"$name" -max_total_time="$SECONDS_TO_RUN" -max_len="$maxlen" -timeout=10 \
    ${QV_FUZZ_ARGS:-} "$corpus" "../fuzz/$corpus" "../fuzz/$findings"
done
