#!/usr/bin/env bash
# The main command: installs the Debian packages that are missing, builds, and runs the
# demonstration (qvtool demo) on a fresh folder with the default configuration, on the real
# clock. Arguments go to qvtool demo (a folder, or --render for the virtual clock).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target qvtool
exec build/tools/qvtool demo "$@"
