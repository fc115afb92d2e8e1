#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Windows with MinGW-w64: the image core,
# velmora-cli.exe, the window velmora.exe (against Qt 6 built by
# scripts/windows-qt.sh) and the test suites, and runs the suites under Wine.
#
#   scripts/windows.sh [--no-tests] [--deps-only] [--no-cwebp] [--no-window] [--package]
#   scripts/windows.sh --available    # exit code 0 when the toolchain is installed
#
# --package also makes build-windows/velmora-VERSION-win64.exe (an NSIS
# installer) and build-windows/velmora-VERSION-win64.zip (the same files,
# portable), and with the tests installs the installer silently under Wine,
# runs the installed velmora.exe --version and uninstalls it again.
#
# The libraries below the core (libjpeg-turbo, libdeflate, libwebp), GoogleTest,
# libpng (the tests' reference decoder) and the cwebp.exe encoder are built from
# Debian's own source packages; they are kept, with Qt (see scripts/windows-qt.sh),
# in a cache outside the clone ($VELMORA_WINDOWS_CACHE, default
# ~/.cache/velmora/windows), named by a hash of the steps that build them and the
# toolchain, so that later clones and CI on the same machine reuse them. Exit code 3: those sources could not be fetched.
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=1
deps_only=0
cwebp=1
window=1
package=0
for argument in "$@"; do
  case "$argument" in
    --no-tests) run_tests=0 ;;
    --deps-only) deps_only=1 ;;
    # libwebp is the largest library to build; without it, no WebP at all.
    --no-cwebp) cwebp=0 ;;
    --no-window) window=0 ;;
    --package) package=1 ;;
    --available)
      for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres nasm dpkg-source makensis; do
        command -v "$tool" >/dev/null || exit 1
      done
      [ -x /usr/lib/wine/wine64 ] && [ -f /usr/x86_64-w64-mingw32/lib/libz.a ]
      exit ;;
    *) echo "windows.sh: unknown option $argument" >&2; exit 2 ;;
  esac
done

root=$PWD
build=${VELMORA_WINDOWS_BUILD:-$root/build-windows}
cache=${VELMORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora/windows}
# The steps between cmake_dep() and deploy_runtime() build the libraries.
deps_key=$({
  sed -n '/^cmake_dep()/,/^deploy_runtime()/p' "$root/scripts/windows.sh"
  cat "$root/cmake/mingw-w64.cmake" "$root/packaging/windows/unbuffered_stderr.c"
} | sha256sum | cut -c1-12)
deps=${VELMORA_WINDOWS_DEPS:-$cache/deps-$deps_key}
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64.cmake
jobs=${VELMORA_JOBS:-$(nproc)}
export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

say() { echo "windows.sh: $*" >&2; }

