#!/usr/bin/env bash
# Retakes docs/main-window.png, docs/icon-choices.png, docs/size-preview.png,
# docs/about-window.png and docs/batch-window.png: the built window under Xvfb
# with the openbox window manager, converting a copy of the logo at a neutral
# path to an icon, the ICO button's menu of sizes and fit, the sizes as they
# will be saved, Help > About, then the batch window converting a folder of 50
# images (one of them broken) to icons. Needs xvfb, openbox, xdotool, x11-utils
# and imagemagick (scripts/install-deps.sh --tests).
set -euo pipefail
cd "$(dirname "$0")/.."
. docs/screen-session.sh
program="$PWD/${1:-build}/velmora"
display=:${VELMORA_SCREEN:-97}
work=$(mktemp -d)
# The window shows this path: a neutral one, made here and removed afterwards.
pictures=/tmp/Pictures
[ ! -e "$pictures" ] || { echo "screenshots: $pictures is in the way" >&2; exit 1; }
mkdir "$pictures"
cp app/resources/logo.png "$pictures/logo.png"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work" "$pictures"
}
trap cleanup EXIT

start_screen "$display"
HOME="$work" "$program" "$pictures/logo.png" >/dev/null 2>&1 &
pids+=($!)

click_at() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; }

main=$(window_id Velmora)
sleep 1
click_at "$main" 172 312 # Convert to ICO
dialog=$(window_id "Save As")
xdotool windowactivate --sync "$dialog" key Return
sleep 1
[ -f "$pictures/logo.ico" ] || { echo "screenshots: the icon was not written" >&2; exit 1; }
xdotool mousemove --window "$main" 5 60  # no tooltip in the picture
sleep 1
shoot "$main" docs/main-window.png

# The icon choices: the ICO button's context menu, over the window.
click_at "$main" 172 312 3
sleep 1
frame=$(xwininfo -id "$main" -children | awk '/Parent window id/ {print $4}')
read -r fx fy fw fh < <(xwininfo -id "$frame" |
  awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
       /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
import -window root -crop "$((fw + 130))x$((fh + 260))+$fx+$fy" +repage docs/icon-choices.png
xdotool key Up Return # the menu's last item: the sizes as they will be saved
sizes=$(window_id "Icon sizes of logo.png")
sleep 1
shoot "$sizes" docs/size-preview.png
xdotool windowclose "$sizes"
sleep 0.5

xdotool windowactivate --sync "$main" key alt+h # Help
sleep 0.5
xdotool key Up Return    # the last item: About
about=$(window_id About)
sleep 1
shoot "$about" docs/about-window.png
xdotool windowclose "$about"
sleep 0.5

# The batch window: a folder of 50 images added with its Add folder button
# (xdotool cannot drag from a file manager), converted to icons.
many="$pictures/many"
mkdir "$many"
for n in $(seq -w 1 49); do cp app/resources/logo.png "$many/photo-$n.png"; done
echo "not an image" >"$many/photo-50.png"
xdotool windowactivate --sync "$main" key ctrl+shift+o
batch=$(window_id "Velmora - Many files")
sleep 1
click_at "$batch" 135 394 # Add folder...
folder=$(window_id "Find Directory")
xdotool windowactivate --sync "$folder" key ctrl+a
xdotool type "$many"
xdotool key Return
sleep 1
click_at "$batch" 523 394 # Convert all
for _ in $(seq 100); do [ "$(ls "$many"/*.ico 2>/dev/null | wc -l)" -ge 49 ] && break; sleep 0.2; done
sleep 1
xdotool mousemove --window "$batch" 5 5 # no tooltip in the picture
shoot "$batch" docs/batch-window.png
echo "wrote docs/main-window.png, docs/icon-choices.png, docs/size-preview.png," \
  "docs/about-window.png and docs/batch-window.png"

# The Windows window as well, when scripts/windows.sh has built it.
if [ -f build-windows/velmora.exe ]; then
  docs/windows-screenshots.sh
fi
