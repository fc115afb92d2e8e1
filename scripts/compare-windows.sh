#!/usr/bin/env bash
# Converts every test image (../shared/testdata and ../shared/bench-inputs) with
# the Linux velmora-cli and with velmora-cli.exe under Wine, and checks that both give the same exit code, the same message
# and the same bytes. Sources and destinations carry blanks and non-ASCII
# characters in their names. The webp command is compared on a few images whose
# names hold the characters the Windows command-line quoting has to carry.
#
#   scripts/compare-windows.sh [--every N] [LINUX_BUILD [WINDOWS_BUILD]]
#
# --every N takes every Nth image only (a quicker check for CI). The project's
# WebP sources are compared too. SVG sources are drawn by librsvg on Linux and by
# QtSvg on Windows: they are left out of the byte comparison, and instead the
# ordinary icon drawings in tests/data/svg/ordinary/ (and the logo) are drawn at
# 64 and 256 pixels by both and compared per pixel (scripts/compare-pixels.py): on
# at least 97% of the pixels (80% for a drawing with text, whose fonts are each
# system's own) no channel may differ by more than 24, and the alpha of the whole
# image by no more than 2% on average.
# Every output goes to a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

every=1
if [ "${1:-}" = --every ]; then
  every=$2
  shift 2
fi

# The test images live beside the project; without them, as the tests do, skip.
if [ ! -d ../shared/testdata ]; then
  echo "compare-windows.sh: no ../shared/testdata beside the project; nothing compared" >&2
  exit 0
fi

