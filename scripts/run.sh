#!/usr/bin/env bash
# Installs what the program needs, builds it and starts Velmora. Arguments go
# to the program (a file to open, --help, --version).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# A first configure leaves the tests out (their packages come with
# scripts/test.sh); a later one keeps whatever the build folder has.
tests_off=()
[ -f build/CMakeCache.txt ] || tests_off=(-DVELMORA_BUILD_TESTS=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests_off[@]}"
targets=(velmora-cli)
grep -q '^VELMORA_BUILD_APP:BOOL=ON' build/CMakeCache.txt && [ -f cmake/App.cmake ] && targets+=(velmora)
cmake --build build --target "${targets[@]}"
program="$PWD/build/velmora"
if [ ! -x "$program" ]; then
  echo "run.sh: the window was not built (Qt 6 missing?); here is the command line instead:" >&2
  exec build/velmora-cli --help
fi
case " $* " in
  *" --help "* | *" -h "* | *" --version "* | *" -V "*) exec "$program" "$@" ;;
esac
# The window needs a display; say so plainly rather than letting Qt abort.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run it in a desktop session, or headless: xvfb-run -a $program" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xdpyinfo >/dev/null &&
   ! xdpyinfo >/dev/null 2>&1; then
  echo "run.sh: cannot reach the X display '$DISPLAY'." >&2
  echo "Check DISPLAY, or run headless: xvfb-run -a $program" >&2
  exit 1
fi
exec "$program" "$@"
