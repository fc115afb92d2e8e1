#!/usr/bin/env python3
"""Each hostile SVG fixture through `bmp` and `ico` at the default limits: how it ends,
its wall time and the peak memory of velmora-cli and its renderer child together.

    bench/svg_limits_bench.py [--cli build/velmora-cli] [--time-limit SECONDS]
    bench/svg_limits_bench.py --big 16,48,64 [--cli ...] [--time-limit SECONDS]

With --big, map-like drawings of those many MB (polylines and place names, as an
exported map or diagram has) instead, and a sparse file of 2 GiB: the renderer's
parse allowance of 512 MiB + 16 x the file against what they take.

The peak is the largest sum of the resident sizes of the process tree, sampled every
5 ms from /proc (a sample can miss a peak shorter than that), next to the allowance
max(1.5 GB, 1.4 x the bitmap + 200 MB) for the bitmap the command draws.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOSTILE = os.path.join(ROOT, "tests", "data", "svg", "hostile")
# The bitmap each fixture is drawn at by bmp (its own size); ico draws 256 x 256 at most.
NATURAL = {"blur-8000.svg": (8000, 8000)}


def many_blurred_uses(folder):
    path = os.path.join(folder, "uses-100000.svg")
    with open(path, "w") as file:
        file.write('<svg xmlns="http://www.w3.org/2000/svg" '
                   'xmlns:xlink="http://www.w3.org/1999/xlink" width="256" height="256">'
                   '<defs><filter id="b"><feGaussianBlur stdDeviation="3"/></filter>'
                   '<rect id="r" width="200" height="200" fill="#c33" filter="url(#b)"/>'
                   '</defs>' + '<use xlink:href="#r"/>' * 100000 + "</svg>")
    return path


def big_drawing(folder, megabytes):
    """Map-like: 2,000-point polylines in 100 colours and a place name every 50 of them."""
    path = os.path.join(folder, f"map-{megabytes}mb.svg")
    line = " ".join(f"{(i * 37) % 4000}.{i % 10},{(i * 91) % 3000}.{i % 7}" for i in range(2000))
    with open(path, "w") as file:
        file.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4000 3000" '
                   'width="1000" height="750">\n')
        # Just under the size, so that 64 stays inside the default limit.
        written, count = 200, 0
        while True:
            part = (f'<polyline fill="none" stroke="#{(count * 2654435) % 0xffffff:06x}" '
                    f'stroke-width="0.{count % 9 + 1}" points="{line}"/>\n')
            if count % 50 == 0:
                part += f'<text x="{count % 4000}" y="{count % 3000}" font-size="9">Place {count}</text>\n'
            if written + len(part) > megabytes << 20:
                break
            file.write(part)
            written += len(part)
            count += 1
        file.write("</svg>\n")
    return path


def sparse_drawing(folder):
    path = os.path.join(folder, "sparse-2gib.svg")
    with open(path, "wb") as file:
        file.write(b"<svg")
        file.truncate(2 << 30)
    return path


def tree_rss(root):
    """Resident bytes of `root` and every descendant."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                parent = int(file.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    total, stack = 0, [root]
    while stack:
        pid = stack.pop()
        stack.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/statm") as file:
                total += int(file.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, IndexError, ValueError):
            pass
    return total


def run(command):
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    peak = 0
    while process.poll() is None:
        peak = max(peak, tree_rss(process.pid))
        time.sleep(0.005)
    output = process.stdout.read().decode(errors="replace")
    return process.returncode, output, time.perf_counter() - start, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "velmora-cli"))
    parser.add_argument("--time-limit", help="--svg-time-limit for every run")
    parser.add_argument("--big", help="comma-separated sizes in MB of map-like drawings")
    args = parser.parse_args()
    options = ["--svg-time-limit", args.time_limit] if args.time_limit else []
    print(f"load average {os.getloadavg()[0]:.2f} before")
    with tempfile.TemporaryDirectory() as out:
        if args.big:
            sources = [big_drawing(out, int(size)) for size in args.big.split(",")]
            sources.append(sparse_drawing(out))
        else:
            sources = sorted(os.path.join(HOSTILE, name) for name in os.listdir(HOSTILE))
            sources.append(many_blurred_uses(out))
        for source in sources:
            name = os.path.basename(source)
            for command in ("bmp",) if args.big else ("bmp", "ico"):
                width, height = NATURAL.get(name, (256, 256)) if command == "bmp" else (256, 256)
                allowance = max(1.5e9, 1.4 * width * height * 4 + 200e6)
                code, output, wall, peak = run([args.cli, command] + options +
                                               [source, "-o", os.path.join(out, "o." + command)])
                lines = output.strip().splitlines()
                message = lines[-1].split(": ", 2)[-1] if lines else ""
                verdict = "ok" if peak <= allowance else "OVER"
                print(f"{name:<24} {command}  exit {code}  {wall:6.2f} s  peak {peak / 1e6:7.1f} MB"
                      f" (allowance {allowance / 1e6:.0f} MB, {verdict})  lines {len(lines)}"
                      f"  {message}")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
