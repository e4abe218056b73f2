#!/usr/bin/env bash
# Cuts defragmenting and formatting at every count of sector writes (the suite cuts at a
# sample of them), after a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target test_disk_cuts
QV_ALL_CUTS=1 build/tests/test_disk_cuts "$@"
