#!/usr/bin/env python3
"""Draws the client's skin pictures (icons, buttons, panels, placeholders).

The pictures are plain shapes, so they are drawn from signed distances and
written as RGBA PNG files without outside libraries. The output only depends
on this file: running it twice gives the same bytes.
Run: python3 tools/skin/make_skin.py res/orvane/skin_pic
     python3 tools/skin/make_skin.py --updater res/resources/skin
     python3 tools/skin/make_skin.py --installer res/orvane_install/skin_pic
"""
import math
import os
import struct
import sys
import zlib

ORANGE = (255, 156, 14)
ORANGE_LIGHT = (255, 179, 71)
ORANGE_DARK = (224, 134, 0)
DARK = (26, 26, 28)
PANEL = (32, 33, 37)
PANEL2 = (38, 39, 44)
LINE = (52, 53, 60)
GREY = (72, 72, 78)
MUTED = (128, 139, 160)
LIGHT = (200, 201, 208)
WHITE = (255, 255, 255)
GREEN = (46, 184, 92)
YELLOW = (240, 196, 40)
RED = (226, 68, 60)
BLUE = (88, 135, 224)
GOLD = (246, 200, 92)


def png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


# ---------------------------------------------------------------------------
# The first pictures: inside tests with 4x4 supersampling. Kept as they were
# so that their files do not change.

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


def first_pictures():
    s = 48
    return {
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


# ---------------------------------------------------------------------------
# Signed-distance shapes: d(x, y) < 0 inside, edges anti-aliased over one
# pixel. Each shape knows its bounding box so big pictures stay quick.

class Shape:
    def __init__(self, fn, box):
        self.fn = fn
        self.box = box  # x0, y0, x1, y1

    def __or__(self, other):
        f, g = self.fn, other.fn
        return Shape(lambda x, y: min(f(x, y), g(x, y)), _box_union(self.box, other.box))

    def __sub__(self, other):
        f, g = self.fn, other.fn
        return Shape(lambda x, y: max(f(x, y), -g(x, y)), self.box)

    def __and__(self, other):
        f, g = self.fn, other.fn
        a, b = self.box, other.box
        return Shape(lambda x, y: max(f(x, y), g(x, y)),
                     (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3])))


def _box_union(a, b):
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def union(*shapes):
    out = shapes[0]
    for s in shapes[1:]:
        out = out | s
    return out


def disc(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def annulus(cx, cy, r, w):
    return Shape(lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2,
                 (cx - r - w, cy - r - w, cx + r + w, cy + r + w))


def box(x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def fn(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return Shape(fn, (x0, y0, x1, y1))


def frame(x0, y0, x1, y1, r, w):
    """A rounded-rectangle outline of width w inside the rectangle."""
    return box(x0, y0, x1, y1, r) - box(x0 + w, y0 + w, x1 - w, y1 - w, max(r - w, 0))


def line(ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9

    def fn(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - w / 2
    return Shape(fn, (min(ax, bx) - w, min(ay, by) - w, max(ax, bx) + w, max(ay, by) + w))


def polyline(points, w):
    return union(*[line(*points[i], *points[i + 1], w) for i in range(len(points) - 1)])


def arc(cx, cy, r, w, a0, a1):
    """An arc of radius r from angle a0 to a1 (degrees, clockwise on screen,
    0 = right) with round ends."""
    span = (a1 - a0) % 360 or 360
    e0 = (cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0)))
    e1 = (cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1)))

    def fn(x, y):
        a = (math.degrees(math.atan2(y - cy, x - cx)) - a0) % 360
        if a <= span:
            return abs(math.hypot(x - cx, y - cy) - r) - w / 2
        return min(math.hypot(x - e0[0], y - e0[1]), math.hypot(x - e1[0], y - e1[1])) - w / 2
    return Shape(fn, (cx - r - w, cy - r - w, cx + r + w, cy + r + w))


def polygon(points):
    n = len(points)

    def fn(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            dx, dy = bx - ax, by - ay
            ll = dx * dx + dy * dy or 1e-9
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
            d = min(d, math.hypot(x - ax - t * dx, y - ay - t * dy))
            if (ay > y) != (by > y) and x < ax + (y - ay) * dx / dy:
                inside = not inside
        return -d if inside else d
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape(fn, (min(xs), min(ys), max(xs), max(ys)))


def vgradient(y0, c0, y1, c1):
    def paint(x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))
    return paint


def hgradient(x0, c0, x1, c1):
    def paint(x, y):
        t = max(0.0, min(1.0, (x - x0) / (x1 - x0)))
        return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))
    return paint


