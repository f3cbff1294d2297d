#!/usr/bin/env python3
"""Draws the program icon (a banknote with a coin in front of it) as PNG files, with nothing but the
standard library. Run it from this folder after changing the design: python3 make_icon.py"""
import math
import struct
import zlib

NOTE = (60, 141, 90)
NOTE_EDGE = (30, 94, 56)
NOTE_OVAL = (150, 205, 165)
COIN = (236, 188, 62)
COIN_EDGE = (160, 112, 20)
COIN_INNER = (250, 214, 110)


def rounded_rect(x, y, cx, cy, hw, hh, radius, angle):
    """Signed distance from a rotated rectangle with rounded corners (negative inside)."""
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    lx, ly = dx * c + dy * s, -dx * s + dy * c
    qx, qy = abs(lx) - hw + radius, abs(ly) - hh + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius, lx, ly


def colour_at(x, y):
    """Colour and coverage of one sample in a 256 x 256 design space."""
    rgb, alpha = (0, 0, 0), 0.0
    d, lx, ly = rounded_rect(x, y, 112, 104, 96, 56, 12, math.radians(-14))
    if d < 0:
        rgb, alpha = NOTE, 1.0
        if d > -6:
            rgb = NOTE_EDGE
        elif (lx / 34) ** 2 + (ly / 30) ** 2 < 1:
            rgb = NOTE_OVAL
        elif abs(abs(lx) - 70) < 4 and abs(ly) < 30:
            rgb = NOTE_EDGE
    r = math.hypot(x - 168, y - 170)
    if r < 74:
        alpha = 1.0
        if r > 64:
            rgb = COIN_EDGE
        elif r > 50:
            rgb = COIN
        elif r > 45:
            rgb = COIN_EDGE
        else:
            rgb = COIN_INNER
            # A raised bar across the face, as on a stamped coin.
            if abs(x - 168) < 9 and abs(y - 170) < 28:
                rgb = COIN_EDGE
    return rgb, alpha


def render(size, samples=4):
    scale = 256.0 / size
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    rgb, a = colour_at(x, y)
                    for i in range(3):
                        acc[i] += rgb[i] * a
                    cover += a
            n = samples * samples
            if cover > 0:
                row += bytes(int(round(acc[i] / cover)) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(255 * cover / n)))
        rows.append(bytes(row))
    return b"".join(rows)


def write_png(path, size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(pixels, 9)))
        out.write(chunk(b"IEND", b""))


def write_ico(path, pngs):
    """A Windows icon holding PNG images (the form Windows reads since Vista), for the program and installer."""
    images = [open(name, "rb").read() for name in pngs]
    offset = 6 + 16 * len(images)
    entries = b""
    for data in images:
        width, height = struct.unpack(">II", data[16:24])
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(images)) + entries + b"".join(images))


if __name__ == "__main__":
    write_png("kasjer.png", 256, render(256))
    write_png("kasjer-48.png", 48, render(48))
    write_ico("kasjer.ico", ["kasjer-48.png", "kasjer.png"])
