#!/usr/bin/python3
"""Draws the program's window and tray icon, assets/icon.png (256x256 RGBA).

The picture: a rounded square with a blue vertical gradient, a white arrow pointing down and a
white tray under it. Every shape is a simple inside/outside test; each pixel is sampled 4x4
times for smooth edges. Only the standard library is used (zlib + struct write the PNG).

    /usr/bin/python3 assets/icon/draw_icon.py assets/icon.png
"""
import struct
import sys
import zlib

SIZE = 256
SUB = 4  # samples per pixel along each axis


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def in_arrow(x, y):
    shaft = in_round_rect(x, y, 108, 40, 148, 140, 8)
    head = in_triangle(x, y, (64, 124), (192, 124), (128, 190))
    return shaft or head


def in_tray(x, y):
    base = in_round_rect(x, y, 52, 200, 204, 222, 10)
    left = in_round_rect(x, y, 52, 168, 74, 222, 10)
    right = in_round_rect(x, y, 182, 168, 204, 222, 10)
    return base or left or right


def background(y):
    t = y / SIZE
    top, bottom = (41, 150, 243), (18, 84, 178)
    return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))


def pixel(px, py):
    r = g = b = a = 0.0
    n = SUB * SUB
    for sy in range(SUB):
        for sx in range(SUB):
            x = px + (sx + 0.5) / SUB
            y = py + (sy + 0.5) / SUB
            if not in_round_rect(x, y, 8, 8, 248, 248, 48):
                continue
            if in_arrow(x, y) or in_tray(x, y):
                cr, cg, cb = 255, 255, 255
            else:
                cr, cg, cb = background(y)
            r += cr
            g += cg
            b += cb
            a += 1
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / n))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "icon.png"
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
