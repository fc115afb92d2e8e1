#!/usr/bin/python3
"""Draws Velmora's logo (344x344 RGBA). scripts/make-app-icons.sh makes the
application icons from it with Velmora's own code."""
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter

SIZE = 344
SCALE = 4  # drawn large, then reduced for smooth edges


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def draw_logo():
    n = SIZE * SCALE
    tile = Image.new("RGBA", (n, n), (0, 0, 0, 0))

    # Diagonal gradient tile with rounded corners.
    top, bottom = (38, 166, 154), (94, 53, 177)
    gradient = Image.new("RGBA", (n, n))
    pixels = gradient.load()
    for y in range(n):
        for x in range(0, n, 1):
            pixels[x, y] = lerp(top, bottom, (x + y) / (2 * n)) + (255,)
    mask = Image.new("L", (n, n), 0)
    margin = 20 * SCALE
    ImageDraw.Draw(mask).rounded_rectangle(
        (margin, margin, n - margin, n - margin), radius=70 * SCALE, fill=255)
    shadow = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    ImageDraw.Draw(shadow).rounded_rectangle(
        (margin, margin + 8 * SCALE, n - margin, n - margin + 8 * SCALE),
        radius=70 * SCALE, fill=(0, 0, 0, 90))
    shadow = shadow.filter(ImageFilter.GaussianBlur(10 * SCALE))
    tile.alpha_composite(shadow)
    tile.paste(gradient, (0, 0), mask)

    draw = ImageDraw.Draw(tile)
    # A picture card: white frame, sky, sun and two hills.
    card = (86 * SCALE, 92 * SCALE, 258 * SCALE, 222 * SCALE)
    draw.rounded_rectangle(card, radius=16 * SCALE, fill=(255, 255, 255, 255))
    inner = (card[0] + 12 * SCALE, card[1] + 12 * SCALE, card[2] - 12 * SCALE,
             card[3] - 12 * SCALE)
    draw.rounded_rectangle(inner, radius=8 * SCALE, fill=(178, 235, 242, 255))
    draw.ellipse((200 * SCALE, 114 * SCALE, 228 * SCALE, 142 * SCALE), fill=(255, 202, 40, 255))
    draw.polygon([(inner[0], inner[3]), (140 * SCALE, 140 * SCALE), (190 * SCALE, inner[3])],
                 fill=(67, 160, 71, 255))
    draw.polygon([(160 * SCALE, inner[3]), (205 * SCALE, 160 * SCALE), (inner[2], inner[3])],
                 fill=(46, 125, 50, 255))
    # The conversion arrow under the card.
    y = 262 * SCALE
    draw.rounded_rectangle((112 * SCALE, y - 9 * SCALE, 214 * SCALE, y + 9 * SCALE),
                           radius=9 * SCALE, fill=(255, 255, 255, 255))
    draw.polygon([(206 * SCALE, y - 28 * SCALE), (240 * SCALE, y), (206 * SCALE, y + 28 * SCALE)],
                 fill=(255, 255, 255, 255))
    return tile.resize((SIZE, SIZE), Image.LANCZOS)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    logo = draw_logo()
    logo.save(out / "logo.png", optimize=True)


if __name__ == "__main__":
    main()
