#!/usr/bin/env python3
"""Draws the programs' icon and writes it as an .ico with 16, 24, 32, 48 and 256 px images.

Used until the theme provides a drawn icon: a rounded square in the theme's accent colour with a
white "T". Each size is drawn on its own (not scaled down), with 4x4 supersampling for smooth edges,
and stored as PNG, which Windows reads in icons of every size.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
ACCENT_TOP = (88, 101, 242)
ACCENT_BOTTOM = (60, 69, 190)
WHITE = (255, 255, 255)


def coverage(inside, x, y, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def draw(size):
    radius = size * 0.22

    def in_square(px, py):
        # Rounded square filling the image.
        cx = min(max(px, radius), size - radius)
        cy = min(max(py, radius), size - radius)
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2

    bar = max(size * 0.16, 1.5)

    def in_letter(px, py):
        top = size * 0.24
        if size * 0.22 <= px <= size * 0.78 and top <= py <= top + bar:
            return True
        return abs(px - size / 2) <= bar / 2 and top <= py <= size * 0.78

    rows = []
    for y in range(size):
        row = bytearray([0])  # PNG filter type: none
        t = y / max(size - 1, 1)
        base = tuple(round(a + (b - a) * t) for a, b in zip(ACCENT_TOP, ACCENT_BOTTOM))
        for x in range(size):
            alpha = coverage(in_square, x, y)
            letter = coverage(in_letter, x, y)
            colour = tuple(round(c * (1 - letter) + w * letter) for c, w in zip(base, WHITE))
            row += bytes(colour) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main(out):
    images = [draw(s) for s in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
