#!/usr/bin/env bash
# Builds fernwick and runs both jobs on the simulated programmer: programs the
# example into a simulated PIC16F84, reads the chip back into a new hex file,
# and checks that every word of the example came back.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/jobs.sh
jobs=$(job_count) || exit 2

missing=()
for tool in cmake:cmake g++:g++ python3:python3; do
  command -v "${tool#*:}" >/dev/null 2>&1 || missing+=("${tool%%:*}")
done
if ((${#missing[@]})); then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Please install: ${missing[*]}" >&2
    exit 1
  fi
fi

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DFERNWICK_TESTS=OFF >/dev/null
cmake --build build-demo -j "$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FERNWICK_LPT1="sim:$work/chip.hex"
tool=build-demo/fernwick

echo "== Programming examples/blink.hex into a simulated PIC16F84 (keys sent: ENTER, Y)"
printf '\ry' | "$tool" /1 -w examples/blink.hex
echo "== Reading the chip back into readback.hex (key sent: ENTER)"
printf '\r' | "$tool" /1 -r "$work/readback.hex"
echo "== Comparing"
python3 tools/compare_hex.py examples/blink.hex "$work/readback.hex"
