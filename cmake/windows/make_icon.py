#!/usr/bin/env python3
"""Packs the application icon's images into an .ico file.

make_icon.py IMAGES OUTPUT: IMAGES is what the theme's icon-images program writes (for each image
its size as 4 bytes little-endian, then its RGBA pixels row by row); each image is stored as a
32-bit RGBA PNG, which Windows reads in icons of every size, so that the program file stays small.
"""
import struct
import sys
import zlib


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(size))  # filter: none
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def read_images(path):
    data = open(path, "rb").read()
    images = []
    at = 0
    while at < len(data):
        (size,) = struct.unpack_from("<I", data, at)
        at += 4
        if not 1 <= size <= 256 or at + size * size * 4 > len(data):
            sys.exit(f"make_icon.py: {path} is not a list of icon images")
        images.append((size, data[at:at + size * size * 4]))
        at += size * size * 4
    return images


def main(images_path, out):
    images = [(size, png(size, rgba)) for size, rgba in read_images(images_path)]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size == 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + b"".join(data for _, data in images))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
