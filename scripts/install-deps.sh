#!/usr/bin/env bash
# Installs the Debian 12 packages Velmora needs, only those still missing.
#   scripts/install-deps.sh          what building and running the program need
#   scripts/install-deps.sh --tests  that, plus the tests, fuzzing, benchmarks,
#                                    screenshots, the Debian package checks and
#                                    the Windows cross-build run under Wine
set -euo pipefail

program=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libjpeg62-turbo-dev libdeflate-dev
  qt6-base-dev qt6-image-formats-plugins fonts-noto-color-emoji
  webp libwebp-dev librsvg2-dev libseccomp-dev
)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libspng-dev libstb-dev
  libjpeg-turbo-progs icoutils python3-pil time librsvg2-bin
  xvfb xauth x11-utils xdotool imagemagick openbox
  clang-14 libclang-rt-14-dev
  dpkg-dev desktop-file-utils appstream man-db
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev nasm wine64 nsis ccache
)

packages=("${program[@]}")
case "${1:-}" in
  --tests) packages+=("${tests[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
((${#missing[@]})) || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Another apt run (a desktop's update service, say) may hold a lock: wait for it
# up to ten minutes instead of failing at once. apt waits for the dpkg lock
# itself; the package lists' lock it only reports, so that one is retried here.
apt_get() {
  local waited=0 output
  while true; do
    if output=$($sudo env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1); then
      printf '%s\n' "$output"
      return 0
    fi
    if grep -q 'Could not get lock' <<<"$output" && ((waited < 600)); then
      ((waited > 0)) || echo "install-deps: another apt run holds its lock; waiting for it" >&2
      sleep 5
      waited=$((waited + 5))
      continue
    fi
    printf '%s\n' "$output" >&2
    return 1
  done
}
echo "install-deps: installing ${missing[*]}" >&2
apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
