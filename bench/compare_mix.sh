#!/usr/bin/env bash
# Renders the benchmark session on the emulated card and mixes it with ecasound and sox, side by
# side in one run, and prints how many times faster the card is than the faster of the two.
# Installs ecasound and sox from Debian when missing (with sudo when not root). QV_BENCH_DIR
# names where the session's files go (default /tmp; about 650 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
missing=()
for p in ecasound sox; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target bench_audio
OUT="$BUILD/bench_audio.json"
"$BUILD/bench/bench_audio" --benchmark_out="$OUT" --benchmark_out_format=json "$@"
python3 - "$OUT" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
tools = {k.split("/")[0]: v for k, v in med.items() if not k.startswith("Card")}
if tools:
    best = min(tools, key=tools.get)
    for name in ("CardPlaysSessionOnVirtualClock", "CardRendersSession/1"):
        card = next((v for k, v in med.items() if k.startswith(name)), None)
        if card:
            print(f"{name} {card:.0f} ms, {best} {tools[best]:.0f} ms: {tools[best] / card:.1f} times faster")
PY
