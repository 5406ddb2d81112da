#!/usr/bin/env python3
"""Prints the colour of one pixel of an 8-bit RGB or RGBA PNG: X Y FILE -> rrggbb."""
import struct
import sys
import zlib

x, y, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
data = open(path, "rb").read()
at, chunks, header = 8, b"", None
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b"IHDR":
        header = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        chunks += body
    at += 12 + length
width, height, depth, colour = header[:4]
assert depth == 8 and colour in (2, 6), "only 8-bit RGB and RGBA"
size = 3 if colour == 2 else 4
raw = zlib.decompress(chunks)
stride = width * size
previous = bytearray(stride)
for row in range(y + 1):
    start = row * (stride + 1)
    kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
    for i in range(stride):
        left = line[i - size] if i >= size else 0
        up = previous[i]
        corner = previous[i - size] if i >= size else 0
        if kind == 1:
            line[i] = (line[i] + left) & 255
        elif kind == 2:
            line[i] = (line[i] + up) & 255
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
    previous = line
print("%02x%02x%02x" % tuple(previous[x * size:x * size + 3]))
