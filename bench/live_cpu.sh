#!/usr/bin/env bash
# The processor time of `qvtool play --jack` of a 30 s session of eight tracks with fades, and of
# `qvtool record --jack` of 30 s on two channels, on a jackd of its own with the dummy driver:
# user plus system time over wall time.
#   bench/live_cpu.sh [BUILD_DIR]     (default build-bench, else build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build-bench}" 2>/dev/null && pwd || echo "$here/build-bench")
[[ -x $build/tools/qvtool ]] || build=$here/build
qvtool=$build/tools/qvtool
work=$(mktemp -d "${QV_BENCH_DIR:-/tmp}/qvlive-XXXXXX")
server=qvbench-$$
jackd -n "$server" -t 5000 -d dummy -r 44100 -p 256 >/dev/null 2>&1 &
jackd_pid=$!
cleanup() {
  kill "$jackd_pid" 2>/dev/null || true
  wait "$jackd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export JACK_DEFAULT_SERVER=$server

cd "$work"
"$qvtool" init card --size 256M >/dev/null
cd card
"$qvtool" format </dev/null >/dev/null 2>&1
tracks=""
for t in 1 2 3 4 5 6 7 8; do
  sox -n -r 44100 -c 1 -b 16 "t$t.wav" synth 30 sine $((200 + 50 * t)) vol 0.3 2>/dev/null
  "$qvtool" import "t$t.wav" >/dev/null
  tracks+="${tracks:+,}{\"track\":$t,\"pan\":$((t * 14 - 64)),\"segments\":[{\"take\":\"t$t\",\"start\":0,\"fade_in\":\"2s\",\"fade_out\":\"2s\"}]}"
done
echo "{\"tracks\":[$tracks]}" >session.json
for i in $(seq 50); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
# measure LABEL COMMAND...: its processor time as a share of one core, and the xruns it counted.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%U %S %e" -o times.txt "$@" >/dev/null 2>run.err
  read -r user sys wall <times.txt
  awk -v l="$label" -v u="$user" -v s="$sys" -v w="$wall" \
    'BEGIN { printf "%s: user %.2f s, system %.2f s, wall %.2f s: %.1f %% of a core\n", l, u, s, w, 100 * (u + s) / w }'
  grep -h "xruns" run.err || true
}
measure "qvtool play --jack, 30 s session" "$qvtool" play --jack --quiet session.json
measure "qvtool record --jack, 30 s on two channels" "$qvtool" record --jack --quiet --track 1 --track2 2 \
  --from 0 --to 30s --name bench
