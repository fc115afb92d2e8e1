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

# The Windows cross-build (Qt, the window and cwebp.exe included), its test
# suites under Wine, the installer's install and uninstall under Wine and a
# comparison with the Linux program, when the MinGW-w64 and Wine packages are
# there (install-deps.sh --tests installs them). VELMORA_WINDOWS=0 leaves this out.
if [ "${VELMORA_WINDOWS:-1}" != 0 ] && scripts/windows.sh --available; then
  status=0
  scripts/windows.sh --package || status=$?
  if [ "$status" -eq 3 ]; then
    echo "test.sh: no Windows build: Debian's source packages could not be fetched" >&2
  elif [ "$status" -ne 0 ]; then
    echo "test.sh: the Windows stage failed (exit code $status)" >&2
    exit "$status"
  else
    scripts/compare-windows.sh --every "${VELMORA_COMPARE_EVERY:-32}" build
  fi
fi
