#!/usr/bin/env python3
"""Times velmora-cli against other tools side by side, several runs, medians.

    bench/cli_bench.py [--cli build/velmora-cli] [--runs 7]
                       [--baseline OLD_CLI]
                       [ico|sources|svgchild|bmp|jpeg|cores|resample|png|all]

Each job runs its commands once untimed, then interleaved (one run of each in turn),
so that the machine's drift affects them alike, and removes every output file before
each timed run, so that no tool is timed replacing an existing file. Reports median wall
time, the spread (min to max) and peak memory, and the machine's load average before
each job.
ImageMagick is Debian's `convert-im6.q16`, named by path: a `convert` earlier on PATH
may be another program.

The sources job makes the 4-size icon from an SVG drawing and from WebP files (made
here with cwebp from the bench inputs) against ImageMagick on the same file.

The svgchild job times what drawing an SVG in the contained renderer child costs:
velmora-cli against --baseline, a velmora-cli built from a commit that still called
librsvg in its own process (afd36d0), on the 4-size icon and the BMP of three drawings
(the logo, 1,000 paths, text). Left out without --baseline.

The png job runs bench_png (built with -DVELMORA_BUILD_BENCHMARKS=ON into build-bench)
on the photo's decode twice: as users run the decoders, then with every decoder's large
buffers on huge pages (glibc's malloc.hugetlb setting), as velmora's own are.

The resample job compares, in-process, the icon export's resampling of the photo to the
four sizes (bench_resample, built with -DVELMORA_BUILD_BENCHMARKS=ON) with PIL's box
resize of the same.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

IMAGEMAGICK = "/usr/bin/convert-im6.q16"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INPUTS = os.path.join(ROOT, "..", "shared", "bench-inputs")
ICON_INPUTS = ["photo-4000x3000-rgba.png", "icon-1024-rgba.png", "icon-256-rgba.png",
               "rgb-512-opaque.png", "palette-2000.png"]
PIL_ICO = ("import sys; from PIL import Image; "
           "Image.open(sys.argv[1]).save(sys.argv[2], "
           "sizes=[(256,256),(128,128),(64,64),(32,32)])")


# Debian's Python carries PIL; a python3 earlier on PATH may not.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def output_of(command):
    """The file a command writes: the name after -o, or its last argument."""
    if "-o" in command:
        return command[command.index("-o") + 1]
    return command[-1]


def run_once(command):
    """Wall seconds of one run of `command`, its output removed first."""
    output = output_of(command)
    if os.path.isfile(output):
        os.remove(output)
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return elapsed


def peak_memory(command):
    """Peak resident MiB of one run of `command`, or None without GNU time.

    Measured in a run of its own through /usr/bin/time: a child forked from this script
    would count the script's own pages as well.
    """
    if not os.path.exists("/usr/bin/time"):
        return None
    output = output_of(command)
    if os.path.isfile(output):
        os.remove(output)
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1]) / 1024.0


def compare(title, commands, runs):
    results = {name: [] for name in commands}
    load = os.getloadavg()[0]
    # One untimed round first: the files into the page cache, and each program's memory
    # back from the host, which takes the pages a virtual machine has freed a while ago
    # and makes their next use several times dearer (tens of ms for the photo).
    for command in commands.values():
        run_once(command)
    for _ in range(runs):
        for name, command in commands.items():
            results[name].append(run_once(command))
    print(f"\n{title} (load average {load:.2f} before, {runs} interleaved rounds)")
    base = None
    for name, samples in results.items():
        wall = statistics.median(samples) * 1000
        low, high = min(samples) * 1000, max(samples) * 1000
        peak = peak_memory(commands[name])
        memory = f"{peak:8.1f} MiB" if peak is not None else "       ? MiB"
        base = base or wall
        print(f"  {name:<14} {wall:9.1f} ms ({low:.1f}-{high:.1f})  {memory}"
              f"  x{wall / base:5.2f} of velmora")


def have(tool):
    return shutil.which(tool) is not None


def bench_ico(cli, runs, out):
    for name in ICON_INPUTS:
        source = os.path.join(INPUTS, name)
        commands = {"velmora-cli": [cli, "ico", source, "-o", os.path.join(out, "v.ico")]}
        if os.path.exists(IMAGEMAGICK):
            commands["imagemagick"] = [IMAGEMAGICK, source, "-define",
                                       "icon:auto-resize=256,128,64,32",
                                       os.path.join(out, "m.ico")]
        commands["pil"] = [PYTHON, "-c", PIL_ICO, source, os.path.join(out, "p.ico")]
        compare(f"PNG -> 4-size ICO, {name}", commands, runs)


def bench_ico_sources(cli, runs, out):
    sources = [("SVG logo.svg", os.path.join(ROOT, "tests", "data", "svg", "logo.svg"))]
    for name, options in [("icon-1024-rgba.png", ["-lossless"]),
                          ("photo-4000x3000-rgba.png", ["-q", "90"])]:
        webp = os.path.join(out, name.replace(".png", ".webp"))
        subprocess.run(["cwebp", "-quiet"] + options + [os.path.join(INPUTS, name), "-o", webp],
                       check=True)
        sources.append((f"WebP {os.path.basename(webp)}", webp))
    for title, source in sources:
        commands = {"velmora-cli": [cli, "ico", source, "-o", os.path.join(out, "v.ico")]}
        if os.path.exists(IMAGEMAGICK):
            # Transparent, as velmora draws an SVG; ImageMagick's default background is white.
            commands["imagemagick"] = [IMAGEMAGICK, "-background", "none", source, "-define",
                                       "icon:auto-resize=256,128,64,32",
                                       os.path.join(out, "m.ico")]
        compare(f"{title} -> 4-size ICO", commands, runs)


def to_bmp_against_pil(cli, source, out):
    """`velmora-cli bmp` and PIL's save of the same source as BMP."""
    return {
        "velmora-cli": [cli, "bmp", source, "-o", os.path.join(out, "v.bmp")],
        "pil": [PYTHON, "-c",
                "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                source, os.path.join(out, "p.bmp")],
    }


def bench_bmp(cli, runs, out):
    photo = os.path.join(INPUTS, "photo-4000x3000-rgba.png")
    source = os.path.join(out, "photo-32.bmp")
    subprocess.run([cli, "bmp", photo, "-o", source], check=True)
    compare("BMP 32-bit 4000x3000 -> BMP, against a plain copy", {
        "velmora-cli": [cli, "bmp", source, "-o", os.path.join(out, "copy-v.bmp")],
        "cp": ["cp", source, os.path.join(out, "copy-cp.bmp")],
    }, runs)
    compare("PNG -> BMP, photo 4000x3000", to_bmp_against_pil(cli, photo, out), runs)


def bench_jpeg(cli, runs, out):
    photo = os.path.join(INPUTS, "photo-4000x3000-rgba.png")
    source = os.path.join(out, "photo-baseline.jpg")
    subprocess.run([PYTHON, "-c",
                    "import sys; from PIL import Image; "
                    "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], quality=90)",
                    photo, source], check=True)
    compare("JPEG 4000x3000 baseline -> BMP", to_bmp_against_pil(cli, source, out), runs)


def bench_cores(cli, runs, out):
    """The photo's conversions free on every core against pinned to one."""
    if not have("taskset") or len(os.sched_getaffinity(0)) < 2:
        print("\nsecond core: skipped (needs taskset and two cores)")
        return
    photo = os.path.join(INPUTS, "photo-4000x3000-rgba.png")
    for command in ("ico", "bmp"):
        target = os.path.join(out, "v." + command)
        compare(f"photo {command}, all cores against one core", {
            "velmora-cli": [cli, command, photo, "-o", target],
            "one core": ["taskset", "-c", "0", cli, command, photo, "-o", target],
        }, runs)


PIL_BOX = """
import statistics, sys, time
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
image.load()
samples = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    for size in (256, 128, 64, 32):
        image.resize((size, size), Image.BOX)
    samples.append(time.perf_counter() - start)
print(statistics.median(samples) * 1000)
"""


def bench_resample(bench, runs):
    photo = os.path.join(INPUTS, "photo-4000x3000-rgba.png")
    pil = float(subprocess.run([PYTHON, "-c", PIL_BOX, photo, str(runs)], check=True,
                               capture_output=True, text=True).stdout)
    report = subprocess.run(
        [bench, "--benchmark_filter=icon_sizes_from_photo", f"--benchmark_repetitions={runs}",
         "--benchmark_format=json"], check=True, capture_output=True, text=True, cwd=ROOT)
    ours = next(b["real_time"] for b in json.loads(report.stdout)["benchmarks"]
                if b.get("aggregate_name") == "median")
    print("\nResample photo 4000x3000 to 256, 128, 64, 32 in-process (median)")
    print(f"  velmora        {ours:9.1f} ms")
    print(f"  pil box        {pil:9.1f} ms  x{pil / ours:5.2f} of velmora")


PNG_DECODERS = ["velmora", "libpng", "spng", "stb"]


def bench_png_decode(bench_png, runs):
    """The photo's decode in-process against libpng, libspng and stb_image, twice.

    First as users run them; then with glibc's huge-page setting for every decoder, so
    that all take their large buffers from huge pages as velmora's own allocation does.
    Wall time: velmora converts rows on a second thread.
    """
    policies = [("as users run them", {}),
                ("all with huge-page allocation",
                 {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"})]
    for title, extra in policies:
        report = subprocess.run(
            [bench_png, "--benchmark_filter=(" + "|".join(PNG_DECODERS) + ")_png_decode/photo",
             f"--benchmark_repetitions={runs}", "--benchmark_enable_random_interleaving=true",
             "--benchmark_format=json"], check=True, capture_output=True, text=True,
            env={**os.environ, **extra})
        medians = {}
        for b in json.loads(report.stdout)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                medians[b["run_name"].split("_png_decode")[0]] = b["real_time"]
        load = os.getloadavg()[0]
        print(f"\nPNG decode, photo 4000x3000 in-process, {title} "
              f"(load average {load:.2f} after, {runs} interleaved repetitions, median wall)")
        ours = medians["velmora"]
        for name in PNG_DECODERS:
            print(f"  {name:<14} {medians[name]:9.1f} ms  x{medians[name] / ours:5.2f} of velmora")


def svg_drawings(out):
    """The logo, a drawing of 1,000 random paths and one of text, as files in `out`."""
    import random
    rng = random.Random(7)
    paths = ['<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">']
    for _ in range(1000):
        points = " ".join(f"{rng.uniform(0, 300):.1f},{rng.uniform(0, 200):.1f}"
                          for _ in range(4))
        paths.append(f'<path d="M{points} Z" fill="#{rng.randrange(1 << 24):06x}" '
                     f'fill-opacity="{rng.uniform(0.2, 1):.2f}" stroke="#000"/>')
    paths.append("</svg>")
    drawings = {"logo.svg": os.path.join(ROOT, "tests", "data", "svg", "logo.svg")}
    for name, text in [("paths1000.svg", "\n".join(paths)),
                       ("text.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="240" '
                        'height="80"><text x="10" y="50" font-size="32">Velmora</text>'
                        '<text x="10" y="75" font-size="12">small text, 12 px</text></svg>')]:
        drawings[name] = os.path.join(out, name)
        with open(drawings[name], "w") as file:
            file.write(text)
    return drawings


def bench_svg_child(cli, baseline, runs, out):
    if not baseline:
        print("\nsvgchild: no --baseline given, left out")
        return
    for name, source in svg_drawings(out).items():
        for command, extension in [("ico", "ico"), ("bmp", "bmp")]:
            compare(f"SVG {name} -> {command}, contained child against in-process", {
                "contained": [cli, command, source, "-o", os.path.join(out, "v." + extension)],
                "in-process": [baseline, command, source,
                               "-o", os.path.join(out, "b." + extension)],
            }, runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "velmora-cli"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--baseline", help="velmora-cli with librsvg in-process (svgchild)")
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bench_resample"))
    parser.add_argument("--bench-png",
                        default=os.path.join(ROOT, "build-bench", "bench", "bench_png"))
    parser.add_argument("job", nargs="?", default="all",
                        choices=["ico", "sources", "svgchild", "bmp", "jpeg", "cores", "resample", "png",
                                 "all"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as out:
        if args.job in ("bmp", "all"):
            bench_bmp(args.cli, args.runs, out)
        if args.job in ("ico", "all"):
            bench_ico(args.cli, args.runs, out)
        if args.job in ("jpeg", "all"):
            bench_jpeg(args.cli, args.runs, out)
        if args.job in ("cores", "all"):
            bench_cores(args.cli, args.runs, out)
        if args.job in ("sources", "all"):
            bench_ico_sources(args.cli, args.runs, out)
        if args.job in ("svgchild", "all"):
            bench_svg_child(args.cli, args.baseline, args.runs, out)
        if args.job in ("resample", "all"):
            bench_resample(args.bench, args.runs)
        if args.job in ("png", "all"):
            bench_png_decode(args.bench_png, args.runs)


if __name__ == "__main__":
    main()
