#!/usr/bin/env bash
# Installs the Windows installer silently under Wine, checks the uninstall
# entry, the file type and Explorer's "Convert with Velmora" entries, runs the
# installed velmora.exe --version and velmora-cli.exe on a file named with
# blanks and non-ASCII characters,
# uninstalls it, and checks that nothing is left: no file, no Start menu entry,
# no registry key, and after Wine's restart nothing in %TEMP%.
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

temp=$drive/users/$(id -un)/Temp
# A value of a key as reg prints it: "    NAME    REG_TYPE    DATA".
value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"; }

had_associations=0
! "$wine" reg query 'HKLM\Software\Classes\SystemFileAssociations' >/dev/null 2>&1 || had_associations=1

"$wine" "$installer" /S || fail "the silent install exited with $?"
[ -f "$folder/velmora.exe" ] || fail "no velmora.exe in $folder"
[ -n "$(find "$drive" -ipath '*/Start Menu/Programs/Velmora/Velmora.lnk')" ] ||
  fail "no Start menu entry in a Velmora folder"
[ "$(value "$uninstall_key" DisplayVersion)" = "$version" ] ||
  fail "the uninstall entry does not name version $version"
[ "$(value "$uninstall_key" Publisher)" = "Velmora Labs" ] || fail "no publisher"
[ "$(value "$uninstall_key" DisplayIcon)" = 'C:\Program Files\Velmora\velmora.exe,0' ] ||
  fail "the uninstall entry has no icon"
size=$(value "$uninstall_key" EstimatedSize)
# In KiB: the files take some 30 MB.
[ -n "$size" ] && (( size > 10000 && size < 100000 )) || fail "EstimatedSize is '$size'"
[ "$(value 'HKLM\Software\Classes\Velmora.Image' FriendlyTypeName)" = "Velmora image" ] ||
  fail "the file type has no name"
"$wine" reg query 'HKLM\Software\Classes\Velmora.Image\DefaultIcon' 2>/dev/null | grep -q 'velmora.exe,0' ||
  fail "the file type has no icon"
# Explorer's "Convert with Velmora" and "Open with" for every type the program
# reads; .svg where the package reads SVG. The keys are read from one listing:
# a Wine start for each value took a minute and failed now and then.
extensions=(.png .bmp .jpg .jpeg .gif .ico .cur .webp)
[ ! -f "$folder/Qt6Svg.dll" ] || extensions+=(.svg)
classes_root='HKEY_LOCAL_MACHINE\Software\Classes\'
list_classes() { "$wine" reg query 'HKLM\Software\Classes' /s 2>/dev/null | tr -d '\r'; }
# A value in that listing, of KEY (below HKLM\Software\Classes\) and NAME;
# the exit code says whether there is one.
class_value() {
  KEY="$classes_root$1" NAME=$2 awk '
    $0 == ENVIRON["KEY"] { inside = 1; next }
    /^$/ { inside = 0 }
    inside && $1 == ENVIRON["NAME"] { sub(/^ *[^ ]+ +REG_[A-Z]+ */, ""); print; found = 1; exit }
    END { exit !found }' <<<"$classes"
}
has_class_key() { grep -qxF "$classes_root$1" <<<"$classes"; }
classes=$(list_classes)
for extension in "${extensions[@]}"; do
  verb="SystemFileAssociations\\$extension\\shell\\Velmora.Convert"
  [ "$(class_value "$verb" MUIVerb)" = "Convert with Velmora" ] ||
    fail "no Convert with Velmora for $extension"
  command=$(class_value "$verb\command" '(Default)')
  [ "$command" = '"C:\Program Files\Velmora\velmora.exe" --convert "%1"' ] ||
    fail "the Convert with Velmora command for $extension is '$command'"
  [ "$(class_value "$verb" MultiSelectModel)" = Player ] ||
    fail "Convert with Velmora for $extension takes one file of a selection"
  class_value "$extension\OpenWithProgids" Velmora.Image >/dev/null ||
    fail "no Open with entry for $extension"
done
lines=$(wc -l <"$folder/README.txt")
[ "$(grep -c $'\r$' "$folder/README.txt")" = "$lines" ] || fail "README.txt has Unix line ends"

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
[ -z "$(find "$drive" -ipath '*/Start Menu/Programs/Velmora*')" ] || fail "the Start menu entry is left"
for key in "$uninstall_key" 'HKLM\Software\Velmora' 'HKLM\Software\Classes\Velmora.Image' \
    'HKLM\Software\Classes\Applications\velmora.exe'; do
  ! "$wine" reg query "$key" >/dev/null 2>&1 || fail "registry key left: $key"
done
classes=$(list_classes)
for extension in "${extensions[@]}"; do
  ! class_value "$extension\OpenWithProgids" Velmora.Image >/dev/null ||
    fail "the Open with entry for $extension is left"
  # Created for this program alone, they go with it.
  ! has_class_key "SystemFileAssociations\\$extension\\shell" ||
    fail "registry key left: SystemFileAssociations\\$extension\\shell"
done
[ "$had_associations" = 1 ] || ! has_class_key SystemFileAssociations ||
  fail "empty key left: SystemFileAssociations"
# The uninstaller ran as a copy in %TEMP%, which cannot remove its own file:
# Windows removes it, and its folder, at the next start.
"$wine" wineboot --restart >/dev/null 2>&1
left=$(find "$temp" -mindepth 1 -maxdepth 1)
[ -z "$left" ] || fail "left in %TEMP% after a restart: $left"
echo "windows-package-test.sh: installed, ran and uninstalled $(basename "$installer") under Wine; nothing left"
