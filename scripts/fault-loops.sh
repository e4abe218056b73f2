#!/usr/bin/env bash
# The tool's fault loops in full: every prefix of the sector writes of import, record, delete and
# rename with a larger take, and 200 kills at random moments of each (the suite runs a sample).
# Builds first; extra arguments go to the test program (e.g. --gtest_filter=*import*).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target tool_faults qvtool
QV_TOOL_FAULTS=full build/tests/tool_faults --gtest_filter='*ToolFaultLoops*' "$@"
