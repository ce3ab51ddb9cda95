#!/usr/bin/env python3
"""Draws the maker's word-mark for the test report (a hexagon with a pulse and the letters MORVESSA in strokes)
and writes logo.png beside this script, 3023 x 629 pixels on a transparent background. Only the
standard library is used, so it runs anywhere:
    python3 config/report/make_logo.py
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
WIDTH, HEIGHT = 3023, 629
ACCENT = (177, 33, 70)   # the report's serial-number red
INK = (43, 59, 75)       # the report's heading colour

# Letters are drawn on a 400-unit cap height with strokes of half-width 36, then scaled.
CAP, HALF = 400.0, 36.0


def capsule(ax, ay, bx, by):
    return ("capsule", ax, ay, bx, by)


def arc(cx, cy, radius, start_deg, end_deg):
    return ("arc", cx, cy, radius, math.radians(start_deg), math.radians(end_deg))


def letters():
    """Stroke centre lines of each letter in a box [0, width] x [0, CAP], y pointing down."""
    t, b = HALF, CAP - HALF
    mid = CAP / 2
    return [
        (400, [capsule(t, b, t, t), capsule(t, t, 200, 250), capsule(200, 250, 400 - t, t),
               capsule(400 - t, t, 400 - t, b)]),
        (400, [arc(200, mid, mid - HALF, 0, 360)]),
        (330, [capsule(t, b, t, t), capsule(t, t, 184, t), arc(184, t + 110, 110, -90, 90),
               capsule(t, t + 220, 184, t + 220), capsule(170, t + 220, 330 - t, b)]),
        (380, [capsule(t, t, 190, b), capsule(190, b, 380 - t, t)]),
        (300, [capsule(t, t, t, b), capsule(t, t, 300 - t, t), capsule(t, mid, 250 - t, mid),
               capsule(t, b, 300 - t, b)]),
        (240, [arc(120, t + 82, 82, 90, 340), arc(120, b - 82, 82, -90, 160)]),
        (240, [arc(120, t + 82, 82, 90, 340), arc(120, b - 82, 82, -90, 160)]),
        (400, [capsule(t, b, 200, t), capsule(200, t, 400 - t, b), capsule(108, 270, 292, 270)]),
    ]


def distance(shape, x, y):
    if shape[0] == "capsule":
        _, ax, ay, bx, by = shape
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        h = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - h * dx, y - ay - h * dy)
    _, cx, cy, radius, a0, a1 = shape
    angle = math.atan2(y - cy, x - cx)
    while angle < a0:
        angle += 2 * math.pi
    if angle <= a1:
        return abs(math.hypot(x - cx, y - cy) - radius)
    ends = [(cx + radius * math.cos(a), cy + radius * math.sin(a)) for a in (a0, a1)]
    return min(math.hypot(x - ex, y - ey) for ex, ey in ends)


def draw(canvas, shapes, colour, scale, ox, oy, half_width, box):
    """Paints the union of the strokes (in letter units) with anti-aliased edges."""
    x0, y0, x1, y1 = box
    for py in range(max(0, int(y0)), min(HEIGHT, int(y1) + 1)):
        for px in range(max(0, int(x0)), min(WIDTH, int(x1) + 1)):
            ux, uy = (px + 0.5 - ox) / scale, (py + 0.5 - oy) / scale
            d = min(distance(s, ux, uy) for s in shapes) * scale - half_width
            coverage = max(0.0, min(1.0, 0.5 - d))
            if coverage > 0:
                i = (py * WIDTH + px) * 4
                alpha = canvas[i + 3] / 255.0
                out = coverage + alpha * (1 - coverage)
                for c in range(3):
                    canvas[i + c] = round((colour[c] * coverage + canvas[i + c] * alpha * (1 - coverage)) / out)
                canvas[i + 3] = round(out * 255)


def main():
    canvas = bytearray(WIDTH * HEIGHT * 4)
    # The mark: a hexagon with a measurement pulse through it.
    hex_r, hex_half = 250.0, 40.0
    cx, cy = 40 + hex_r + hex_half, HEIGHT / 2
    corners = [(hex_r * math.cos(math.radians(90 + 60 * k)), hex_r * math.sin(math.radians(90 + 60 * k)))
               for k in range(6)]
    sides = [capsule(*corners[k], *corners[(k + 1) % 6]) for k in range(6)]
    extent = hex_r + hex_half + 2
    draw(canvas, sides, ACCENT, 1.0, cx, cy, hex_half, (cx - extent, cy - extent, cx + extent, cy + extent))
    pulse = [capsule(-150, 0, -70, 0), capsule(-70, 0, -25, -95), capsule(-25, -95, 35, 95),
             capsule(35, 95, 80, 0), capsule(80, 0, 150, 0)]
    draw(canvas, pulse, INK, 1.0, cx, cy, 30.0, (cx - 185, cy - 130, cx + 185, cy + 130))

    glyphs = letters()
    gap = 60.0
    left = cx + extent + 110
    natural = sum(w for w, _ in glyphs) + gap * (len(glyphs) - 1)
    scale = (WIDTH - 40 - left) / natural
    top = (HEIGHT - CAP * scale) / 2
    x = left
    for w, shapes in glyphs:
        draw(canvas, shapes, INK, scale, x, top, HALF * scale, (x - 2, top - 2, x + w * scale + 2, top + CAP * scale + 2))
        x += (w + gap) * scale

    raw = b"".join(b"\x00" + bytes(canvas[y * WIDTH * 4:(y + 1) * WIDTH * 4]) for y in range(HEIGHT))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    (HERE / "logo.png").write_bytes(png)


if __name__ == "__main__":
    main()
