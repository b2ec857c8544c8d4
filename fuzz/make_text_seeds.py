#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_console and fuzz_utf8 (run by hand: make_text_seeds.py fuzz/corpus).

fuzz_console reads its input as tokens, one byte each (see fuzz_console.cpp): the low three bits
pick LF (0), CR (1), end of chunk (2), a multi-byte character (3), a console clear (4 with no
high bits) or an ASCII character (4-7), the high bits pick which character.
fuzz_utf8 takes the stream from the front of its input and the cut points from the back: the last
byte is the number of cuts, the bytes before it the distances between them.
"""
import pathlib
import sys

ASCII = "abcdeghilnoprstx 0123456789%/-:."
WIDE = ["\u03a9", "\u2728", "\u661f", "\U0001f31f", "e\u0301", "<hi>", "<lo>", "\ufffd"]


def console_tokens(script):
    """'|' ends a chunk, '#' clears, '~N' is multi-byte character N, other characters map directly."""
    out = bytearray()
    i = 0
    while i < len(script):
        ch = script[i]
        if ch == "\n":
            out.append(0)
        elif ch == "\r":
            out.append(1)
        elif ch == "|":
            out.append(2)
        elif ch == "#":
            out.append(4)
        elif ch == "~":
            i += 1
            out.append(int(script[i]) * 8 + 3)
        else:
            k = ASCII.index(ch)
            out.append(k * 8 + 5)
        i += 1
    return bytes(out)


CONSOLE = {
    "progress": "-- a.png 1/2 --\n|loading\n10%|\r20%\r|\r30%\ndone\n",
    "redraw-across-chunks": "30%|\r40%|\r|\r50%\r\r|\n",
    "crlf-split": "line\r|\nnext\r\n|last",
    "multibyte": "~0tile ~3\r|~2~1\n~4|~5|~6\r~7\n",
    "clear-between": "12%\r15%|#|tile 1/9\r|tile 2/9\n#\r\r|\n",
    "empty-lines": "\n\n|\n|\r\n\r|\r",
    "long-unfinished": "0%\r1%\r2%\r3%\r4%\r5%|\r6%\r7%\r8%\r9%|\r10%",
}

UTF8 = {
    "ascii-progress": (b"Tiling: 96 tiles\n\r 12% tile 12/96\r 50% tile 48/96\n", [3, 7, 1]),
    "multilingual": ("Ωmega ✨ 星 🌟 é\n".encode(), [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]),
    "split-four-byte": ("a🌟b🌟".encode(), [2, 1, 1, 1]),
    "invalid-mix": (b"a\x80z\xc0\xc1\xf5\xff\xe2\x82z\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80ok\xf0\x9f\x8c", [4, 2, 5]),
    "bom-and-nul": (b"\xef\xbb\xbfx\x00y", [1, 3]),
    "truncated-tail": (b"price \xe2\x82\xac 5 \xf0\x9f", [7, 1]),
}


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus")
    (root / "fuzz_console").mkdir(parents=True, exist_ok=True)
    (root / "fuzz_utf8").mkdir(parents=True, exist_ok=True)
    for name, script in CONSOLE.items():
        (root / "fuzz_console" / name).write_bytes(console_tokens(script))
    for name, (stream, cuts) in UTF8.items():
        # Integers are taken from the end of the input: count first, then each distance.
        (root / "fuzz_utf8" / name).write_bytes(stream + bytes(reversed(cuts)) + bytes([len(cuts)]))


if __name__ == "__main__":
    main()
