#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=ON
cmake --build build
(cd build && ctest --output-on-failure --timeout 600 -j2)
if [ -x fuzz/run.sh ]; then
  fuzz/run.sh "${VELMORA_FUZZ_SECONDS:-20}"
fi