install_toolchain() {
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev nasm wine64 dpkg-dev cmake ninja-build pkg-config
    qt6-base-dev nsis python3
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

. scripts/debian-sources.sh

source_dir() { source_dir_in "$deps/src" "$1"; }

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
  if ((${#missing[@]})) && ! fetch_sources "$deps/apt" "$deps/src" "${missing[@]}"; then
    say "the Debian source packages could not be fetched"
    exit 3
  fi
  build_dep libjpeg-turbo cmake_dep libjpeg-turbo "$(source_dir libjpeg-turbo)" \
    -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF
  build_dep libdeflate build_libdeflate "$(source_dir libdeflate)"
  build_dep googletest cmake_dep googletest "$(source_dir googletest)" -DBUILD_GMOCK=OFF
  build_dep libpng cmake_dep libpng "$(source_dir libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF
  [ "$cwebp" -eq 1 ] || return 0
  build_dep cwebp build_cwebp "$(source_dir libwebp)"
}

# An object on the link line is always linked in: its constructor makes cwebp's
# standard error unbuffered, and nothing else about cwebp changes. cwebp.exe
# reads its input with libpng and libjpeg, as the Linux cwebp does, not with the
# Windows imaging component.
build_cwebp() {
  local unbuffered=$deps/build/unbuffered_stderr.o
  x86_64-w64-mingw32-gcc-posix -O2 -c "$root/packaging/windows/unbuffered_stderr.c" -o "$unbuffered"
  cmake_dep libwebp "$1" -DBUILD_SHARED_LIBS=OFF \
    -DHAVE_WINCODEC_H=0 -DCMAKE_C_FLAGS="-I$prefix/include" \
    -DCMAKE_EXE_LINKER_FLAGS="-static $unbuffered" \
    -DWEBP_BUILD_CWEBP=ON -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF
}

# The Qt and MinGW runtime DLLs and the plugins a program in DIR loads;
# "offscreen" adds the platform plugin the tests draw with.
deploy_runtime() {
  local dir=$1 extra=${2:-} dll plugin
  mkdir -p "$dir/platforms" "$dir/styles" "$dir/imageformats"
  for dll in Qt6Core Qt6Gui Qt6Widgets; do
    cp -p "$qt/bin/$dll.dll" "$dir/"
  done
  # The SVG renderer child (velmora-svg-helper.exe) draws with it.
  [ -z "$qtsvg" ] || cp -p "$qtsvg/bin/Qt6Svg.dll" "$dir/"
  # Debian's MinGW runtime DLLs carry their symbols: ten times their size.
  local runtime
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    runtime=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
    [ "$dir/$dll" -nt "$runtime" ] ||
      x86_64-w64-mingw32-strip --strip-unneeded -o "$dir/$dll" "$runtime"
  done
  local plugins=(platforms/qwindows styles/qwindowsvistastyle imageformats/qgif
    imageformats/qico imageformats/qjpeg)
  [ "$extra" != offscreen ] || plugins+=(platforms/qoffscreen)
  for plugin in "${plugins[@]}"; do
    cp -p "$qt/plugins/$plugin.dll" "$dir/$plugin.dll"
  done
}

project_version() { sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt; }

# The installer and the portable zip, from one folder of the files they hold.
make_packages() {
  local version stage name
  version=$(project_version)
  name=velmora-$version-win64
  stage=$build/package/$name
  say "packaging $name"
  rm -rf "$build/package"
  mkdir -p "$stage"
  cp "$build/velmora.exe" "$build/velmora-cli.exe" "$build/cwebp.exe" "$stage/"
  [ -z "$qtsvg" ] || cp "$build/velmora-svg-helper.exe" "$stage/"
  x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe
  # The DLLs and plugins deploy_runtime put beside the programs, stripped already.
  cp -r "$build"/*.dll "$build"/platforms "$build"/styles "$build"/imageformats "$stage/"
  # Windows line ends: Notepad before Windows 10 shows a file without them as one line.
  local readme=()
  # A build without QtSvg says so instead of describing it.
  [ -n "$qtsvg" ] || readme+=(-e 's/, WebP or an SVG drawing)/ or WebP)/' \
    -e 's/^SVG drawings are drawn .*/SVG drawings are not supported by this build./' \
    -e '/^process under limits. QtSvg/,/^out, so such drawings/d' \
    -e '/^QtSvg 6.4.2 (Qt6Svg.dll/,/^licence (licenses\/qtsvg)/d')
  readme+=(-e 's/$/\r/')
  sed "${readme[@]}" "$root/packaging/windows/README.txt" >"$stage/README.txt"
  mkdir -p "$stage/licenses"
  sed 's/$/\r/' "$root/packaging/windows/LICENSE.txt" >"$stage/licenses/Velmora.txt"
  cp "$qt/licenses/"*.txt "$stage/licenses/"
  cp "$root"/packaging/windows/*.patch "$stage/licenses/"
  cp -r "$qt/licenses/3rdparty" "$stage/licenses/qt-3rdparty"
  [ -z "$qtsvg" ] || cp -r "$qtsvg/licenses/qtsvg" "$stage/licenses/qtsvg"
  # What the programs link statically, and cwebp.exe.
  local file library
  for file in "$deps"/src/{libjpeg-turbo-*/LICENSE.md,libjpeg-turbo-*/README.ijg} \
      "$deps"/src/{libdeflate-*/COPYING,libwebp-*/COPYING,libpng1.6-*/LICENSE}; do
    [ -f "$file" ] || continue
    library=$(basename "$(dirname "$file")")
    install -m 644 "$file" "$stage/licenses/${library%%-[0-9]*}-$(basename "$file")"
  done
  install -m 644 /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licenses/zlib-copyright"
  # The installer's licence page: the program's terms, then Qt's LGPL.
  cat "$stage/licenses/Velmora.txt" <(sed 's/\r*$/\r/' "$stage/licenses/LGPL-3.0-only.txt") \
    >"$build/package/license.txt"
  (cd "$stage" && find . -type f | sed 's|^\./||' | sort) >"$build/package/files.txt"
  python3 "$root/packaging/windows/nsis_file_lists.py" "$build/package/files.txt" \
    "$build/package/install-files.nsh" "$build/package/uninstall-files.nsh"
  # SVG: the installer registers .svg too.
  local svg_define=()
  [ -z "$qtsvg" ] || svg_define=(-DSVG=1)
  makensis -V2 "${svg_define[@]}" -DVERSION="$version" -DSTAGE="$stage" -DPACKAGE="$build/package" \
    -DICON="$build/generated/velmora.ico" \
    -DOUTFILE="$build/$name.exe" "$root/packaging/windows/velmora.nsi" >"$build/package/makensis.log"
  rm -f "$build/$name.zip"
  (cd "$build/package" && python3 -m zipfile -c "$build/$name.zip" "$name")
  say "wrote $build/$name.exe and $build/$name.zip"
}

install_toolchain
build_deps
[ "$deps_only" -eq 0 ] || exit 0

qt=""
qtsvg=""
if [ "$window" -eq 1 ]; then
  status=0
  qt=$(scripts/windows-qt.sh) || status=$?
  [ "$status" -eq 0 ] || exit "$status"
  # Empty without QtSvg's source: then the build reads no SVG.
  qtsvg=$(scripts/windows-qt.sh --svg) || status=$?
  [ "$status" -eq 0 ] || exit "$status"
fi

# One Wine server for the whole stage: without it the first program's start
# raced the server's own start ("recvmsg: Connection reset by peer").
mkdir -p "$WINEPREFIX"
# A server already running for this Wine folder (a window left open) serves as well.
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# The build runs velmora-cli.exe to make the program icon, and the tests run
# under Wine. wineboot runs every time, beside the configure step: the first
# Wine program of a server starts Wine's own services, which, started from the
# build's icon step, would hold its output pipe open and ninja waiting forever.
[ -f "$WINEPREFIX/system.reg" ] || say "preparing Wine in $WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 &
wineboot=$!

say "building Velmora for Windows"
on_off() { [ "$1" -eq 1 ] && echo ON || echo OFF; }
# The host's moc, rcc and uic serve the cross-built Qt.
qt_options=()
[ -z "$qt" ] || qt_options=(-DQT_HOST_PATH=/usr -DCMAKE_PREFIX_PATH="$qt")
# QtSvg lives in a prefix of its own, which must also be a root to find packages in.
qt_roots=$qt
svg=OFF
if [ -n "$qtsvg" ]; then
  qt_roots="$qt;$qtsvg"
  qt_options+=(-DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$qtsvg")
  svg=ON
else
  say "no QtSvg: this build reads no SVG (\"SVG drawings are not supported on Windows\")"
fi
# A configured build remembers where it found Qt: a rebuilt Qt (a new prefix)
# needs a fresh configure.
if [ -n "$qt" ] && [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qxF "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# Release: no debug information to compile and link, which is most of the time.
# SVG through QtSvg, drawn in velmora-svg-helper.exe, when QtSvg was built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_PREFIX="$prefix" \
  -DVELMORA_CWEBP="$([ -f "$prefix/bin/cwebp.exe" ] && echo "$prefix/bin/cwebp.exe")" \
  -DVELMORA_BUILD_APP="$(on_off "$window")" -DVELMORA_WINDOWS_QT_PREFIX="$qt_roots" \
  "${qt_options[@]}" \
  -DVELMORA_WITH_SVG="$svg" -DVELMORA_WITH_WEBP="$(on_off "$cwebp")" \
  -DVELMORA_BUILD_TESTS="$(on_off "$run_tests")" >"$build/configure.log"
wait "$wineboot" || true
cmake --build "$build" -j"$jobs"
if [ -n "$qt" ]; then
  deploy_runtime "$build"
  [ "$run_tests" -eq 0 ] || deploy_runtime "$build/tests" offscreen
fi
[ "$package" -eq 0 ] || make_packages

[ "$run_tests" -eq 1 ] || exit 0
say "running the test suites under Wine"
# One ctest entry per test program (see tests/CMakeLists.txt).
(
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
)
[ "$package" -eq 0 ] || scripts/windows-package-test.sh "$build/velmora-$(project_version)-win64.exe"
