#!/usr/bin/env python3
"""Wraps a square PNG of at most 256 pixels in a Windows icon file (one image, stored as PNG,
which Windows reads since Vista): png_to_ico.py IN.png OUT.ico"""
import struct
import sys


def main() -> int:
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        print(f"{source}: not a PNG file", file=sys.stderr)
        return 1
    width, height = struct.unpack(">II", png[16:24])
    if width != height or not 0 < width <= 256:
        print(f"{source}: {width}x{height}, not a square of at most 256 pixels", file=sys.stderr)
        return 1
    side = width % 256  # 0 stands for 256
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), 6 + 16)
    with open(target, "wb") as f:
        f.write(header + entry + png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
