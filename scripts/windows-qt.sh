#!/usr/bin/env bash
# Qt 6 for 64-bit Windows, cross-built with MinGW-w64 from Debian's qt6-base
# source when the cache lacks it: Core, Gui, Widgets, the windows and offscreen
# platform plugins, the gif, ico and jpeg image plugins and the Windows styles,
# shared and stripped. Prints the installed prefix on standard output.
#
#   scripts/windows-qt.sh
#   scripts/windows-qt.sh --svg   # QtSvg against that Qt; prints its prefix, or
#                                 # nothing when its source is not there
#
# The prefix is kept in $VELMORA_WINDOWS_CACHE (default ~/.cache/velmora/windows),
# named by the source version and a hash of the options, the patch and the
# toolchain, so later clones and CI on the same machine reuse it. The first
# build takes about 35 minutes on two idle cores. Exit code 3: the source could
# not be fetched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
svg=0
case "${1:-}" in
  --svg) svg=1 ;;
  "") ;;
  *) echo "usage: $0 [--svg]" >&2; exit 2 ;;
esac
# Debian does not serve qt6-svg's source here: the tarball of QtSvg's own source
# (its module, licences and sources only) lives beside the project.
qtsvg_tarball=${VELMORA_QTSVG_TARBALL:-$root/../shared/windows-qt/qtsvg-everywhere-src-6.4.2-slim.tar.xz}
cache=${VELMORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora/windows}
jobs=${VELMORA_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-qt.cmake
patches=("$root"/packaging/windows/*.patch)
. scripts/debian-sources.sh

say() { echo "windows-qt.sh: $*" >&2; }

# No OpenGL, SQL, network, D-Bus, printing or XML: the window needs none of them.
# Debian's +dfsg tarball lacks wintab, so the tablet feature is off (also after
# "--": a configure run again in the same folder keeps the cached value).
configure_options=(
  -release -shared -qt-host-path /usr -xplatform win32-g++
  -nomake examples -nomake tests -no-opengl -no-feature-vulkan -no-feature-direct2d
  -no-dbus -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-testlib
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent
  -qt-freetype -no-fontconfig -qt-harfbuzz -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre
  -qt-doubleconversion
)
cmake_options=(-G Ninja -DFEATURE_tabletevent=OFF)

# The host's moc, rcc and uic serve the cross-build: the source must be the
# host Qt's own version.
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [ -z "$host_version" ]; then
  say "qt6-base-dev is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi
upstream=${host_version%%+*}
upstream=${upstream%%-*}
key=$({
  printf '%s\n' "$host_version" "${configure_options[@]}" "${cmake_options[@]}"
  cat "${patches[@]}" "$toolchain"
} | sha256sum | cut -c1-12)
prefix=$cache/qt-$upstream-$key
# The licences of the libraries Qt's DLLs hold (FreeType, HarfBuzz, PCRE2, ...),
# shipped beside them; also added to a prefix built before they were.
third_party_licences() {
  local source dir name
  source=$(source_dir_in "$cache/src" qt6-base)
  [ -n "$source" ] && [ -d "$prefix" ] || return 0
  mkdir -p "$prefix/licenses/3rdparty"
  for dir in freetype harfbuzz-ng pcre2 libpng libjpeg zlib double-conversion md4c; do
    for name in LICENSE LICENSE.txt LICENSE.md LICENCE COPYING ijg-license.txt; do
      [ -f "$source/src/3rdparty/$dir/$name" ] &&
        install -m 644 "$source/src/3rdparty/$dir/$name" "$prefix/licenses/3rdparty/$dir-$name"
    done
  done
  return 0
}
# Runs a configure command in DIR, then builds and installs there; the output
# goes to DIR/build.log, whose end is shown when a step fails.
#   configure_build_install WHAT DIR COMMAND...
configure_build_install() {
  local what=$1 dir=$2
  shift 2
  (cd "$dir" && "$@" && cmake --build . -j"$jobs" && cmake --install .) >"$dir/build.log" 2>&1 &&
    return 0
  tail -30 "$dir/build.log" >&2
  say "FAILED: the $what build (log: $dir/build.log)"
  return 1
}

# QtSvg, built as a module of the Qt in $prefix into a prefix of its own, named
# by that Qt and the tarball's hash: adding it never rebuilds Qt.
build_qtsvg() {
  if [ ! -f "$qtsvg_tarball" ]; then
    say "no QtSvg source ($qtsvg_tarball): the Windows build reads no SVG"
    return 0
  fi
  local svg_key svg_prefix svg_build
  svg_key=$({ echo "$key"; sha256sum <"$qtsvg_tarball"; } | sha256sum | cut -c1-12)
  svg_prefix=$cache/qtsvg-$upstream-$svg_key
  if [ ! -f "$svg_prefix/.complete" ]; then
    svg_build=$cache/build-qtsvg-$svg_key
    say "building QtSvg for Windows (about a minute; log: $svg_build/build/build.log)"
    rm -rf "$svg_prefix" "$svg_build"
    mkdir -p "$svg_build/src"
    tar -xJf "$qtsvg_tarball" -C "$svg_build/src" --strip-components=1
    mkdir "$svg_build/build"
    configure_build_install QtSvg "$svg_build/build" \
      "$prefix/bin/qt-configure-module" ../src -- -G Ninja -DCMAKE_INSTALL_PREFIX="$svg_prefix" ||
      return 1
    find "$svg_prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
    mkdir -p "$svg_prefix/licenses"
    cp -r "$svg_build/src/LICENSES" "$svg_prefix/licenses/qtsvg"
    touch "$svg_prefix/.complete"
    rm -rf "$svg_build"
  fi
  echo "$svg_prefix"
}

if [ -f "$prefix/.complete" ]; then
  third_party_licences
  if [ "$svg" -eq 1 ]; then build_qtsvg; else echo "$prefix"; fi
  exit 0
fi

src_root=$cache/src
mkdir -p "$src_root"
source=$(source_dir_in "$src_root" qt6-base)
if [ -z "$source" ]; then
  say "fetching Debian's qt6-base source"
  fetch_sources "$cache/apt" "$src_root" "qt6-base" >&2 || exit 3
  source=$(source_dir_in "$src_root" qt6-base)
fi
# Each patch once, so that a patch added later applies to a source fetched before it.
for patch in "${patches[@]}"; do
  applied=$source/.velmora-applied-$(basename "$patch")
  [ -f "$applied" ] && continue
  patch -d "$source" -p1 --forward <"$patch" >&2
  touch "$applied"
done

build=$cache/build-$key
mkdir -p "$build"
say "building Qt $upstream for Windows in $build (about 35 minutes on two idle cores; log: $build/build.log)"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-ccache)
  export CCACHE_DIR=${CCACHE_DIR:-$cache/ccache}
  export CCACHE_BASEDIR=$cache
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
rm -rf "$prefix"
configure_build_install Qt "$build" \
  "$source/configure" -prefix "$prefix" "${configure_options[@]}" "${launcher[@]}" -- \
  "${cmake_options[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake || exit 1

find "$prefix/bin" "$prefix/plugins" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
# Shipped beside the DLLs, which the LGPL asks for.
install -D -m 644 -t "$prefix/licenses" "$source/LICENSES/LGPL-3.0-only.txt" \
  "$source/LICENSES/GPL-3.0-only.txt"
third_party_licences
touch "$prefix/.complete"
rm -rf "$build"
say "Qt installed in $prefix"
if [ "$svg" -eq 1 ]; then build_qtsvg; else echo "$prefix"; fi
