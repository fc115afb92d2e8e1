#!/usr/bin/env bash
# Cross-builds the image core, velmora-cli.exe and the Qt-free test suites for
# 64-bit Windows with MinGW-w64, and runs the suites under Wine.
#
#   scripts/windows.sh [--no-tests] [--deps-only] [--no-cwebp]
#   scripts/windows.sh --available    # exit code 0 when the toolchain is installed
#
# The libraries below the core (libjpeg-turbo, libdeflate), GoogleTest, libpng
# (the tests' reference decoder) and the cwebp.exe encoder are built from
# Debian's own source packages; they are kept in build-windows/deps and rebuilt
# only when that folder is removed. Exit code 3: those sources could not be
# fetched.
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=1
deps_only=0
cwebp=1
for argument in "$@"; do
  case "$argument" in
    --no-tests) run_tests=0 ;;
    --deps-only) deps_only=1 ;;
    # libwebp is the largest library to build: CI leaves cwebp.exe out.
    --no-cwebp) cwebp=0 ;;
    --available)
      for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres nasm dpkg-source; do
        command -v "$tool" >/dev/null || exit 1
      done
      [ -x /usr/lib/wine/wine64 ] && [ -f /usr/x86_64-w64-mingw32/lib/libz.a ]
      exit ;;
    *) echo "windows.sh: unknown option $argument" >&2; exit 2 ;;
  esac
done

root=$PWD
build=${VELMORA_WINDOWS_BUILD:-$root/build-windows}
deps=$build/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64.cmake
jobs=${VELMORA_JOBS:-$(nproc)}
export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
wine=/usr/lib/wine/wine64

say() { echo "windows.sh: $*" >&2; }

install_toolchain() {
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev nasm wine64 dpkg-dev cmake ninja-build pkg-config
  )
  local missing=() package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  say "installing ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}"
}

