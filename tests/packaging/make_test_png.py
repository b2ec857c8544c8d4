#!/usr/bin/env python3
"""Writes a small 16-bit grey PNG of a smooth background with a few stars, using only the
standard library, so the package check can run the installed engine without extra tools."""
import math
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path, size=96):
    stars = [(20.3, 30.7, 30000), (60.5, 42.2, 12000), (75.1, 80.4, 45000), (40.0, 70.0, 8000)]
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            v = 3000 + 8 * x + 5 * y + 400 * math.sin(x / 9.0) * math.cos(y / 11.0)
            for sx, sy, peak in stars:
                r2 = (x - sx) ** 2 + (y - sy) ** 2
                v += peak * (1 + r2 / 4.0) ** -2.5
            row += struct.pack(">H", min(65535, int(v)))
        rows.append(bytes(row))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 16, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows)))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
