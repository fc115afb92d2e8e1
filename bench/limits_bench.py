#!/usr/bin/env python3
"""Time and peak memory of velmora-cli on small files that declare huge images.

    bench/limits_bench.py [--cli build/velmora-cli] [--keep DIR]

Makes the files itself (a few bytes to a few hundred KB each), runs `velmora-cli bmp`
and `velmora-cli ico` on each under /usr/bin/time -v, and prints one Markdown table row
per run. Goals: a file over the pixel limit (or whose output could never be written) is
refused in under 0.5 s and 50 MB; a file under it costs at most 1.2 x (its bitmap + its
bytes on disk) + the fixed state of a run (the peak of loading a 1 x 1 GIF, plus 2 MiB
for the tables and buffers of the costlier decoders, libjpeg's above all, plus 2 MiB
because the program's heap lies on 2 MiB pages, so its resident size grows in such steps).
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTDATA = os.path.join(ROOT, "..", "shared", "testdata")
LIMIT = 1 << 28
REFUSAL_SECONDS = 0.5
REFUSAL_MIB = 50
MEMORY_RATIO = 1.2
HEAP_PAGE_MIB = 2


def gif(w, h, data=b"\x44"):
    """A GIF whose only image is w x h; `data` is its one code sub-block."""
    return (b"GIF89a" + struct.pack("<HHBBB", w, h, 0, 0, 0) + b"\x2c" +
            struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02" + bytes([len(data)]) + data +
            b"\x00\x3b")


def bmp(w, h, bits, compression, data=b""):
    table = b"\x00\x00\xff\x00" if bits <= 8 else b""
    offset = 54 + len(table)
    return (b"BM" + struct.pack("<IIIIiiHHIIiiII", offset + len(data), 0, offset, 40, w, h, 1,
                                bits, compression, len(data), 2835, 2835, len(table) // 4, 0) +
            table + data)


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(w, h, bit_depth, colour_type, rows=True):
    """A PNG of zero samples; with `rows` every row is really there (compressed)."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    row = b"\x00" * (1 + (w * channels * bit_depth + 7) // 8)
    compressor = zlib.compressobj(9)
    idat = bytearray()
    for _ in range(h if rows else 1):
        idat += compressor.compress(row)
    idat += compressor.flush()
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bit_depth, colour_type, 0, 0, 0)) +
            chunk(b"IDAT", bytes(idat)) + chunk(b"IEND", b""))


def icon(image):
    return struct.pack("<HHHBBBBHHII", 0, 1, 1, 0, 0, 0, 0, 1, 32, len(image), 22) + image


def jpeg_declaring(name, w, h):
    """A JPEG of the test images with another size in its frame header."""
    data = bytearray(open(os.path.join(TESTDATA, name), "rb").read())
    for i in range(2, len(data) - 9):
        if data[i] == 0xFF and data[i + 1] in (0xC0, 0xC2):
            struct.pack_into(">HH", data, i + 5, h, w)
            return bytes(data)
    sys.exit("no frame header in " + name)


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + b"\x00" * (len(data) & 1)


def webp(chunks):
    return riff_chunk(b"RIFF", b"WEBP" + chunks)


# Lossless bitstreams made by cwebp: a uniform 16383 x 16383 picture and one black pixel.
VP8L_16383 = b"/\xfe\xbf\xff\x0f\x07P\x9ezT\xab\xff\x81\x88\xe8\x7f\x00"
VP8L_1X1 = b"/\x00\x00\x00\x00\x07\x10\x11\xfd\x0fDD\xff\x03"


def webp_animation(w, h, frame):
    """An animation of one 1 x 1 frame at the top left of a w x h canvas."""
    def le24(v):
        return struct.pack("<I", v)[:3]
    return webp(riff_chunk(b"VP8X", struct.pack("<I", 0x12) + le24(w - 1) + le24(h - 1)) +
                riff_chunk(b"ANIM", b"\x00" * 6) +
                riff_chunk(b"ANMF", le24(0) * 4 + le24(100) + b"\x00" + riff_chunk(b"VP8L", frame)))


# With only the bitmap's own limit, the BMP writer's limit (a file over 4 GiB) refuses.
NO_LIMIT = ["--max-pixels", "0"]


