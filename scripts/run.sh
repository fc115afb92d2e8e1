#!/usr/bin/env bash
# Installs what is missing, builds and starts Velmora.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the programs: the test option stays as it was, so scripts/test.sh still
# finds its tests in the same build folder.
targets=(velmora-cli)
grep -q '^VELMORA_BUILD_APP:BOOL=ON' build/CMakeCache.txt && [ -f cmake/App.cmake ] && targets+=(velmora)
cmake --build build --target "${targets[@]}"
if [ ! -x build/velmora ]; then
  echo "run.sh: the window was not built (Qt 6 missing?); here is the command line instead:" >&2
  exec build/velmora-cli --help
fi
# The window needs a display; say so plainly rather than letting Qt abort.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run it in a desktop session, or headless: xvfb-run -a build/velmora" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xdpyinfo >/dev/null &&
   ! xdpyinfo >/dev/null 2>&1; then
  echo "run.sh: cannot reach the X display '$DISPLAY'." >&2
  echo "Check DISPLAY, or run headless: xvfb-run -a build/velmora" >&2
  exit 1
fi
exec build/velmora "$@"
