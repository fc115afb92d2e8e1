#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder and
# checks its name, contents, dependencies, desktop files and manual pages.
#   packaging/check-deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-deb: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb="$work/velmora_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work" >&2; fail "no $(basename "$deb")"; exit 1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in usr/bin/velmora usr/bin/velmora-cli \
  usr/share/applications/velmora.desktop \
  usr/share/metainfo/io.github.velmora.Velmora.metainfo.xml \
  usr/share/icons/hicolor/256x256/apps/velmora.png \
  usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-cli.1.gz; do
  grep -qx "\./$file" <<<"$contents" || fail "missing /$file"
done
# The encoder comes from Debian's webp package, which owns /usr/bin/cwebp.
grep -q '/cwebp$' <<<"$contents" && fail "ships its own cwebp"
grep -v '^\./usr/' <<<"$contents" | grep -qv '^\./$' && fail "files outside /usr"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo zlib1g libdeflate0 webp libc6; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/velmora.desktop" || fail "desktop entry"
appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/io.github.velmora.Velmora.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "metainfo"; }
for page in velmora velmora-cli; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done
# The packaged programs start (the window answers --version without a display).
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/velmora" --version)" = "velmora $version" ] ||
  fail "velmora --version"
"$root/usr/bin/velmora-cli" --version | grep -q "$version" || fail "velmora-cli --version"

[ "$failures" -eq 0 ] && echo "check-deb: $(basename "$deb") is complete"
exit "$failures"