def draw(width, height, layers):
    """layers: (shape, paint[, alpha]); paint is a colour, a function of
    (x, y) giving one, or None to cut the shape out of what lies below."""
    px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]
    for layer in layers:
        shape, paint = layer[0], layer[1]
        alpha = layer[2] if len(layer) > 2 else 1.0
        x0 = max(0, int(math.floor(shape.box[0] - 1)))
        y0 = max(0, int(math.floor(shape.box[1] - 1)))
        x1 = min(width, int(math.ceil(shape.box[2] + 1)))
        y1 = min(height, int(math.ceil(shape.box[3] + 1)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                cover = 0.5 - shape.fn(x + 0.5, y + 0.5)
                if cover <= 0:
                    continue
                a = min(cover, 1.0) * alpha
                p = px[y * width + x]
                if paint is None:
                    for i in range(4):
                        p[i] *= 1 - a
                    continue
                c = paint(x + 0.5, y + 0.5) if callable(paint) else paint
                for i in range(3):
                    p[i] = c[i] / 255 * a + p[i] * (1 - a)
                p[3] = a + p[3] * (1 - a)
    out = []
    for p in px:
        if p[3] <= 1e-6:
            out += [0, 0, 0, 0]
        else:
            out += [min(255, round(p[i] / p[3] * 255)) for i in range(3)] + [round(p[3] * 255)]
    return out


# ---------------------------------------------------------------------------
# Glyphs used in several pictures

def controller(cx, cy, s):
    """A game controller of width about 2s, with its buttons cut out."""
    body = union(box(cx - 0.72 * s, cy - 0.42 * s, cx + 0.72 * s, cy + 0.28 * s, 0.3 * s),
                 disc(cx - 0.62 * s, cy + 0.22 * s, 0.36 * s),
                 disc(cx + 0.62 * s, cy + 0.22 * s, 0.36 * s))
    w = 0.13 * s
    pad = union(box(cx - 0.62 * s - 0.22 * s, cy - 0.08 * s - w / 2,
                    cx - 0.62 * s + 0.22 * s, cy - 0.08 * s + w / 2, w / 3),
                box(cx - 0.62 * s - w / 2, cy - 0.30 * s, cx - 0.62 * s + w / 2, cy + 0.14 * s,
                    w / 3))
    buttons = union(disc(cx + 0.50 * s, cy - 0.08 * s, 0.08 * s),
                    disc(cx + 0.72 * s, cy - 0.08 * s, 0.08 * s),
                    disc(cx + 0.61 * s, cy - 0.22 * s, 0.08 * s),
                    disc(cx + 0.61 * s, cy + 0.06 * s, 0.08 * s))
    return body - pad - buttons


def logo_mark(x0, y0, size):
    """The product mark: an orange rounded square with two chevrons."""
    k = size / 96
    return [
        (box(x0 + 4 * k, y0 + 4 * k, x0 + 92 * k, y0 + 92 * k, 22 * k), ORANGE),
        (polyline([(x0 + 28 * k, y0 + 26 * k), (x0 + 48 * k, y0 + 48 * k),
                   (x0 + 28 * k, y0 + 70 * k)], 10 * k), DARK),
        (polyline([(x0 + 50 * k, y0 + 26 * k), (x0 + 70 * k, y0 + 48 * k),
                   (x0 + 50 * k, y0 + 70 * k)], 10 * k), WHITE),
    ]


def gear(cx, cy, r, w):
    teeth = union(*[line(cx + (r - 1) * math.cos(math.radians(a)), cy + (r - 1) * math.sin(math.radians(a)),
                         cx + (r + 2.2) * math.cos(math.radians(a)),
                         cy + (r + 2.2) * math.sin(math.radians(a)), w * 1.4)
                    for a in range(0, 360, 45)])
    return (annulus(cx, cy, r, w) | teeth) - disc(cx, cy, r - w / 2 - 0.2) | annulus(cx, cy, r * 0.38, w)


def ticket(cx, cy, w, h, stroke):
    x0, y0, x1, y1 = cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2
    outline = frame(x0, y0, x1, y1, 2, stroke) - disc(x0, cy, h * 0.18) - disc(x1, cy, h * 0.18)
    notches = arc(x0, cy, h * 0.18, stroke, 270, 90) | arc(x1, cy, h * 0.18, stroke, 90, 270)
    dashes = union(*[line(cx + w * 0.12, y0 + h * (0.22 + 0.2 * i), cx + w * 0.12,
                          y0 + h * (0.3 + 0.2 * i), stroke * 0.8) for i in range(3)])
    return outline | notches | dashes


def letters(text, x, y, h, stroke):
    """Capital letters from strokes: V, I, P, T, R, Y, N, E, W."""
    w = h * 0.62
    parts = []
    for ch in text:
        if ch == "V":
            parts.append(polyline([(x, y), (x + w / 2, y + h), (x + w, y)], stroke))
        elif ch == "I":
            parts.append(line(x + w * 0.2, y, x + w * 0.2, y + h, stroke))
            x -= w * 0.55
        elif ch == "P":
            parts.append(line(x, y, x, y + h, stroke))
            parts.append(polyline([(x, y), (x + w * 0.55, y)], stroke))
            parts.append(polyline([(x, y + h * 0.55), (x + w * 0.55, y + h * 0.55)], stroke))
            parts.append(arc(x + w * 0.55, y + h * 0.275, h * 0.275, stroke, 270, 90))
        elif ch == "T":
            parts.append(line(x, y, x + w, y, stroke))
            parts.append(line(x + w / 2, y, x + w / 2, y + h, stroke))
        elif ch == "R":
            parts.append(line(x, y, x, y + h, stroke))
            parts.append(line(x, y, x + w * 0.55, y, stroke))
            parts.append(line(x, y + h * 0.55, x + w * 0.55, y + h * 0.55, stroke))
            parts.append(arc(x + w * 0.55, y + h * 0.275, h * 0.275, stroke, 270, 90))
            parts.append(line(x + w * 0.4, y + h * 0.55, x + w, y + h, stroke))
        elif ch == "Y":
            parts.append(polyline([(x, y), (x + w / 2, y + h * 0.5), (x + w, y)], stroke))
            parts.append(line(x + w / 2, y + h * 0.5, x + w / 2, y + h, stroke))
        elif ch == "N":
            parts.append(polyline([(x, y + h), (x, y), (x + w, y + h), (x + w, y)], stroke))
        elif ch == "E":
            parts.append(polyline([(x + w, y), (x, y), (x, y + h), (x + w, y + h)], stroke))
            parts.append(line(x, y + h / 2, x + w * 0.8, y + h / 2, stroke))
        elif ch == "W":
            parts.append(polyline([(x, y), (x + w * 0.25, y + h), (x + w / 2, y + h * 0.35),
                                   (x + w * 0.75, y + h), (x + w, y)], stroke))
            x += w * 0.3
        x += w + stroke * 1.6
    return union(*parts)


def chevron(cx, cy, size, stroke, left):
    s = -1 if left else 1
    return polyline([(cx - s * size / 2, cy - size), (cx + s * size / 2, cy),
                     (cx - s * size / 2, cy + size)], stroke)


def clock(cx, cy, r, w):
    return annulus(cx, cy, r, w) | polyline([(cx, cy - r * 0.55), (cx, cy), (cx + r * 0.45, cy + r * 0.3)], w)


# ---------------------------------------------------------------------------
# Icons: one function per glyph, each drawn in any colour.

def icon_minimise(c):
    return [(line(10, 16, 22, 16, 2), c)]


def icon_close(c):
    return [(line(10.5, 10.5, 21.5, 21.5, 2), c), (line(21.5, 10.5, 10.5, 21.5, 2), c)]


def icon_settings(c):
    return [(gear(16, 16, 6.5, 2), c)]


def icon_coupon(c):
    return [(ticket(16, 16, 20, 13, 1.8), c)]


def icon_search(c):
    return [(annulus(13.5, 13.5, 5.5, 2), c), (line(17.6, 17.6, 22, 22, 2.4), c)]


def nav_icon(kind, c, x, y):
    """20x20 navigation glyphs at x, y."""
    if kind == "myspeed":  # a rocket
        body = polygon([(x + 10, y + 1), (x + 14, y + 7), (x + 14, y + 14), (x + 6, y + 14),
                        (x + 6, y + 7)]) - disc(x + 10, y + 8, 1.8)
        fins = polygon([(x + 6, y + 10), (x + 2.5, y + 16), (x + 6, y + 15)]) | \
            polygon([(x + 14, y + 10), (x + 17.5, y + 16), (x + 14, y + 15)])
        flame = polygon([(x + 8, y + 15.5), (x + 12, y + 15.5), (x + 10, y + 19.5)])
        return [(body | fins, c), (flame, ORANGE if c != ORANGE else ORANGE_LIGHT)]
    if kind == "gamelist":  # a grid of four tiles
        return [(union(box(x + 2, y + 2, x + 9, y + 9, 1.5), box(x + 11, y + 2, x + 18, y + 9, 1.5),
                       box(x + 2, y + 11, x + 9, y + 18, 1.5),
                       box(x + 11, y + 11, x + 18, y + 18, 1.5)), c)]
    if kind == "buymeal":  # a diamond
        gem = polygon([(x + 5, y + 3), (x + 15, y + 3), (x + 19, y + 8), (x + 10, y + 18),
                       (x + 1, y + 8)])
        cut = polyline([(x + 1.5, y + 8), (x + 18.5, y + 8)], 1.2) | \
            polyline([(x + 7, y + 3.5), (x + 10, y + 17)], 1.2) | \
            polyline([(x + 13, y + 3.5), (x + 10, y + 17)], 1.2)
        return [(gem - cut, c)]
    if kind == "freelimit":  # a gift box
        lid = box(x + 2, y + 6, x + 18, y + 10, 1)
        base = box(x + 3.5, y + 11, x + 16.5, y + 19, 1)
        ribbon = box(x + 9, y + 6, x + 11, y + 19)
        bow = arc(x + 7.5, y + 4, 2.6, 1.6, 0, 359) | arc(x + 12.5, y + 4, 2.6, 1.6, 0, 359)
        return [((lid | base) - ribbon, c), (bow, c)]
    raise ValueError(kind)


def tray_icon(kind, c):
    """16x16 tray menu icons."""
    if kind == "main":  # a house
        roof = polyline([(2, 8), (8, 2.5), (14, 8)], 1.6)
        house = frame(4, 7, 12, 14, 1, 1.5) | box(7, 10, 9, 14)
        return [(roof | house, c)]
    if kind == "set":
        return [(gear(8, 8, 4.2, 1.5), c)]
    if kind == "help":
        return [(annulus(8, 8, 6.2, 1.4), c), (arc(8, 6.3, 2.2, 1.5, 180, 80), c),
                (line(8.3, 8.5, 8.1, 9.6, 1.5), c), (disc(8.1, 11.8, 1), c)]
    if kind == "logout":  # a person leaving
        return [(disc(6.5, 5, 2.6), c), (arc(6.5, 14.5, 5, 1.6, 200, 340), c),
                (line(10.5, 9.5, 15, 9.5, 1.5), c), (polyline([(13, 7.5), (15, 9.5), (13, 11.5)], 1.5), c)]
    if kind == "escape":  # power
        return [(arc(8, 8.8, 5.6, 1.6, 300, 240), c), (line(8, 1.8, 8, 8, 1.7), c)]
    raise ValueError(kind)


def details_icon(kind):
    """28x28 icons of the acceleration figures."""
    if kind == "speedtime":
        return [(disc(14, 14, 13), (58, 50, 36)), (clock(14, 15, 8, 2.2), ORANGE),
                (line(11, 4, 17, 4, 2.2), ORANGE)]
    if kind == "flowsize":
        up = polyline([(10, 21), (10, 7)], 2.2) | polyline([(6, 11), (10, 7), (14, 11)], 2.2)
        down = polyline([(18, 7), (18, 21)], 2.2) | polyline([(14, 17), (18, 21), (22, 17)], 2.2)
        return [(disc(14, 14, 13), (36, 46, 66)), (up, BLUE), (down, ORANGE)]
    if kind == "packageloss":
        cube = polygon([(14, 5), (22, 9), (22, 19), (14, 23), (6, 19), (6, 9)])
        edges = polyline([(6, 9), (14, 13), (22, 9)], 1.6) | line(14, 13, 14, 23, 1.6)
        return [(disc(14, 14, 13), (32, 54, 44)), (cube - edges, GREEN)]
    if kind == "synthesize":
        bars = union(box(7, 15, 10, 21, 0.8), box(12.5, 11, 15.5, 21, 0.8), box(18, 7, 21, 21, 0.8))
        trend = polyline([(6, 12), (12, 7), (15, 9), (21, 4)], 1.8)
        return [(disc(14, 14, 13), (56, 40, 58)), (bars, (208, 120, 240)), (trend, WHITE)]
    raise ValueError(kind)


def monitor_hop_icon(kind):
    """48x48 ends of the monitor's path: computer, router, node, game server."""
    if kind == "computer":
        screen = frame(11, 12, 37, 31, 2.5, 2.4) | box(15, 16, 33, 27, 1)
        stand = line(24, 31, 24, 35.5, 2.6) | line(17, 36.5, 31, 36.5, 2.6)
        return [(disc(24, 24, 23), (36, 46, 66)), (screen | stand, BLUE)]
    if kind == "route":
        body = frame(10, 24, 38, 35, 3, 2.4)
        antennas = line(16, 24, 13, 13, 2.2) | line(32, 24, 35, 13, 2.2)
        lights = union(disc(16, 29.5, 1.6), disc(21, 29.5, 1.6), disc(26, 29.5, 1.6))
        return [(disc(24, 24, 23), (32, 54, 44)), (body | antennas, GREEN), (lights, GREEN)]
    if kind == "node":
        inside = disc(24, 24, 10)
        meridian = (disc(17, 24, 12.2) & disc(31, 24, 12.2)) - (disc(15.2, 24, 11.6) & disc(32.8, 24, 11.6))
        globe = annulus(24, 24, 11, 2.2) | ((line(12, 24, 36, 24, 1.8) | line(14, 18.5, 34, 18.5, 1.6) |
                                             line(14, 29.5, 34, 29.5, 1.6) | meridian) & inside)
        return [(disc(24, 24, 23), (58, 44, 26)), (globe, ORANGE)]
    if kind == "server":
        shelves = union(*[frame(13, 11 + i * 9, 35, 18.5 + i * 9, 2, 2) for i in range(3)])
        lights = union(*[disc(30, 14.8 + i * 9, 1.5) for i in range(3)])
        return [(disc(24, 24, 23), (48, 38, 64)), (shelves, (176, 132, 240)), (lights, GREEN)]
    raise ValueError(kind)


def ping_icon(c, bars_lit):
    out = []
    for i in range(3):
        x = 4 + i * 6
        top = 16 - (i + 1) * 4
        out.append((box(x, top, x + 4, 18, 1), c if i < bars_lit else GREY))
    return out


def placeholder_logo(w, h, bg, fg, radius):
    s = min(w, h) * 0.34
    return [(box(0, 0, w, h, radius), bg), (controller(w / 2, h / 2, s), fg)]


def nine_panel(size, radius, fill, border):
    return [(box(0, 0, size, size, radius), border), (box(1, 1, size - 1, size - 1, radius - 1), fill)]


def banner(w, h):
    layers = [(box(0, 0, w, h, 8), hgradient(0, (40, 30, 20), w, (28, 32, 52)))]
    for i in range(6):
        x = w * 0.42 + i * 46
        layers.append((polygon([(x, h), (x + 60, 0), (x + 82, 0), (x + 22, h)]) & box(0, 0, w, h, 8),
                       ORANGE, 0.05 + 0.025 * i))
    layers += [
        (disc(w * 0.80, h * 0.50, 62), (255, 156, 14), 0.12),
        (annulus(w * 0.80, h * 0.50, 68, 2), ORANGE, 0.35),
        (controller(w * 0.80, h * 0.52, 52), ORANGE),
        (box(44, 40, 304, 56, 8), WHITE, 0.9),
        (box(44, 70, 224, 80, 5), MUTED, 0.8),
        (box(44, 96, 144, 120, 12), ORANGE),
        (chevron(94, 108, 5, 2.2, False), DARK),
    ]
    for i in range(3):
        layers.append((disc(w * 0.80 + math.cos(i * 2.1) * 92, h * 0.5 + math.sin(i * 2.1) * 58, 4),
                       BLUE if i % 2 else ORANGE, 0.8))
    return layers


def avatar(size):
    c = size / 2
    return [(disc(c, c, c - 0.5), (58, 62, 76)),
            ((disc(c, c * 0.78, size * 0.19) | (disc(c, size * 1.02, size * 0.36))) & disc(c, c, c - 2),
             (150, 160, 182))]


def leader_logo():
    """A curved arrow sweeping up and pointing right, to where games are added."""
    return [(arc(56, 98, 56, 7, 192, 266), ORANGE),
            (polygon([(56, 26), (56, 56), (86, 41)]), ORANGE),
            (box(72, 56, 104, 88, 10), ORANGE),
            (line(88, 63, 88, 81, 3.6), WHITE), (line(79, 72, 97, 72, 3.6), WHITE)]


def fan():
    """Four curved blades around a hub, drawn over the progress circle."""
    blades = []
    for k in range(4):
        a = math.radians(k * 90)
        ca, sa = math.cos(a), math.sin(a)

        def at(px, py):
            return (24 + px * ca - py * sa, 24 + px * sa + py * ca)
        blades.append(polygon([at(2, -3), at(10, -12), at(19, -9), at(17, -1), at(6, 3)]))
    return [(union(*blades), WHITE), (disc(24, 24, 5), ORANGE), (disc(24, 24, 2), DARK)]


def leaf():
    body = disc(8, 1.9, 8.1) & disc(8, 10.1, 8.1)
    return [(body, (120, 210, 90)), (line(2.5, 6, 13.5, 6, 1), (70, 150, 60))]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, (w, h, layers) in first_pictures().items():
        png(os.path.join(folder, name), w, h, render(w, h, layers))
        print("wrote", name)

    pictures = {}
    # Node list rows, their check marks and latency marks.
    # Flat, so that the row's other cells continue it.
    pictures["list_btn_norbk.png"] = (40, 40, [(box(0, 0, 40, 40, 5), PANEL2)])
    pictures["list_btn_hotbk.png"] = (40, 40, [(box(0, 0, 40, 40, 5), (50, 40, 28)),
                                               (box(0, 0, 3, 40, 1.5), ORANGE)])
    pictures["list_line_uncheck.png"] = (18, 18, [(annulus(9, 9, 7, 1.6), MUTED)])
    pictures["list_line_check.png"] = (18, 18, [(disc(9, 9, 8), ORANGE),
                                                (polyline([(5, 9.2), (8, 12), (13, 6.5)], 2), DARK)])
    pictures["ping_green.png"] = (24, 24, ping_icon(GREEN, 3))
    pictures["ping_yellow.png"] = (24, 24, ping_icon(YELLOW, 2))
    pictures["ping_rad.png"] = (24, 24, ping_icon(RED, 1))
    for kind in ("speedtime", "flowsize", "packageloss", "synthesize"):
        pictures[kind + "_logo.png"] = (28, 28, details_icon(kind))
    # The network monitor's path: its four ends and the arrow between them.
    for kind in ("computer", "route", "node", "server"):
        pictures[kind + "_monitor_logo.png"] = (48, 48, monitor_hop_icon(kind))
    pictures["monitor_path_arrow.png"] = (12, 12, [(polygon([(2, 1.5), (11, 6), (2, 10.5)]),
                                                    (74, 76, 86))])
    # Page dots: normal and current.
    pictures["circle.png"] = (20, 20, [(disc(10, 10, 3.5), GREY)])
    pictures["ellipse.png"] = (20, 20, [(box(3, 6.5, 17, 13.5, 3.5), ORANGE)])
    # Tray menu.
    pictures["tray_menu_bk.png"] = (40, 40, nine_panel(40, 6, PANEL, LINE))
    for kind in ("main", "set", "help", "logout", "escape"):
        pictures["tray_%s_logo.png" % kind] = (16, 16, tray_icon(kind, LIGHT))
    # Placeholders until the real pictures are downloaded.
    pictures["slidershow_default.png"] = (760, 150, banner(760, 150))
    pictures["header_default.png"] = (40, 40, avatar(40))
    pictures["default.png"] = (160, 90, placeholder_logo(160, 90, (44, 46, 54), (86, 90, 104), 6))
    pictures["allgame_logo_default.png"] = (64, 64, placeholder_logo(64, 64, (44, 46, 54), MUTED, 8))
    pictures["game_default_logo.png"] = (64, 64, placeholder_logo(64, 64, (60, 46, 30), ORANGE, 8))
    pictures["selgame_logo_default.png"] = (130, 130, placeholder_logo(130, 130, (44, 46, 54), (96, 100, 116), 12))
    # Badges.
    pictures["try_logo.png"] = (34, 16, [(box(0, 0, 34, 16, 8), BLUE), (letters("TRY", 6.5, 4, 8, 1.6), WHITE)])
    pictures["vip_logo.png"] = (34, 16, [(box(0, 0, 34, 16, 8), hgradient(0, GOLD, 34, ORANGE)),
                                         (letters("VIP", 7.5, 4, 8, 1.7), DARK)])
    pictures["new_version.png"] = (30, 14, [(box(0, 0, 30, 14, 7), RED),
                                            (letters("NEW", 4.5, 3.5, 7, 1.3), WHITE)])
    pictures["time_logo.png"] = (14, 14, [(clock(7, 7, 5.6, 1.4), MUTED)])
    # Hints, scroll bars, combo box drop-downs.
    pictures["tooltip_bk.png"] = (40, 40, nine_panel(40, 6, PANEL2, (58, 59, 67)))
    pictures["comb_scoll_slider.png"] = (8, 40, [(box(1, 1, 7, 39, 3), (74, 76, 86))])
    pictures["comb_scoll_back.png"] = (8, 40, [(box(1, 1, 7, 39, 3), PANEL2)])
    pictures["comb_listbox_normal.png"] = (40, 31, [(box(0, 0, 40, 31), PANEL2)])
    pictures["comb_listbox_hover.png"] = (40, 31, [(box(0, 0, 40, 31), (50, 52, 60))])
    pictures["comb_listbox_press.png"] = (40, 31, [(box(0, 0, 40, 31), (58, 46, 30)),
                                                   (box(0, 0, 3, 31), ORANGE)])
    pictures["combo_bk.png"] = (40, 30, nine_panel(40, 4, PANEL2, (58, 59, 67)))
    # Progress animation: fan, flying leaves, the finished mark.
    pictures["fan.png"] = (48, 48, fan())
    pictures["leaf.png"] = (16, 12, leaf())
    pictures["100percent.png"] = (48, 48, [(disc(24, 24, 22), ORANGE),
                                           (polyline([(14, 24.5), (21, 31.5), (34, 17)], 4.5), WHITE)])
    # Guide.
    pictures["leader_add_logo.png"] = (109, 91, leader_logo())
    # Window icon and caption mark.
    pictures["logo.png"] = (64, 64, logo_mark(0, 0, 64))
    pictures["logo_small.png"] = (28, 28, logo_mark(0, 0, 28))
    # Caption buttons, normal and hover.
    for name, glyph in (("min", icon_minimise), ("close", icon_close), ("set", icon_settings),
                        ("coupon", icon_coupon)):
        pictures["btn_%s.png" % name] = (32, 32, glyph(LIGHT))
        hover_bg = RED if name == "close" else (44, 45, 51)
        pictures["btn_%s_hover.png" % name] = (32, 32, [(box(0, 0, 32, 32, 6), hover_bg)] + glyph(WHITE))
    # Navigation column: normal, hover and checked faces, 160 x 50.
    for kind in ("myspeed", "gamelist", "buymeal", "freelimit"):
        pictures["nav_%s.png" % kind] = (160, 50, nav_icon(kind, MUTED, 26, 15))
        pictures["nav_%s_hover.png" % kind] = (160, 50, [(box(0, 0, 160, 50), (36, 37, 42))] +
                                               nav_icon(kind, LIGHT, 26, 15))
        pictures["nav_%s_checked.png" % kind] = (160, 50, [(box(0, 0, 160, 50), hgradient(0, (64, 46, 22), 160, PANEL)),
                                                           (box(0, 0, 4, 50), ORANGE)] +
                                                 nav_icon(kind, ORANGE, 26, 15))
    # Paging arrows over the my-games tiles.
    for side in ("left", "right"):
        for state, alpha in (("", 0.55), ("_hover", 0.85)):
            pictures["arrow_%s%s.png" % (side, state)] = (
                30, 60, [(box(0, 0, 30, 60, 6), (12, 12, 14), alpha),
                         (chevron(15, 30, 7, 2.6, side == "left"), WHITE if state else LIGHT)])
    # Search.
    pictures["search.png"] = (30, 30, icon_search(MUTED))
    pictures["search_hover.png"] = (30, 30, icon_search(ORANGE))
    # My-games tiles: the add tile, delete button, acceleration button.
    add = [(box(0, 0, 170, 245, 8), PANEL)]
    dash = []
    for i in range(0, 170 - 24, 12):
        dash += [line(12 + i, 1.5, 18 + i, 1.5, 1.4), line(12 + i, 243.5, 18 + i, 243.5, 1.4)]
    for i in range(0, 245 - 24, 12):
        dash += [line(1.5, 12 + i, 1.5, 18 + i, 1.4), line(168.5, 12 + i, 168.5, 18 + i, 1.4)]
    add += [(union(*dash), (70, 72, 82)), (disc(85, 100, 30), (44, 45, 52)),
            (line(85, 86, 85, 114, 4), ORANGE), (line(71, 100, 99, 100, 4), ORANGE)]
    pictures["add_game.png"] = (170, 245, add)
    for state, bg, fg in (("", (60, 61, 68), LIGHT), ("_hover", RED, WHITE)):
        pictures["delete%s.png" % state] = (20, 20, [(disc(10, 10, 9.5), bg), (line(6.5, 6.5, 13.5, 13.5, 1.8), fg),
                                                     (line(13.5, 6.5, 6.5, 13.5, 1.8), fg)])
    for state, top, bottom in (("", ORANGE_LIGHT, ORANGE), ("_hover", (255, 196, 110), ORANGE_LIGHT),
                               ("_pressed", ORANGE, ORANGE_DARK)):
        pictures["speedup_btn%s.png" % state] = (48, 40, [(box(0, 0, 48, 40, 16), vgradient(0, top, 40, bottom))])
    # Category tabs: an underline under the chosen one.
    pictures["tab_hover.png"] = (84, 36, [(box(0, 0, 84, 36, 4), (40, 41, 46))])
    pictures["tab_checked.png"] = (84, 36, [(box(0, 0, 84, 36, 4), (44, 37, 28)),
                                            (box(30, 31, 54, 34, 1.5), ORANGE)])
    # Tiles of the catalogue lists and the acceleration page.
    pictures["item_hover.png"] = (40, 40, [(box(0, 0, 40, 40, 8), (255, 156, 14), 0.12),
                                           (frame(0, 0, 40, 40, 8, 1.5), ORANGE)])
    pictures["card_bk.png"] = (40, 40, nine_panel(40, 8, PANEL, (44, 45, 52)))
    # Sign-in windows: the remember-password check box, its box at the left
    # of the whole face (the text is drawn right-aligned beside it).
    pictures["check_box.png"] = (84, 20, [(frame(1, 3, 15, 17, 3, 1.4), MUTED)])
    pictures["check_box_checked.png"] = (84, 20, [(box(1, 3, 15, 17, 3), ORANGE),
                                                  (polyline([(4.5, 10), (7.2, 12.8), (11.8, 7.2)], 1.8),
                                                   DARK)])
    # Settings window choices and the coupon window's exchange button
    # (nine-grid, edges 8).
    pictures["set_radio.png"] = (40, 40, nine_panel(40, 6, PANEL2, LINE))
    pictures["set_radio_hover.png"] = (40, 40, nine_panel(40, 6, (46, 47, 53), (74, 76, 86)))
    pictures["set_radio_checked.png"] = (40, 40, [(box(0, 0, 40, 40, 6), (58, 46, 30)),
                                                  (frame(0, 0, 40, 40, 6, 1.5), ORANGE)])
    pictures["ticket_btn.png"] = (40, 40, [(box(0, 0, 40, 40, 6), (44, 37, 28)),
                                           (frame(0, 0, 40, 40, 6, 1.5), ORANGE)])
    pictures["ticket_btn_hover.png"] = (40, 40, [(box(0, 0, 40, 40, 6), ORANGE)])
    pictures["ticket_btn_pressed.png"] = (40, 40, [(box(0, 0, 40, 40, 6), ORANGE_DARK)])

    for name, (w, h, layers) in pictures.items():
        png(os.path.join(folder, name), w, h, draw(w, h, layers))
        print("wrote", name)


# ---------------------------------------------------------------------------
# The installer's window: the same caption buttons and marks as the client's,
# a banner over its first page, the folder button and the finished mark.

def folder_glyph(x, y, c):
    """A 20x16 folder at x, y."""
    back = box(x, y + 2, x + 20, y + 16, 2)
    tab = box(x, y, x + 8, y + 5, 1.5)
    front = box(x + 1.5, y + 5.5, x + 18.5, y + 14.5, 1.2)
    return [(back | tab, c), (front, (26, 26, 28), 0.35)]


def install_banner(w, h):
    layers = [(box(0, 0, w, h), hgradient(0, (48, 34, 20), w, (26, 30, 48)))]
    for i in range(7):
        x = w * 0.38 + i * 44
        layers.append((polygon([(x, h), (x + 58, 0), (x + 80, 0), (x + 22, h)]),
                       ORANGE, 0.04 + 0.02 * i))
    layers += [
        (disc(108, h / 2, 58), ORANGE, 0.10),
        (annulus(108, h / 2, 64, 2), ORANGE, 0.30),
        (controller(w - 92, h / 2 + 4, 44), ORANGE, 0.55),
        (annulus(w - 92, h / 2, 60, 1.5), ORANGE, 0.25),
    ]
    layers += logo_mark(108 - 40, h / 2 - 40, 80)
    for i in range(4):
        layers.append((disc(w - 92 + math.cos(i * 1.7) * 76, h / 2 + math.sin(i * 1.7) * 50, 3),
                       BLUE if i % 2 else ORANGE, 0.8))
    return layers


def installer_main(folder):
    os.makedirs(folder, exist_ok=True)
    pictures = {}
    pictures["logo.png"] = (64, 64, logo_mark(0, 0, 64))
    pictures["logo_small.png"] = (28, 28, logo_mark(0, 0, 28))
    for name, glyph in (("min", icon_minimise), ("close", icon_close)):
        pictures["btn_%s.png" % name] = (32, 32, glyph(LIGHT))
        hover_bg = RED if name == "close" else (44, 45, 51)
        pictures["btn_%s_hover.png" % name] = (32, 32, [(box(0, 0, 32, 32, 6), hover_bg)] + glyph(WHITE))
    pictures["install_banner.png"] = (560, 150, install_banner(560, 150))
    # The agreement box, its box at the left of the face ("同意" beside it).
    pictures["check_box.png"] = (52, 20, [(frame(1, 3, 15, 17, 3, 1.4), MUTED)])
    pictures["check_box_checked.png"] = (52, 20, [(box(1, 3, 15, 17, 3), ORANGE),
                                                  (polyline([(4.5, 10), (7.2, 12.8), (11.8, 7.2)], 1.8),
                                                   DARK)])
    pictures["folder.png"] = (36, 36, [(box(0, 0, 36, 36, 4), PANEL2)] + folder_glyph(8, 10, LIGHT))
    pictures["folder_hover.png"] = (36, 36, [(box(0, 0, 36, 36, 4), (58, 46, 30)),
                                             (frame(0, 0, 36, 36, 4, 1.2), ORANGE)] +
                                    folder_glyph(8, 10, WHITE))
    pictures["finish.png"] = (96, 96, [(disc(48, 48, 46), (255, 156, 14), 0.14),
                                       (disc(48, 48, 38), ORANGE),
                                       (polyline([(30, 49), (43, 62), (67, 36)], 7), WHITE)])
    pictures["question.png"] = (48, 48, [(disc(24, 24, 22), ORANGE),
                                         (arc(24, 19, 7, 4.2, 180, 90), WHITE),
                                         (line(24, 26, 24, 29, 4.2), WHITE),
                                         (disc(24, 36, 2.8), WHITE)])
    for name, (w, h, layers) in pictures.items():
        png(os.path.join(folder, name), w, h, draw(w, h, layers))
        print("wrote", name)


def updater_main(folder):
    """The updater's own pictures, resources "skin" 135-137 (files named by
    number): its dark blue panel, the bar's fill and the track line."""
    os.makedirs(folder, exist_ok=True)
    navy_top, navy_bottom, navy_line = (30, 38, 64), (18, 23, 40), (60, 72, 112)
    pictures = {
        "135": (480, 100, [(box(0, 0, 480, 100, 12), navy_line),
                           (box(1.5, 1.5, 478.5, 98.5, 10.5), vgradient(0, navy_top, 100, navy_bottom)),
                           (box(12, 1.5, 468, 2.5, 0.5), (90, 104, 150), 0.5)]),
        # Only its left end keeps its shape: the rest stretches with the bar.
        "136": (305, 14, [(box(0, 2, 330, 12, 5), hgradient(0, ORANGE_DARK, 305, ORANGE_LIGHT)),
                          (box(4, 3, 330, 5.5, 1.2), WHITE, 0.22)]),
        "137": (520, 4, [(box(0, 0, 520, 4, 2), (54, 64, 98))]),
    }
    for name, (w, h, layers) in pictures.items():
        png(os.path.join(folder, name), w, h, draw(w, h, layers))
        print("wrote", name)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--installer":
        installer_main(sys.argv[2])
    elif len(sys.argv) > 2 and sys.argv[1] == "--updater":
        updater_main(sys.argv[2])
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else "res/orvane/skin_pic")
