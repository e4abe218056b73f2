#!/usr/bin/env bash
# The checks beside the test suite, each by name (all of them without one):
#   clang     the whole project with clang and -Werror, the benchmarks included (built, not run)
#   tidy      clang-tidy (.clang-tidy) on the C++ sources changed since QV_TIDY_BASE (HEAD~1)
#   coverage  the suite in a coverage build, then the line coverage per file (no threshold)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${QV_JOBS:-$(nproc)}

clang_build() {
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DQV_WERROR=ON -DQV_BUILD_BENCH=ON >/dev/null
  cmake --build build-clang -j"$JOBS"
}

tidy() {
  [[ -f build/compile_commands.json ]] || cmake -S . -B build -G Ninja -DQV_WERROR=ON >/dev/null
  cmake --build build -j"$JOBS" >/dev/null # generated headers the sources include
  local base=${QV_TIDY_BASE:-HEAD~1}
  git rev-parse -q --verify "$base" >/dev/null || base=$(git rev-list --max-parents=0 HEAD)
  mapfile -t files < <(git diff --name-only --diff-filter=AM "$base" -- 'src/*.cpp' 'platform/*.cpp' \
    'emulator/*.cpp' 'cardconfig/*.cpp' 'tools/*.cpp')
  if ((${#files[@]} == 0)); then
    echo "tidy: no C++ source changed since $base"
    return
  fi
  echo "tidy: ${#files[@]} file(s) changed since $base"
  printf '%s\n' "${files[@]}" | xargs -P"$JOBS" -n4 clang-tidy -p build --quiet
}

coverage() {
  cmake -S . -B build-coverage -G Ninja -DQV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_C_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage \
    -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
  cmake --build build-coverage -j"$JOBS"
  find build-coverage -name '*.gcda' -delete
  # The suite's verdict is scripts/test.sh's; here a failing test only leaves its lines out.
  (cd build-coverage && ctest -j"$JOBS" -E '^real_clock\.' >/dev/null) || echo "coverage: some tests failed"
  lcov --capture --directory build-coverage --output-file build-coverage/all.info --quiet \
    --ignore-errors source,gcov
  lcov --extract build-coverage/all.info "$PWD/src/*" "$PWD/platform/*" "$PWD/emulator/*" "$PWD/cardconfig/*" "$PWD/tools/*" \
    --output-file build-coverage/project.info --quiet
  lcov --list build-coverage/project.info | tail -n 60
  lcov --summary build-coverage/project.info
}

bash scripts/deps.sh
for check in "${@:-clang tidy coverage}"; do
  for c in $check; do
    case "$c" in
    clang) clang_build ;;
    tidy) tidy ;;
    coverage) coverage ;;
    *)
      echo "unknown check: $c" >&2
      exit 2
      ;;
    esac
  done
done
