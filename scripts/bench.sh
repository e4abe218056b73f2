#!/usr/bin/env bash
# Every side-by-side comparison on this machine in one run: the render of an eight-track session
# against its floor, sox and ecasound; import and export against sox converting the same files;
# defragment against cp of the same bytes; the CPU the real clock's waits use; the memory of a
# render at three lengths; the take path against its floor. The commands of a comparison run in
# turn, round after round, and the table gives medians, spreads and ratios with the command lines.
#
#   scripts/bench.sh [ROUNDS]        (default 5)
#
# QV_BENCH_DIR: where the sound files and card folders go (default /tmp/qvbench, about 4 GB; kept
# between runs, so that a second run skips the set-up). QV_BENCH_BEFORE: another build's qvtool,
# run beside this one's in the same rounds (for figures before and after a change).
# QV_BENCH_ONLY: the comparisons to run, by their first words, comma-separated (render, import,
# export, defragment, waits, memory, takepath); by default all.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
bash scripts/deps.sh --bench
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"${QV_BENCH_JOBS:-4}" --target qvtool floor_render bench_takepath >/dev/null
Q=$PWD/$BUILD/tools/qvtool
FLOOR=$PWD/$BUILD/bench/floor_render
OLD=${QV_BENCH_BEFORE:-}
ONLY=${QV_BENCH_ONLY:-}
wanted() { [[ -z $ONLY || ,$ONLY, == *,$1,* ]]; }
D=${QV_BENCH_DIR:-/tmp/qvbench}
mkdir -p "$D/src" "$D/out"
D=$(cd "$D" && pwd)

# Eight mono 16-bit takes of 300 s, each its own noise and tone.
for t in 1 2 3 4 5 6 7 8; do
  [[ -s $D/src/take$t.wav ]] ||
    sox -R -n -r 44100 -b 16 -c 1 "$D/src/take$t.wav" synth 300 whitenoise vol 0.2 synth 300 sine mix $((110 * t))
done
TAKES=("$D"/src/take[1-8].wav)

# A card folder of size $2 with a formatted Sounddisk, and a copy of its empty image.
card() {
  if [[ ! -s $1/empty.img ]]; then
    rm -rf "$1"
    "$Q" init "$1" --size "$2" >/dev/null
    "$Q" --card "$1" format </dev/null >/dev/null
    cp --sparse=always "$1/sounddisk.img" "$1/empty.img"
  fi
}

# The render card: the eight takes, and sessions of 30 s, 300 s and 30 min (each take six times
# in a row), every segment faded in and out over 2 s.
card "$D/render" 1G
if [[ ! -e $D/render/takes.done ]]; then
  "$Q" --card "$D/render" import "${TAKES[@]}" >/dev/null
  touch "$D/render/takes.done"
fi
session() { # $1 file, $2 repeats, $3 end
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
path, repeats, end = sys.argv[1], int(sys.argv[2]), sys.argv[3]
tracks = []
for t in range(8):
    segs = [{"take": f"take{t + 1}", "start": f"{300 * k}s", "fade_in": "2s", "fade_out": "2s"} for k in range(repeats)]
    tracks.append({"track": t + 1, "pan": -56 + 16 * t, "segments": segs})
s = {"sample_rate": 44100, "mixing_mode": 1, "tracks": tracks}
if end:
    s["end"] = end
json.dump(s, open(path, "w"))
PY
}
session "$D/s300.json" 1 ""
session "$D/s30.json" 1 30s
session "$D/s1800.json" 6 ""

# The defragment card: 39 copies of a take, the first deleted, so that 38 takes (about 1 GB)
# move down; and a file of as many bytes for cp.
if wanted defragment; then card "$D/defrag" 2G; fi
if wanted defragment && [[ ! -s $D/defrag/frag.img ]]; then
  for i in $(seq 1 39); do "$Q" --card "$D/defrag" import --name "t$i" "${TAKES[0]}" >/dev/null; done
  "$Q" --card "$D/defrag" delete t1 >/dev/null
  cp --sparse=always "$D/defrag/sounddisk.img" "$D/defrag/frag.img"
  for i in $(seq 1 38); do cat "${TAKES[0]}"; done >"$D/moves.bin"
fi

# The import card, emptied before each import; the format card, on a drive of 20 MB/s.
card "$D/import" 1G
card "$D/slow" 32M
# Once: a run that leaves out the waits must not add the key a second time.
grep -q disk_mb_per_s "$D/slow/cards.ini" || sed -i 's/^\[card0\]$/[card0]\ndisk_mb_per_s = 20/' "$D/slow/cards.ini"

