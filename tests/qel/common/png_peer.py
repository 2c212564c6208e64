#!/usr/bin/python3
"""Independent 8-bit PNG writer and reader (numpy + zlib) for the colour-coding tool's tests.

png_peer.py write W H C RAW PNG   packed 8-bit RGB (C 3) or RGBA (C 4) samples as a PNG; prints "W H C"
png_peer.py read PNG RAW          decodes an 8-bit RGB or RGBA PNG into packed samples; prints "W H C"
"""
import struct
import sys
import zlib

import numpy as np

SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOUR_TYPES = {3: 2, 4: 6}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write(w, h, c, raw_path, png_path):
    rows = np.fromfile(raw_path, np.uint8).reshape(h, w * c).astype(np.int32)
    body = bytearray()
    for y in range(h):
        if y % 2:  # Up filter on odd rows
            body += b"\x02" + ((rows[y] - rows[y - 1]) % 256).astype(np.uint8).tobytes()
        else:
            body += b"\x00" + rows[y].astype(np.uint8).tobytes()
    ihdr = struct.pack(">IIBBBBB", w, h, 8, COLOUR_TYPES[c], 0, 0, 0)
    with open(png_path, "wb") as f:
        f.write(SIGNATURE + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(body))) + chunk(b"IEND", b""))
    print(w, h, c)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read(png_path, raw_path):
    data = open(png_path, "rb").read()
    assert data[:8] == SIGNATURE, "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, colour_type, _, _, interlace = header
    c = {2: 3, 6: 4}[colour_type]
    assert depth == 8 and interlace == 0, "only 8-bit, non-interlaced"
    stream = zlib.decompress(idat)
    stride = w * c
    out = np.zeros((h, stride), np.int64)
    for y in range(h):
        kind = stream[y * (stride + 1)]
        line = np.frombuffer(stream, np.uint8, stride, y * (stride + 1) + 1).astype(np.int64)
        up = out[y - 1] if y else np.zeros(stride, np.int64)
        if kind in (0, 2):
            out[y] = (line + (up if kind == 2 else 0)) % 256
            continue
        row = out[y]
        for i in range(stride):
            a = row[i - c] if i >= c else 0
            ul = up[i - c] if i >= c else 0
            pred = {1: a, 3: (a + up[i]) // 2, 4: paeth(a, up[i], ul)}[kind]
            row[i] = (line[i] + pred) % 256
    out.astype(np.uint8).tofile(raw_path)
    print(w, h, c)


if sys.argv[1] == "write":
    write(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
else:
    read(sys.argv[2], sys.argv[3])