# name, bytes, declared width and height, sparse tail in bytes, extra options to run with
def crafted_files():
    small_jpeg = open(os.path.join(TESTDATA, "jpeg/samples/hopper.jpg"), "rb").read()
    return [
        ("gif-30000.gif", gif(30000, 30000), 30000, 30000, 0),
        ("gif-20000.gif", gif(20000, 20000), 20000, 20000, 0),
        ("gif-65535x32767.gif", gif(65535, 32767), 65535, 32767, 0, NO_LIMIT),
        ("bmp-2147483647x1.bmp", bmp(2147483647, 1, 24, 0), 2147483647, 1, 0, NO_LIMIT),
        ("bmp-rle8-30000.bmp", bmp(30000, 30000, 8, 1, b"\x00\x01"), 30000, 30000, 0),
        ("jpeg-progressive-20000.jpg",
         jpeg_declaring("jpeg/mozilla/jpg-progressive.jpg", 20000, 20000), 20000, 20000, 0),
        ("jpeg-progressive-46340.jpg",
         jpeg_declaring("jpeg/mozilla/jpg-progressive.jpg", 46340, 46340), 46340, 46340, 0),
        ("png-1bit-37000.png", png(37000, 37000, 1, 0), 37000, 37000, 0),
        ("ico-png-30000.ico", icon(png(30000, 30000, 1, 0)), 30000, 30000, 0),
        # Under the limit: what they cost is the bitmap and the file.
        ("gif-12000.gif", gif(12000, 12000), 12000, 12000, 0),
        ("bmp-rle8-12000.bmp", bmp(12000, 12000, 8, 1, b"\x00\x01"), 12000, 12000, 0),
        ("png-1bit-12000.png", png(12000, 12000, 1, 0), 12000, 12000, 0),
        ("png-rgba-12000.png", png(12000, 12000, 8, 6), 12000, 12000, 0),
        ("ico-png-rgba-12000.ico", icon(png(12000, 12000, 8, 6)), 12000, 12000, 0),
        ("jpeg-baseline-12000.jpg", jpeg_declaring("jpeg/samples/hopper.jpg", 12000, 12000),
         12000, 12000, 0),
        ("jpeg-progressive-12000.jpg",
         jpeg_declaring("jpeg/mozilla/jpg-progressive.jpg", 12000, 12000), 12000, 12000, 0),
        ("jpeg-sparse-tail-2g.jpg", small_jpeg, 128, 128, 2 << 30),
        ("webp-lossless-16383.webp", webp(riff_chunk(b"VP8L", VP8L_16383)), 16383, 16383, 0),
        ("webp-animation-16384.webp", webp_animation(16384, 16384, VP8L_1X1), 16384, 16384, 0),
    ]


def measure(command):
    """Wall seconds, peak resident MiB and the last line of standard error."""
    result = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    text = result.stderr
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    message = ""
    for line in text.splitlines():
        if line.startswith("velmora-cli:"):
            message = line.split(": ", 2)[-1]
    return seconds, peak_kib / 1024.0, message


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "velmora-cli"))
    parser.add_argument("--keep", help="make the files in this folder and keep them")
    args = parser.parse_args()
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs GNU time (/usr/bin/time)")

    folder = args.keep or tempfile.mkdtemp(prefix="velmora-limits-")
    os.makedirs(folder, exist_ok=True)
    tiny = os.path.join(folder, "tiny.gif")
    with open(tiny, "wb") as f:
        f.write(gif(1, 1))
    fixed_mib = 2 + HEAP_PAGE_MIB + max(measure([args.cli, command, tiny, "-o", os.path.join(folder, "tiny." + command)])[1]
                    for command in ("bmp", "ico"))
    for leftover in ("tiny.gif", "tiny.bmp", "tiny.ico"):
        os.remove(os.path.join(folder, leftover))
    print(f"Fixed state of a run (loading a 1 x 1 GIF, + 2 MiB, + one 2 MiB heap page): "
          f"{fixed_mib:.1f} MiB\n")
    print("| file | on disk | declared | command | time | peak | goal | result | message |")
    print("|---|---|---|---|---|---|---|---|---|")
    failures = 0
    for name, data, width, height, tail, *extra in crafted_files():
        source = os.path.join(folder, name)
        with open(source, "wb") as f:
            f.write(data)
            if tail:
                f.truncate(len(data) + tail)
        on_disk = min(os.path.getsize(source), os.stat(source).st_blocks * 512)
        runs = [("bmp", []), ("ico", [])] + [("bmp", options) for options in extra]
        for command, options in runs:
            refused = width * height > LIMIT or bool(options)
            output = os.path.join(folder, "out." + command)
            seconds, peak, message = measure([args.cli, command] + options + [source, "-o", output])
            if os.path.exists(output):
                os.remove(output)
            if refused:
                goal = f"< {REFUSAL_SECONDS} s, < {REFUSAL_MIB} MB"
                good = seconds < REFUSAL_SECONDS and peak < REFUSAL_MIB and message
            else:
                budget = MEMORY_RATIO * (width * height * 4 + on_disk) / 2**20 + fixed_mib
                goal = f"<= {budget:.0f} MiB"
                good = peak <= budget and not message
            failures += not good
            shown = " ".join([command] + options)
            print(f"| {name} | {on_disk:,} B | {width} x {height} | {shown} | {seconds:.2f} s | "
                  f"{peak:.1f} MiB | {goal} | {'ok' if good else 'MISSED'} | {message} |",
                  flush=True)
        if not args.keep:
            os.remove(source)
    if not args.keep:
        os.rmdir(folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
