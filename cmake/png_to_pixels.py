#!/usr/bin/env python3
"""Writes a C++ source holding the RGBA pixels of square PNG images (8-bit RGBA, as rsvg-convert
writes them), for the window icon: the program then needs no image decoder of its own.

Usage: png_to_pixels.py OUTPUT.cpp IMAGE.png...
"""
import struct
import sys
import zlib


def rgba_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    at, header, compressed = 8, None, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind = data[at + 4 : at + 8]
        body = data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"{path}: expected 8-bit RGBA without interlacing")
    raw = zlib.decompress(compressed)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1 : start + 1 + stride])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = previous[x]
            c = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                sys.exit(f"{path}: unknown row filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, height, b"".join(rows)


def main():
    output, inputs = sys.argv[1], sys.argv[2:]
    parts = ['#include "ui/kit/window_icon.hpp"', "", "namespace widgets::icon {", "namespace {"]
    entries = []
    for i, path in enumerate(inputs):
        width, height, pixels = rgba_pixels(path)
        if width != height:
            sys.exit(f"{path}: the icon images are square")
        values = ",".join(str(b) for b in pixels)
        parts.append(f"const unsigned char image_{i}[] = {{{values}}};")
        entries.append(f"    {{{width}, image_{i}}},")
    parts += ["}  // namespace", "", "const IconImage kImages[] = {", *entries, "};",
              f"const std::size_t kImageCount = {len(inputs)};", "", "}  // namespace widgets::icon", ""]
    with open(output, "w") as f:
        f.write("\n".join(parts))


main()
