#!/usr/bin/env bash
# Measures the write job against the floor its fixed waits set, and the
# tool's own cost on the simulator's virtual clock, the write job through
# the gpio backend and its stand-in, and both jobs on the ftdi backend on the
# real libftdi1 over the stand-in for the USB device. Not a test: it prints figures and judges nothing.
# Takes about a minute and a half.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DFERNWICK_TESTS=OFF -DFERNWICK_STANDINS=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec python3 bench/bench.py build-bench/fernwick examples/blink.hex "$@"
