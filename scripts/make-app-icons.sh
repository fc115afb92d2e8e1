#!/usr/bin/env bash
# Remakes the application icons from the logo with Velmora's own readers and
# writers (run after changing the logo; the results are committed).
#   app/resources/velmora.png  256x256 PNG for the Linux desktop
#   app/resources/velmora.ico  32/64/128/256 icon for the Windows executable
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/velmora-cli}
resources=app/resources
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The icon holds the logo resampled by Velmora; its 256 entry is a PNG stream
# written by Velmora's PNG writer, which becomes the desktop icon.
"$cli" ico "$resources/logo.png" -o "$work/velmora.ico"
/usr/bin/python3 - "$work/velmora.ico" "$work/velmora.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", data, 4)[0]
for i in range(count):
    w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    if w == 0 and h == 0 and data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n":
        open(sys.argv[2], "wb").write(data[offset:offset + size])
        break
else:
    sys.exit("no 256x256 PNG entry in the icon")
PY
cp "$work/velmora.ico" "$work/velmora.png" "$resources/"
echo "wrote $resources/velmora.ico and $resources/velmora.png"
