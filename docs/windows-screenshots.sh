#!/usr/bin/env bash
# Retakes docs/windows-main-window.png and docs/windows-about-window.png:
# build-windows/velmora.exe under Wine in Xvfb with openbox, converting a copy
# of the logo to an icon, then Help > About, as docs/screenshots.sh does for
# the Linux window. Needs scripts/windows.sh's build and Wine folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. docs/screen-session.sh
build=$PWD/${1:-build-windows}
display=:${VELMORA_SCREEN:-98}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX=$build/wine WINEDEBUG=-all
[ -f "$build/velmora.exe" ] || { echo "windows-screenshots: no $build/velmora.exe" >&2; exit 1; }
# The window shows this path: a neutral one on Wine's own drive.
pictures="$WINEPREFIX/drive_c/users/Public/Pictures"
mkdir -p "$pictures"
rm -f "$pictures/logo.ico"
cp app/resources/logo.png "$pictures/logo.png"
pids=()
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -f "$pictures/logo.png" "$pictures/logo.ico"
}
trap cleanup EXIT

start_screen "$display"
"$wine" "$build/velmora.exe" 'C:\users\Public\Pictures\logo.png' >/dev/null 2>&1 &
pids+=($!)
disown # ended by the Wine server's end, which bash would report

main=$(window_id Velmora)
sleep 2
xdotool windowactivate --sync "$main"
xdotool key alt+i # Convert to ICO
sleep 2              # Wine's own save dialog, with the proposed name, has the focus
xdotool key Return
for _ in $(seq 50); do [ -f "$pictures/logo.ico" ] && break; sleep 0.2; done
[ -f "$pictures/logo.ico" ] || { echo "windows-screenshots: the icon was not written" >&2; exit 1; }
xdotool mousemove --window "$main" 5 60 # no tooltip in the picture
sleep 1
shoot "$main" docs/windows-main-window.png

xdotool windowactivate --sync "$main" key alt+h
sleep 0.5
xdotool key Up Return # the last item: About
about=$(window_id About)
sleep 1
shoot "$about" docs/windows-about-window.png
echo "wrote docs/windows-main-window.png and docs/windows-about-window.png"
