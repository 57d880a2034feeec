#!/usr/bin/env python3
"""Draws the editor's background picture, resources/background.png: 720 x 879, 8-bit RGBA.

A dark slate gradient with a soft vignette and a faint brushed grain, so the translucent panels
drawn over it read as glass. Deterministic: the same bytes on every machine. Needs only the
standard library.

    scripts/make-background.py [OUTPUT]
"""

import math
import pathlib
import struct
import sys
import zlib

WIDTH, HEIGHT = 720, 879
TOP = (38, 43, 52)
BOTTOM = (14, 16, 20)


def grain(x, y):
    """Hash noise in [-1, 1], stretched along a shallow diagonal for a brushed look."""
    u = (x * 3 + y) // 4
    v = y
    h = (u * 374761393 + v * 668265263) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFF) / 32767.5 - 1.0


def pixel(x, y):
    t = y / (HEIGHT - 1)
    # Vignette: darker towards the corners, at most 35 %.
    dx = (x - WIDTH * 0.45) / WIDTH
    dy = (y - HEIGHT * 0.35) / HEIGHT
    shade = 1.0 - 0.35 * min(1.0, 1.6 * (dx * dx + dy * dy))
    noise = 2.5 * grain(x, y)
    rgb = []
    for top, bottom in zip(TOP, BOTTOM):
        value = (top + (bottom - top) * t) * shade + noise
        rgb.append(max(0, min(255, int(round(value)))))
    return bytes(rgb) + b"\xff"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "resources" / "background.png"

    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # filter type: none
        for x in range(WIDTH):
            rows += pixel(x, y)

    # Colour type 6 (RGBA), 8 bits per channel, no interlace.
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    output.write_bytes(png)
    print(f"Wrote {output} ({len(png)} bytes)")


if __name__ == "__main__":
    main()
