#!/usr/bin/env python3
"""Compares two BMP files of one size drawn by two SVG renderers, within a tolerance.

    compare-pixels.py A.bmp B.bmp LOOSE

Prints nothing when they agree, else one line starting "DIFFERENT". The BMPs are the
ones velmora-cli writes: 32 bits with alpha, or 24 when opaque, bottom row first.
"""
import struct
import sys

# No channel may differ by more than CLOSE (premultiplied) on at least SHARE of the
# pixels: 97% (the two renderers place a curved path's dashes a little apart), 80%
# for a drawing with text (LOOSE=1), whose glyphs come from each system's own
# fonts; drawn without any glyph it falls near 70%. The alpha of the whole image
# may differ by at most 2% on average: a shape missing on one side shows there.
CLOSE = 24
SHARE = (0.97, 0.80)
MEAN_ALPHA = 0.02 * 255


def pixels(path):
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    step = bits // 8
    stride = (width * step + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        start = offset + y * stride
        row = data[start:start + width * step]
        rows.append([tuple(row[x:x + 3]) + ((row[x + 3],) if step == 4 else (255,))
                     for x in range(0, len(row), step)])
    return (width, abs(height)), rows


def main():
    first, second, loose = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    try:
        (size_a, a), (size_b, b) = pixels(first), pixels(second)
    except (OSError, struct.error) as error:
        print(f"DIFFERENT SVG drawing (not read: {error}): {second}")
        return
    if size_a != size_b:
        print(f"DIFFERENT SVG size {size_a} and {size_b}: {second}")
        return
    limit, least = CLOSE, SHARE[1] if loose else SHARE[0]
    count = size_a[0] * size_a[1]
    close = alpha_gap = 0
    for row_a, row_b in zip(a, b):
        for p, q in zip(row_a, row_b):
            # Colour matters only where something is drawn: premultiplied distance.
            gaps = [abs(p[i] * p[3] - q[i] * q[3]) / 255 for i in range(3)]
            gaps.append(abs(p[3] - q[3]))
            close += max(gaps) <= limit
            alpha_gap += abs(p[3] - q[3])
    share, mean = close / count, alpha_gap / count
    if share < least or mean > MEAN_ALPHA:
        print(f"DIFFERENT SVG pixels ({share:.2%} within {limit}, mean alpha gap "
              f"{mean:.1f}): {second}")


main()