linux_build=$(realpath "${1:-build}")
windows_build=$(realpath "${2:-${VELMORA_WINDOWS_BUILD:-build-windows}}")
testdata=$(realpath ../shared/testdata)
benchinputs=../shared/bench-inputs
[ -d "$benchinputs" ] || benchinputs=$testdata
export WINEPREFIX=${WINEPREFIX:-$windows_build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export VELMORA_WINE=/usr/lib/wine/wine64
export LINUX_CLI=$linux_build/velmora-cli
export WINDOWS_CLI=$windows_build/velmora-cli.exe
jobs=${VELMORA_JOBS:-$(nproc)}

for program in "$LINUX_CLI" "$WINDOWS_CLI" "$VELMORA_WINE"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "compare-windows.sh: $program missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCES="Sources ü €"
mkdir -p "$work/$SOURCES" "$work/linux/Out é" "$work/windows/Out é"

# Copies under names with blanks and non-ASCII characters; the index keeps them apart.
index=0
seen=0
while IFS= read -r -d '' file; do
  seen=$((seen + 1))
  [ $((seen % every)) -eq 0 ] || [ "$every" -eq 1 ] || continue
  index=$((index + 1))
  base=${file##*/}
  cp "$file" "$work/$SOURCES/$(printf '%04d' "$index") – ${base%.*} ñ.${base##*.}"
done < <(find "$testdata" "$benchinputs" -type f -regextype posix-extended \
  -iregex '.*\.(png|apng|bmp|gif|jpe?g|ico|cur)' -print0 | sort -zu)
# The few WebP sources, each time: the Windows build's WebP decoder is new.
for file in tests/data/webp/*.webp; do
  index=$((index + 1))
  base=${file##*/}
  cp "$file" "$work/$SOURCES/$(printf '%04d' "$index") – ${base%.*} ñ.webp"
done

# One conversion on both systems, run from the side's own folder with the same
# relative names, so the messages can be compared as they are. Prints a line
# for each difference.
compare_one() {
  local command=$1 name=$2
  local source="../$SOURCES/$name" destination="Out é/$name.$command"
  local linux_code=0 windows_code=0 linux_text windows_text
  linux_text=$(cd linux && "$LINUX_CLI" "$command" "$source" -o "$destination" 2>&1) ||
    linux_code=$?
  windows_text=$(cd windows && "$VELMORA_WINE" "$WINDOWS_CLI" "$command" "$source" \
    -o "$destination" 2>&1) || windows_code=$?
  # Windows names the files with its own separator; these names hold no other "\".
  windows_text=${windows_text//$'\r'/}
  windows_text=${windows_text//\\//}
  # Wine now and then fails a run under load (as the suites' runs in windows.sh): a
  # difference counts only if a second run gives it too.
  if [ "$linux_code" != "$windows_code" ] || [ "$linux_text" != "$windows_text" ]; then
    windows_code=0
    windows_text=$(cd windows && "$VELMORA_WINE" "$WINDOWS_CLI" "$command" "$source" \
      -o "$destination" 2>&1) || windows_code=$?
    windows_text=${windows_text//$'\r'/}
    windows_text=${windows_text//\\//}
  fi
  if [ "$linux_code" != "$windows_code" ]; then
    echo "DIFFERENT exit code ($linux_code, $windows_code): $command $name"
    echo "  Linux:   $linux_text"
    echo "  Windows: $windows_text"
  elif [ "$linux_text" != "$windows_text" ]; then
    echo "DIFFERENT message: $command $name"
    echo "  Linux:   $linux_text"
    echo "  Windows: $windows_text"
  elif [ -f "linux/$destination" ] || [ -f "windows/$destination" ]; then
    cmp -s "linux/$destination" "windows/$destination" ||
      echo "DIFFERENT bytes: $command $name"
  fi
  echo "done $command"
}
export -f compare_one

cd "$work"
# Wine's server stays up between the runs; starting it once here saves each run the wait.
"$VELMORA_WINE" "$WINDOWS_CLI" --version >/dev/null
report=$work/report.txt
for command in bmp ico; do
  (cd "$SOURCES" && printf '%s\0' *) |
    xargs -0 -P "$jobs" -I{} bash -c 'compare_one "$0" "$1"' "$command" {} >>"$report"
done

# webp: the encoder beside each program, awkward names on both ends.
webp_names=(
  "-leading dash.png"
  "a & b %PATH% ^caret (1) 'quoted'.png"
  "trailing blank .png"
  "naïve 漢字 €.png"
)
webp_sources=(png/pngsuite/basn6a08.png png/pngsuite/basn2c08.png jpeg/samples/cat.jpg
  png/pngsuite/basn0g08.png)
webp_compared=0
if [ -f "$windows_build/cwebp.exe" ] && [ -x "$linux_build/cwebp" ]; then
  for i in "${!webp_names[@]}"; do
    source=$testdata/${webp_sources[$i]}
    [ -f "$source" ] || continue
    cp "$source" "$SOURCES/${webp_names[$i]}"
    linux_code=0 windows_code=0
    (cd linux && "$LINUX_CLI" webp "../$SOURCES/${webp_names[$i]}" \
      -o "Out é/${webp_names[$i]}.webp") >/dev/null 2>&1 || linux_code=$?
    (cd windows && "$VELMORA_WINE" "$WINDOWS_CLI" webp "../$SOURCES/${webp_names[$i]}" \
      -o "Out é/${webp_names[$i]}.webp") >/dev/null 2>&1 || windows_code=$?
    if [ "$linux_code" != 0 ] || [ "$windows_code" != 0 ]; then
      echo "DIFFERENT webp run (exit codes $linux_code, $windows_code): ${webp_names[$i]}" >>"$report"
    elif ! cmp -s "linux/Out é/${webp_names[$i]}.webp" "windows/Out é/${webp_names[$i]}.webp"; then
      echo "DIFFERENT bytes: webp ${webp_names[$i]}" >>"$report"
    fi
    webp_compared=$((webp_compared + 1))
  done
else
  echo "compare-windows.sh: no cwebp beside one of the programs; webp not compared" >&2
fi

# SVG: the two renderers within a tolerance, when the Windows build reads SVG.
svg_compared=0
if "$VELMORA_WINE" "$WINDOWS_CLI" --help 2>/dev/null | grep -q 'SVG'; then
  mkdir -p svg/linux svg/windows
  for drawing in "$root"/tests/data/svg/ordinary/*.svg "$root"/tests/data/svg/logo.svg; do
    for side in 64 256; do
      name=$(basename "$drawing" .svg)-$side
      # The drawing's own size replaced: both programs then draw it at that size.
      sed -E "0,/<svg/s/(<svg[^>]*) width=\"[^\"]*\" height=\"[^\"]*\"/\1 width=\"$side\" height=\"$side\"/" \
        "$drawing" >"svg/$name.svg"
      (cd svg && "$LINUX_CLI" bmp "$name.svg" -o "linux/$name.bmp") 2>&1 |
        sed "s/^/DIFFERENT Linux run: /" >>"$report"
      (cd svg && "$VELMORA_WINE" "$WINDOWS_CLI" bmp "$name.svg" -o "windows/$name.bmp") 2>&1 |
        sed "s/^/DIFFERENT Windows run: /" >>"$report"
      loose=0
      ! grep -q '<text' "$drawing" || loose=1
      python3 "$root/scripts/compare-pixels.py" "svg/linux/$name.bmp" "svg/windows/$name.bmp" \
        "$loose" >>"$report"
      svg_compared=$((svg_compared + 1))
    done
  done
else
  echo "compare-windows.sh: the Windows build reads no SVG; the renderers not compared" >&2
fi

runs=$(grep -c '^done ' "$report" || true)
differences=$(grep -c '^DIFFERENT' "$report" || true)
grep -v '^done ' "$report" || true
echo "compare-windows.sh: $index images, $runs bmp/ico runs, $webp_compared webp runs and" \
  "$svg_compared SVG drawings on each system, $differences differences"
[ "$differences" -eq 0 ] && [ "$runs" -eq $((2 * index)) ]
