#!/usr/bin/env bash
# Installs what is missing, builds Release into build/release and runs the
# example consumer against the built producer (build/release/bin/VD2GenTL.cti).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

"$build/bin/gentl_example" "$build/bin/VD2GenTL.cti"
