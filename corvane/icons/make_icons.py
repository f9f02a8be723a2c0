#!/usr/bin/env python3
"""Draws the application icon (icon.svg) as PNG files at the sizes the program
installs. Pure Python: run it again after changing the drawing below.

    python3 make_icons.py
"""
import math
import struct
import zlib

BLUE = (0x2F, 0x6F, 0xDE)
WHITE = (0xFF, 0xFF, 0xFF)

# The drawing, in a 256 by 256 box (keep icon.svg in step with it).
BACKGROUND = (16, 16, 240, 240, 48)   # rounded square: x0, y0, x1, y1, radius
ENVELOPE = (52, 80, 204, 176, 12)     # rounded rectangle
FLAP = [(52 + 8, 88), (128, 138), (204 - 8, 88)]
FLAP_WIDTH = 12


def in_rounded_rect(x, y, box):
    x0, y0, x1, y1, r = box
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, a, b, half_width):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def colour_at(x, y):
    """RGBA of the drawing at a point of the 256 box, or None outside it."""
    if not in_rounded_rect(x, y, BACKGROUND):
        return None
    if in_rounded_rect(x, y, ENVELOPE):
        for a, b in zip(FLAP, FLAP[1:]):
            if near_segment(x, y, a, b, FLAP_WIDTH / 2):
                return BLUE
        return WHITE
    return BLUE


def render(size, samples=4):
    rows = []
    scale = 256.0 / size
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    c = colour_at(x, y)
                    if c is not None:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            n = samples * samples
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    names = {16: ["16x16.png"], 24: ["24x24.png"], 32: ["32x32.png"], 48: ["48x48.png"],
             64: ["64x64.png"], 128: ["128x128.png"], 256: ["128x128@2x.png"]}
    for size, files in names.items():
        rows = render(size)
        for name in files:
            write_png(name, size, rows)


if __name__ == "__main__":
    main()