SOXCONV="for f in ${TAKES[*]}; do sox \$f $D/out/conv-\$(basename \$f); done"
ECA="ecasound -q -z:mixmode,sum -f:s16_le,2,44100"
SOXMIX="sox -m"
for t in 1 2 3 4 5 6 7 8; do
  ECA+=" -a:$t -i:$D/src/take$t.wav -ea:100 -klg:1,0,100,4,0,0,2,1,298,1,300,0"
  SOXMIX+=" \"|sox $D/src/take$t.wav -p fade t 2 300 2\""
done
ECA+=" -a:all -o:$D/out/eca.wav"
SOXMIX+=" -c 2 $D/out/sox.wav"

plan() {
  python3 - "$@" <<'PY'
import json, os, sys
Q, FLOOR, OLD, D, ROUNDS, SOXCONV, ECA, SOXMIX, ONLY = sys.argv[1:10]
tools = [("qvtool", Q)] + ([("qvtool before", OLD)] if OLD else [])
def cmds(label, run, prepare="", opens=False):
    return {"label": label, "run": run, "prepare": prepare, "opens": opens}
render = lambda q, s, o: f"{q} --card {D}/render play {D}/{s} --out {D}/out/{o} --render --format pcm16 --quiet"
g = []
g.append({"name": "render 8 x 300 s with fades, 16-bit WAV", "reference": "floor",
          "goal": "qvtool <= 1.25 x floor, >= 5 x faster than the faster of sox and ecasound",
          "commands": [cmds(n, render(q, "s300.json", f"r-{i}.wav")) for i, (n, q) in enumerate(tools)] +
          [cmds("floor", f"{FLOOR} {D}/out/floor.wav 2 0.875 {D}/src/take[1-8].wav"),
           cmds("sox", SOXMIX), cmds("ecasound", ECA)]})
OPEN = "the open (qvtool info)"
g.append({"name": "import of eight 300 s files", "reference": "sox", "goal": "net of the open <= 1.5 x sox",
          "open": OPEN,
          "commands": [cmds(n, f"{q} --card {D}/import import {D}/src/take[1-8].wav",
                            f"cp --sparse=always {D}/import/empty.img {D}/import/sounddisk.img", True)
                       for n, q in tools] +
          [cmds("sox", SOXCONV), cmds(OPEN, f"{Q} --card {D}/import info")]})
g.append({"name": "export --all of eight 300 s takes", "reference": "sox", "goal": "net of the open <= 1.5 x sox",
          "open": OPEN,
          "commands": [cmds(n, f"{q} --card {D}/render export --all {D}/out/exp-{i}", f"rm -rf {D}/out/exp-{i}", True)
                       for i, (n, q) in enumerate(tools)] +
          [cmds("sox", SOXCONV), cmds(OPEN, f"{Q} --card {D}/render info")]})
g.append({"name": "defragment, 38 takes (1.0 GB) moved", "reference": "cp", "goal": "net of the open <= 1.5 x cp",
          "open": OPEN,
          "commands": [cmds(n, f"{q} --card {D}/defrag defrag",
                            f"cp --sparse=always {D}/defrag/frag.img {D}/defrag/sounddisk.img", True)
                       for n, q in tools] +
          [cmds("cp", f"cp {D}/moves.bin {D}/out/moves.bin", f"rm -f {D}/out/moves.bin"),
           cmds(OPEN, f"{Q} --card {D}/defrag info")]})
g.append({"name": "waits on the real clock", "goal": "CPU <= 5 % of wall, the same wall time",
          "commands": [cmds(f"open, {n}", f"{q} --card {D}/import info") for n, q in tools] +
          [cmds(f"format at 20 MB/s, {n}", f"{q} --card {D}/slow format </dev/null") for n, q in tools]})
g.append({"name": "memory of a render by its length", "reference": "30 s", "goal": "peak MB flat",
          "commands": [cmds(l, render(Q, s, f"m-{l.replace(' ', '')}.wav")) for l, s in
                       (("30 s", "s30.json"), ("300 s", "s300.json"), ("30 min", "s1800.json"))]})
only = [w for w in ONLY.split(",") if w]
g = [x for x in g if not only or x["name"].split()[0].strip(",`") in only]
print(json.dumps({"rounds": int(ROUNDS), "groups": g}))
PY
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load: $(cut -d' ' -f1-3 /proc/loadavg)"
plan "$Q" "$FLOOR" "$OLD" "$D" "$ROUNDS" "$SOXCONV" "$ECA" "$SOXMIX" "$ONLY" | python3 bench/sidebyside.py
wanted takepath || exit 0
echo
echo "### take path, 100 MiB written and read through the whole protocol (goal: ratio <= 1.5 on both clocks)"
"$BUILD/bench/bench_takepath" --benchmark_filter=ToFloor --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if "ratio" in b:
        name, arg = b["run_name"].split("/")[:2]
        clock = "virtual" if arg == "1" else "real"
        print("| %s | %s clock | ratio to floor %.2f | floor %.0f MB/s |" % (name, clock, b["ratio"], b["floor_MBps"]))'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