# deb-src lines for the machine's own Debian release, derived from its apt
# sources (one-line and deb822 forms), so no mirror is named here.
derive_source_list() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local one_line=() deb822=() file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && one_line+=("$file")
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && deb822+=("$file")
  done
  {
    ((${#one_line[@]} == 0)) || awk -v codename="$codename" '
      $1 == "deb" {
        $1 = "deb-src"
        for (i = 2; i <= NF; ++i) if ($i !~ /^\[/ && $i !~ /=/ && $i !~ /\]$/) break
        if ($(i + 1) ~ "^" codename) print
      }' "${one_line[@]}"
    for file in "${deb822[@]}"; do
      awk -v codename="$codename" '
        function flush(   u, s, nu, ns, us, ss, opt) {
          if (types ~ /(^| )deb( |$)/ && enabled != "no") {
            opt = signed == "" ? "" : "[signed-by=" signed "] "
            nu = split(uris, us, " "); ns = split(suites, ss, " ")
            for (u = 1; u <= nu; ++u)
              for (s = 1; s <= ns; ++s)
                if (ss[s] ~ "^" codename) print "deb-src " opt us[u] " " ss[s] " " components
          }
          types = uris = suites = components = signed = enabled = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
          key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
          if (key == "types") types = $0
          else if (key == "uris") uris = $0
          else if (key == "suites") suites = $0
          else if (key == "components") components = $0
          else if (key == "signed-by") signed = $0
          else if (key == "enabled") enabled = tolower($0)
        }
        END { flush() }' "$file"
    done
  } | sort -u
}

fetch_sources() {
  local apt=$deps/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$deps/src"
  derive_source_list >"$apt/sources.list"
  if [ ! -s "$apt/sources.list" ]; then
    say "no Debian entries found in the apt sources to derive deb-src entries from"
    exit 1
  fi
  local options=(
    -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o "APT::Sandbox::User=root" -o "Acquire::Retries=3"
  )
  apt-get "${options[@]}" -q update || return 1
  local package version
  for package in "$@"; do
    # A mirror may lack the newest upload's files; an older version of the same
    # release will do.
    for version in $(apt-cache "${options[@]}" showsrc "$package" |
      awk '/^Version:/ { print $2 }' | sort -r -V -u); do
      (cd "$deps/src" && apt-get "${options[@]}" -q source "$package=$version") && continue 2
      rm -rf "$deps/src/${package}"[-_]*
    done
    say "could not fetch the source of $package"
    return 1
  done
}

source_dir() { find "$deps/src" -maxdepth 1 -type d -name "$1-[0-9]*" | sort | tail -1; }

cmake_dep() {
  local name=$1 source=$2
  shift 2
  rm -rf "$deps/build/$name"
  cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$deps/build/$name.log"
  cmake --build "$deps/build/$name" -j"$jobs" >>"$deps/build/$name.log"
  cmake --install "$deps/build/$name" >>"$deps/build/$name.log"
}

build_libdeflate() {
  local source=$1
  if [ -f "$source/CMakeLists.txt" ]; then
    cmake_dep libdeflate "$source" -DLIBDEFLATE_BUILD_SHARED_LIB=OFF -DLIBDEFLATE_BUILD_GZIP=OFF
    return
  fi
  # Before 1.15 a Makefile, which names the MinGW static library libdeflatestatic.lib.
  make -C "$source" -j"$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    libdeflatestatic.lib >"$deps/build/libdeflate.log"
  install -D -m 644 "$source/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -D -m 644 "$source/libdeflate.h" "$prefix/include/libdeflate.h"
  mkdir -p "$prefix/lib/pkgconfig"
  sed -e "s|@PREFIX@|$prefix|" -e "s|@LIBDIR@|$prefix/lib|" -e "s|@INCDIR@|$prefix/include|" \
    -e "s|@VERSION@|${source##*-}|" "$source/libdeflate.pc.in" >"$prefix/lib/pkgconfig/libdeflate.pc"
}

# Each library once; a step that failed is redone on the next run.
build_dep() {
  local name=$1
  shift
  [ -f "$deps/build/$name.done" ] && return 0
  say "building $name"
  "$@"
  touch "$deps/build/$name.done"
}

build_deps() {
  local packages=(libjpeg-turbo libdeflate googletest libpng1.6) package missing=()
  [ "$cwebp" -eq 0 ] || packages+=(libwebp)
  for package in "${packages[@]}"; do
    [ -n "$(source_dir "$package")" ] || missing+=("$package")
  done
  mkdir -p "$deps/build" "$deps/src"
  if ((${#missing[@]})) && ! fetch_sources "${missing[@]}"; then
    say "the Debian source packages could not be fetched"
    exit 3
  fi
  build_dep libjpeg-turbo cmake_dep libjpeg-turbo "$(source_dir libjpeg-turbo)" \
    -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF
  build_dep libdeflate build_libdeflate "$(source_dir libdeflate)"
  build_dep googletest cmake_dep googletest "$(source_dir googletest)" -DBUILD_GMOCK=OFF
  build_dep libpng cmake_dep libpng "$(source_dir libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF
  # cwebp.exe reads its input with libpng and libjpeg, as the Linux cwebp does,
  # not with the Windows imaging component.
  [ "$cwebp" -eq 1 ] || return 0
  build_dep cwebp cmake_dep libwebp "$(source_dir libwebp)" -DBUILD_SHARED_LIBS=OFF \
    -DHAVE_WINCODEC_H=0 -DCMAKE_C_FLAGS="-I$prefix/include" \
    -DWEBP_BUILD_CWEBP=ON -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF
}

install_toolchain
build_deps
[ "$deps_only" -eq 0 ] || exit 0

# The test programs run under Wine; its first start creates the Wine folder,
# which takes a while: done beside the build.
wineboot=""
if [ "$run_tests" -eq 1 ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "preparing Wine in $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 &
  wineboot=$!
fi

say "building Velmora for Windows"
launcher=()
command -v ccache >/dev/null &&
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Release: no debug information to compile and link, which is most of the time.
# No SVG or WebP sources: librsvg and libwebp's decoder are not built for Windows here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_PREFIX="$prefix" \
  -DVELMORA_CWEBP="$([ -f "$prefix/bin/cwebp.exe" ] && echo "$prefix/bin/cwebp.exe")" \
  -DVELMORA_BUILD_APP=OFF \
  -DVELMORA_WITH_SVG=OFF -DVELMORA_WITH_WEBP=OFF \
  -DVELMORA_BUILD_TESTS="$([ "$run_tests" -eq 1 ] && echo ON || echo OFF)" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

[ "$run_tests" -eq 1 ] || exit 0
[ -z "$wineboot" ] || wait "$wineboot" || true
say "running the test suites under Wine"
# One ctest entry per test program (see tests/CMakeLists.txt).
cd "$build"
if ctest --output-on-failure --timeout 900 -j"$jobs" >ctest.log 2>&1; then
  say "$(grep -m1 'tests passed' ctest.log)"
  exit 0
fi
say "failed under Wine at the first run:"
grep -E '^ *[0-9]+ - ' ctest.log >&2 || true
say "running those once more: under load a Wine start fails now and then"
if ! ctest --rerun-failed --output-on-failure --timeout 900 >ctest-again.log 2>&1; then
  cat ctest-again.log >&2
  say "FAILED: test suites under Wine, twice (logs: $build/ctest.log, $build/ctest-again.log)"
  exit 1
fi
say "passed at the second run; the rest passed at the first"
