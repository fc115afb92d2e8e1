#!/usr/bin/env bash
# Installs the Windows installer silently under Wine, runs the installed
# velmora.exe --version and velmora-cli.exe on a file named with blanks and
# non-ASCII characters, uninstalls it, and checks that nothing is left: no
# file, no Start menu entry, no registry key.
#
#   scripts/windows-package-test.sh build-windows/velmora-VERSION-win64.exe
#
# Runs in a Wine folder of its own, removed afterwards.
set -euo pipefail
installer=$(realpath "$1")
version=$(basename "$installer" | sed -n 's/^velmora-\([0-9.]*\)-win64\.exe$/\1/p')
[ -n "$version" ] || { echo "windows-package-test.sh: not an installer name: $1" >&2; exit 2; }
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "windows-package-test.sh: FAILED: $*" >&2; exit 1; }

mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1
drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Velmora"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'

"$wine" "$installer" /S || fail "the silent install exited with $?"
[ -f "$folder/velmora.exe" ] || fail "no velmora.exe in $folder"
shortcut=$(find "$drive" -iname 'Velmora.lnk' | head -1)
[ -n "$shortcut" ] || fail "no Start menu entry"
"$wine" reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | grep -q "$version" ||
  fail "the uninstall entry does not name version $version"
"$wine" reg query 'HKLM\Software\Classes\.png\OpenWithProgids' /v Velmora.Image >/dev/null 2>&1 ||
  fail "no Open with entry for .png"

printed=$("$wine" "$folder/velmora.exe" --version | tr -d '\r')
[ "$printed" = "velmora $version" ] || fail "velmora.exe --version printed '$printed'"
sample="$drive/Bilder mit Ümlaut/ein Bild é.png"
mkdir -p "$(dirname "$sample")"
cp "$(dirname "$0")/../app/resources/logo.png" "$sample"
"$wine" "$folder/velmora-cli.exe" ico "C:\\Bilder mit Ümlaut\\ein Bild é.png" ||
  fail "the installed velmora-cli.exe could not convert a file"
[ -s "${sample%.png}.ico" ] || fail "no icon beside the source"

"$wine" "$folder/uninstall.exe" /S || fail "the silent uninstall exited with $?"
# The uninstaller copies itself away and returns at once; wait for the copy.
for _ in $(seq 60); do
  [ -e "$folder" ] || break
  sleep 0.5
done
[ ! -e "$folder" ] || fail "left behind: $(find "$folder" | head -5 | tr '\n' ' ')"
[ -z "$(find "$drive" -iname 'Velmora.lnk')" ] || fail "the Start menu entry is left"
for key in "$uninstall_key" 'HKLM\Software\Velmora' 'HKLM\Software\Classes\Velmora.Image' \
    'HKLM\Software\Classes\Applications\velmora.exe'; do
  ! "$wine" reg query "$key" >/dev/null 2>&1 || fail "registry key left: $key"
done
! "$wine" reg query 'HKLM\Software\Classes\.png\OpenWithProgids' /v Velmora.Image >/dev/null 2>&1 ||
  fail "the Open with entry for .png is left"
echo "windows-package-test.sh: installed, ran and uninstalled $(basename "$installer") under Wine; nothing left"
