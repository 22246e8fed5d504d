#!/usr/bin/env python3
"""Draws the client's small skin pictures (icons, progress points, logo).

The pictures are plain shapes, so they are drawn from signed distances with
4x4 supersampling and written as RGBA PNG files without outside libraries.
Run: python3 tools/skin/make_skin.py res/orvane/skin_pic
"""
import math
import os
import struct
import sys
import zlib

ORANGE = (255, 156, 14)
DARK = (26, 26, 28)
GREY = (72, 72, 78)
WHITE = (255, 255, 255)
GREEN = (46, 184, 92)


def png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def render(width, height, layers):
    """layers: list of (inside(x, y) -> bool, colour); later layers on top."""
    out = []
    n = 4
    for y in range(height):
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    px, py = x + (sx + 0.5) / n, y + (sy + 0.5) / n
                    colour = None
                    for inside, c in layers:
                        if inside(px, py):
                            colour = c
                    if colour is not None:
                        for i in range(3):
                            acc[i] += colour[i]
                        acc[3] += 1
            if acc[3] == 0:
                out += [0, 0, 0, 0]
            else:
                out += [round(acc[i] / acc[3]) for i in range(3)] + [round(255 * acc[3] / (n * n))]
    return out


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1, a0, a1):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if not r0 <= d <= r1:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return a0 <= a <= a1 if a0 <= a1 else (a >= a0 or a <= a1)
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def segment(ax, ay, bx, by, w):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) <= w / 2
    return inside


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def main(folder):
    os.makedirs(folder, exist_ok=True)
    s = 48
    pictures = {
        "point_dark.png": (24, 24, [(circle(12, 12, 6), GREY)]),
        "point_bright.png": (24, 24, [(circle(12, 12, 7), ORANGE)]),
        "exclamation.png": (s, s, [(circle(24, 24, 22), ORANGE),
                                   (rounded(21, 9, 27, 30, 3), WHITE),
                                   (circle(24, 37, 3.5), WHITE)]),
        "question.png": (s, s, [(circle(24, 24, 22), ORANGE),
                                (ring(24, 18, 5, 10.5, 150, 90), WHITE),
                                (rect(21, 25, 27, 31), WHITE),
                                (circle(24, 37, 3.5), WHITE)]),
        "msg_logo_right.png": (s, s, [(circle(24, 24, 22), GREEN),
                                      (segment(13, 25, 21, 33, 5.5), WHITE),
                                      (segment(21, 33, 35, 16, 5.5), WHITE)]),
        "start_logo.png": (96, 96, [(rounded(4, 4, 92, 92, 22), ORANGE),
                                    (segment(28, 26, 48, 48, 10), DARK),
                                    (segment(48, 48, 28, 70, 10), DARK),
                                    (segment(50, 26, 70, 48, 10), WHITE),
                                    (segment(70, 48, 50, 70, 10), WHITE)]),
    }
    for name, (w, h, layers) in pictures.items():
        png(os.path.join(folder, name), w, h, render(w, h, layers))
        print("wrote", name)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/orvane/skin_pic")
