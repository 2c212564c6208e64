#!/usr/bin/python3
"""Small hostile image files for the reader tests, written without the libraries under test.

hostile_images.py FOLDER   writes into FOLDER:
  png_bomb.png          16384 x 16384 RGBA, every row zeros: a complete, valid deflate stream of about 1.3 MB
  tga_bomb.tga          16384 x 8192 32-bit run-length TGA of 128-pixel runs: 5 MB for 512 MiB of pixels
  tiff_bomb.tif         16384 x 16384 RGB deflate TIFF whose 256 strips all point at one compressed strip
  tiff_truncated.tif    8 x 8 RGB TIFF whose only strip lies past the end of the file
  tiff_tile_truncated.tif  16 x 16 RGB tiled TIFF whose second tile is cut short by the end of the file
  tiff_small.tif        8 x 8 RGB TIFF, whole: the pattern the truncated ones would have held
  png_flat.png          4096 x 2048 RGBA of one colour: 32 MiB of pixels from 90 KB, within the budget
Each bomb decodes, if a reader accepted it, to far more than the file's size; each is written in well under
a second.
"""
import struct
import sys
import zlib


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def zlib_of_repeats(unit, count):
    """A zlib stream of `unit` repeated `count` times: one segment compressed once and ended by a full flush
    (no reference reaches back past it), so the segment's bytes can simply be repeated."""
    header = b"\x78\x9c"
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    segment = c.compress(unit) + c.flush(zlib.Z_FULL_FLUSH)
    end = zlib.compressobj(9, zlib.DEFLATED, -15).flush(zlib.Z_FINISH)  # an empty final block
    total = sum(unit)
    weighted = sum((len(unit) - i) * v for i, v in enumerate(unit))
    a, b = 1, 0
    for _ in range(count):  # Adler-32 of the whole stream, a unit at a time
        b = (b + a * len(unit) + weighted) % 65521
        a = (a + total) % 65521
    return header + segment * count + end + struct.pack(">I", (b << 16) | a)


def png_of_rows(w, h, row):
    """An RGBA PNG of `h` equal rows: `row` holds the filter byte and 4 x `w` samples."""
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    idat = zlib_of_repeats(row, h)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def png_bomb():
    return png_of_rows(16384, 16384, bytes(1 + 4 * 16384))


def png_flat():
    return png_of_rows(4096, 2048, b"\x00" + b"\x20\x40\x60\xff" * 4096)


def tga_bomb():
    w, h = 16384, 8192
    header = bytes([0, 0, 10]) + bytes(9) + struct.pack("<HH", w, h) + bytes([32, 8])
    packet = b"\xff" + b"\x10\x20\x30\xff"  # 128 pixels
    footer = bytes(8) + b"TRUEVISION-XFILE.\x00"  # TGA 2.0: found by its signature, not only its name
    return header + packet * (w * h // 128) + footer


def tiff(width, height, entries, data):
    """A little-endian TIFF: the header, `data` at offset 8, then one IFD of (tag, type, count, value)
    entries; a value that is a list is written after the IFD and referred to by its offset."""
    ifd_offset = 8 + len(data)
    ifd_offset += ifd_offset % 2
    body = bytearray(b"II*\x00" + struct.pack("<I", ifd_offset) + data)
    body += bytes(ifd_offset - len(body))
    extra_offset = ifd_offset + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    extra = bytearray()
    for tag, kind, values in sorted(entries):
        code = {3: "<H", 4: "<I"}[kind]
        values = values if isinstance(values, list) else [values]
        packed = b"".join(struct.pack(code, v) for v in values)
        if len(packed) <= 4:
            ifd += struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\x00")
        else:
            ifd += struct.pack("<HHII", tag, kind, len(values), extra_offset + len(extra))
            extra += packed
    return bytes(body + ifd + struct.pack("<I", 0) + extra)


def rgb_entries(width, height, compression):
    return [(256, 4, width), (257, 4, height), (258, 3, [8, 8, 8]), (259, 3, compression), (262, 3, 2),
            (277, 3, 3), (284, 3, 1)]


def tiff_bomb():
    w = h = 16384
    rows = 64
    strip = zlib.compress(bytes(w * 3 * rows), 9)
    strips = h // rows
    return tiff(w, h, rgb_entries(w, h, 8) + [(273, 4, [8] * strips), (278, 4, rows),
                                              (279, 4, [len(strip)] * strips)], strip)


def small_pattern(w, h):
    return bytes((x * 37 + y * 11 + c * 5) % 256 for y in range(h) for x in range(w) for c in range(3))


def tiff_small():
    w = h = 8
    pixels = small_pattern(w, h)
    return tiff(w, h, rgb_entries(w, h, 1) + [(273, 4, 8), (278, 4, h), (279, 4, len(pixels))], pixels)


def tiff_truncated():
    w = h = 8
    whole = tiff_small()
    # The same directory, but the strip is said to start 4096 bytes past the end of the file.
    return tiff(w, h, rgb_entries(w, h, 1) + [(273, 4, len(whole) + 4096), (278, 4, h), (279, 4, w * h * 3)],
                b"")


def tiff_tile_truncated():
    w = h = 16
    tile = small_pattern(16, 16)
    # Two tiles of 16 x 16 side by side (the picture is 32 wide); the second one's bytes run past the end.
    data = tile + tile[:100]
    entries = [(256, 4, 2 * w), (257, 4, h), (258, 3, [8, 8, 8]), (259, 3, 1), (262, 3, 2), (277, 3, 3),
               (284, 3, 1), (322, 3, 16), (323, 3, 16), (324, 4, [8, 8 + len(tile)]),
               (325, 4, [len(tile), len(tile)])]
    return tiff(2 * w, h, entries, data)


FILES = {"png_bomb.png": png_bomb, "tga_bomb.tga": tga_bomb, "tiff_bomb.tif": tiff_bomb,
         "tiff_truncated.tif": tiff_truncated, "tiff_tile_truncated.tif": tiff_tile_truncated,
         "tiff_small.tif": tiff_small, "png_flat.png": png_flat}

if __name__ == "__main__":
    for name, make in FILES.items():
        with open("%s/%s" % (sys.argv[1], name), "wb") as f:
            f.write(make())
