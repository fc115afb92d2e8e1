#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libjpeg62-turbo-dev
  qt6-base-dev qt6-image-formats-plugins fonts-noto-color-emoji
  webp libwebp-dev
  librsvg2-dev librsvg2-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libspng-dev libstb-dev libdeflate-dev
  libjpeg-turbo-progs icoutils python3-pil
  xvfb xauth x11-utils xdotool imagemagick
  clang-14 libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
