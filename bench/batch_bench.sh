#!/bin/sh
# 200 icons of 512 x 512 to ICO (256, 128, 64, 32): velmora-cli ico -j2 against
# velmora-cli ico -j1, ImageMagick driven by xargs -P2 and Pillow with a pool of
# two processes. Each tool writes into a folder of its own, emptied of its
# outputs at the start of every run (inside the timing, alike for all).
#
#   bench/batch_bench.sh [RUNS]      (velmora-cli from build/, or $VELMORA_CLI)
#
# With $BENCH naming a timing program that takes "-n RUNS --timeout S --vs 'B'
# -- A" and runs A and B in turn, each pair is timed interleaved; without it
# each command runs RUNS times under /usr/bin/time, one after the other.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=${VELMORA_CLI:-$ROOT/build/velmora-cli}
RUNS=${1:-5}
IM=/usr/bin/convert-im6.q16
PYTHON=/usr/bin/python3
SOURCE=$ROOT/../shared/bench-inputs/icon-1024-rgba.png
WORK=${TMPDIR:-/tmp}/velmora-batch-bench
COUNT=200

rm -rf "$WORK"
mkdir -p "$WORK/in"
# One 512 x 512 RGBA icon, copied under 200 names.
"$PYTHON" -c "import sys; from PIL import Image; \
Image.open(sys.argv[1]).convert('RGBA').resize((512, 512), Image.LANCZOS).save(sys.argv[2])" \
    "$SOURCE" "$WORK/icon-512.png"
i=0
while [ $i -lt $COUNT ]; do
    cp "$WORK/icon-512.png" "$WORK/in/icon-$i.png"
    i=$((i + 1))
done
for tool in j1 j2 im pil; do cp -r "$WORK/in" "$WORK/$tool"; done

cat > "$WORK/pil_pool.py" <<'PY'
import glob, sys
from multiprocessing import Pool
from PIL import Image

def to_ico(name):
    Image.open(name).save(name[:-4] + ".ico", sizes=[(256, 256), (128, 128), (64, 64), (32, 32)])

if __name__ == "__main__":
    with Pool(2) as pool:
        pool.map(to_ico, sorted(glob.glob(sys.argv[1] + "/*.png")), chunksize=4)
PY

J2="sh -c 'rm -f $WORK/j2/*.ico; exec $CLI ico -j2 $WORK/j2/*.png'"
J1="sh -c 'rm -f $WORK/j1/*.ico; exec $CLI ico -j1 $WORK/j1/*.png'"
IMX="sh -c 'rm -f $WORK/im/*.ico; printf \"%s\\\\0\" $WORK/im/*.png | \
xargs -0 -P2 -I{} $IM {} -define icon:auto-resize=256,128,64,32 {}.ico'"
PIL="sh -c 'rm -f $WORK/pil/*.ico; exec $PYTHON $WORK/pil_pool.py $WORK/pil'"

if [ -n "${BENCH:-}" ]; then
    for peer in "$J1" "$IMX" "$PIL"; do
        echo "== velmora-cli ico -j2  vs  $peer"
        eval "$BENCH -n $RUNS --timeout 1800 --vs \"\$peer\" -- $J2"
    done
else
    for command in "$J2" "$J1" "$IMX" "$PIL"; do
        echo "== $command"
        n=0
        while [ $n -lt "$RUNS" ]; do
            eval "/usr/bin/time -f '%e s wall, %M KiB peak' $command"
            n=$((n + 1))
        done
    done
fi
# Every tool made all 200 icons.
for tool in j1 j2 im pil; do
    echo "$tool: $(ls "$WORK/$tool" | grep -c '\.ico$') icons"
done
