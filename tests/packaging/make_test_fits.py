#!/usr/bin/env python3
"""Writes a small 16-bit mono FITS frame of a smooth background with a few stars, using only the
standard library. The seed moves the stars, so frames of one night differ.

usage: make_test_fits.py PATH [SEED]"""
import math
import random
import struct
import sys


def card(text):
    return text.ljust(80)[:80]


def main(path, seed=0, size=96):
    rng = random.Random(seed)
    stars = [(rng.uniform(8, size - 8), rng.uniform(8, size - 8), rng.uniform(6000, 40000)) for _ in range(5)]
    values = []
    for y in range(size):
        for x in range(size):
            v = 3000 + 8 * x + 5 * y + 400 * math.sin(x / 9.0) * math.cos(y / 11.0) + rng.gauss(0, 20)
            for sx, sy, peak in stars:
                v += peak * (1 + ((x - sx) ** 2 + (y - sy) ** 2) / 4.0) ** -2.5
            values.append(max(0, min(65535, int(v))) - 32768)
    header = "".join(card(c) for c in [
        "SIMPLE  =                    T",
        "BITPIX  =                   16",
        "NAXIS   =                    2",
        f"NAXIS1  = {size:20d}",
        f"NAXIS2  = {size:20d}",
        "BZERO   =                32768",
        "BSCALE  =                    1",
        "END",
    ]).encode("ascii")
    header += b" " * (-len(header) % 2880)
    data = struct.pack(f">{len(values)}h", *values)
    data += b"\0" * (-len(data) % 2880)
    with open(path, "wb") as f:
        f.write(header + data)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)
