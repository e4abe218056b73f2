#!/usr/bin/env bash
# Runs the API guide's example program on an emulated card of its own, on the clock given.
set -euo pipefail
EXE=$1
FIRMWARE=$2
CLOCK=$3
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cat >"$TMP/cards.ini" <<INI
[system]
clock = $CLOCK
firmware_dir = $FIRMWARE
[card0]
port = 0x300
disk = sounddisk.img
sectors = 65536
INI
out=$(QV117B_CARDS="$TMP/cards.ini" "$EXE")
echo "$out"
grep -q "^formatting the Sounddisk$" <<<"$out"
grep -q "^take 0: 'tone 440', 22050 samples, rate id 4$" <<<"$out"
grep -q "^take 1: 'recorded', 22050 samples, rate id 4$" <<<"$out"
