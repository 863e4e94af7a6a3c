#!/usr/bin/env bash
# Installs what is missing, builds Release into build/release and runs the
# example consumer against the built producer (build/release/bin/VD2GenTL.cti)
# and the simulated cameras of the capture SDK beside it: it lists the
# system, interface and devices with their ports, opens the first camera,
# streams for a few seconds and writes the last frame into build/release/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target gentl_example VD2GenTL capture_sdk

out="$build/demo"
mkdir -p "$out"
"$build/bin/gentl_example" "$build/bin/VD2GenTL.cti" "${DEMO_SECONDS:-3}" "$out"
