#!/usr/bin/env python3
"""Draws the application icon (a ring with a tail on a dark rounded square) and writes the window and
packaging icons beside this script. Only the standard library is used, so it runs anywhere:
    python3 config/icons/make_icons.py
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
BACKGROUND = (9, 9, 11)
ACCENT = (45, 212, 191)


def coverage(distance):
    """Anti-aliased coverage of a pixel whose centre lies `distance` pixels inside a shape's edge."""
    return max(0.0, min(1.0, distance + 0.5))


def pixel(x, y, size):
    s = size
    u, v = (x + 0.5) / s, (y + 0.5) / s  # 0..1
    # Rounded square.
    r = 0.2
    qx, qy = max(abs(u - 0.5) - (0.5 - r), 0.0), max(abs(v - 0.5) - (0.5 - r), 0.0)
    inside_square = coverage((r - math.hypot(qx, qy)) * s)
    # Ring.
    d = math.hypot(u - 0.47, v - 0.47)
    ring = coverage((0.09 - abs(d - 0.24)) * s)
    # Tail: a short thick stroke towards the lower right.
    ax, ay, bx, by = 0.58, 0.58, 0.78, 0.78
    t = max(0.0, min(1.0, ((u - ax) * (bx - ax) + (v - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    tail = coverage((0.075 - math.hypot(u - (ax + t * (bx - ax)), v - (ay + t * (by - ay)))) * s)
    accent = max(ring, tail)
    rgb = tuple(round(BACKGROUND[i] * (1 - accent) + ACCENT[i] * accent) for i in range(3))
    return rgb + (round(255 * inside_square),)


def png(size):
    rows = b""
    for y in range(size):
        rows += b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An ICO file holding PNG images (allowed since Windows Vista)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    p32, p128, p256 = png(32), png(128), png(256)
    (HERE / "32x32.png").write_bytes(p32)
    (HERE / "128x128.png").write_bytes(p128)
    (HERE / "128x128@2x.png").write_bytes(p256)
    (HERE / "icon.ico").write_bytes(ico([(16, png(16)), (32, p32), (48, png(48)), (256, p256)]))
    (HERE / "icon.icns").write_bytes(icns([(b"icp5", p32), (b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
