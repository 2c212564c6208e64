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
  huge_<kind>.<ext>     tiny files whose headers declare a huge picture (30000 x 30000 unless the format's
                        fields say otherwise; see HUGE): GIF, BMP in each encoding, baseline and progressive
                        JPEG, PNG, TIFF, OpenEXR, WebP (lossy, lossless, extended: 16383 to 16384 square), Radiance, PNM, DPX, TGA
  bmp_palette_count.bmp 4 x 4 8-bit BMP whose palette count says 2^31 colours
  dpx_user_data.dpx     4 x 4 DPX whose user data size says 4 GiB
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


BIG = 30000


def gif_huge():
    """A logical screen of 23000 x 23000 and one 1 x 1 frame: 35 bytes."""
    screen = b"GIF89a" + struct.pack("<HHBBB", 23000, 23000, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
    return screen + frame + b"\x3b"


def bmp(width, height, bits, compression, colours, pixels, header=40):
    """A BMP with a palette of `colours` grey entries (4 bytes each; 3 in the 12-byte header)."""
    entry = 3 if header == 12 else 4
    palette = b"".join(bytes([i % 256] * 3) + b"\x00" * (entry - 3) for i in range(colours))
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, len(pixels), 2835, 2835,
                           colours, 0)
        info += bytes(header - 40)
        if compression == 3:  # the masks of 16-bit bit fields follow the 40 bytes
            info = info[:40] + struct.pack("<III", 0x7C00, 0x03E0, 0x001F) + info[52:]
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def bmp_huge(kind):
    end_of_bitmap = b"\x00\x01"
    return {"rle8": lambda: bmp(46000, 46000, 8, 1, 256, end_of_bitmap),
            "rle4": lambda: bmp(46000, 46000, 4, 2, 16, end_of_bitmap),
            "rgb24": lambda: bmp(BIG, -BIG, 24, 0, 0, bytes(16)),
            "bitfields16": lambda: bmp(BIG, BIG, 16, 3, 0, bytes(16), header=56),
            "mono": lambda: bmp(BIG, BIG, 1, 0, 2, bytes(16), header=124),
            "os2": lambda: bmp(65535, 65535, 24, 0, 0, bytes(16), header=12)}[kind]()


def bmp_palette_count():
    whole = bmp(4, 4, 8, 0, 2, bytes(16))
    return whole[:46] + struct.pack("<I", 0x7FFFFFFF) + whole[50:]


def jpeg_segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg_huge(progressive):
    """Grey JPEG headers declaring 30000 x 30000, one scan of a few bytes and the end marker: every block is
    a zero DC difference and an end of block, each a one-bit code."""
    dqt = jpeg_segment(0xDB, b"\x00" + bytes([1] * 64))
    sof = jpeg_segment(0xC2 if progressive else 0xC0, struct.pack(">BHHB", 8, BIG, BIG, 1) + b"\x01\x11\x00")
    one_code = bytes([1] + [0] * 15) + b"\x00"  # one code of length 1 for symbol 0
    dht = jpeg_segment(0xC4, b"\x00" + one_code + b"\x10" + one_code)
    # Baseline: all 64 coefficients; progressive: a first DC scan.
    sos = jpeg_segment(0xDA, b"\x01\x01\x00" + (b"\x00\x00\x00" if progressive else b"\x00\x3f\x00"))
    return b"\xff\xd8" + dqt + sof + dht + sos + bytes(16) + b"\xff\xd9"


def png_huge():
    ihdr = struct.pack(">IIBBBBB", BIG, BIG, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(bytes(5))) +
            png_chunk(b"IEND", b""))


def tiff_huge():
    return tiff(BIG, BIG, rgb_entries(BIG, BIG, 1) + [(273, 4, 8), (278, 4, BIG), (279, 4, 16)], bytes(16))


def exr_attribute(name, kind, value):
    return name + b"\x00" + kind + b"\x00" + struct.pack("<i", len(value)) + value


def exr_huge():
    """A tiled OpenEXR header of one half channel with a 30000 x 30000 data window in one tile, its one-entry
    offset table and a few bytes of that tile."""
    box = struct.pack("<iiii", 0, 0, BIG - 1, BIG - 1)
    header = (exr_attribute(b"channels", b"chlist", b"R\x00" + struct.pack("<iB3xii", 1, 0, 1, 1) + b"\x00") +
              exr_attribute(b"compression", b"compression", b"\x00") +
              exr_attribute(b"dataWindow", b"box2i", box) + exr_attribute(b"displayWindow", b"box2i", box) +
              exr_attribute(b"lineOrder", b"lineOrder", b"\x00") +
              exr_attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1)) +
              exr_attribute(b"screenWindowCenter", b"v2f", struct.pack("<ff", 0, 0)) +
              exr_attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1)) +
              exr_attribute(b"tiles", b"tiledesc", struct.pack("<IIB", BIG, BIG, 0)) + b"\x00")
    tile_at = 8 + len(header) + 8
    return (b"\x76\x2f\x31\x01" + struct.pack("<I", 2 | 0x200) + header + struct.pack("<Q", tile_at) +
            struct.pack("<iiiii", 0, 0, 0, 0, 16) + bytes(16))


def riff_webp(chunk, payload):
    body = b"WEBP" + chunk + struct.pack("<I", len(payload)) + payload + bytes(len(payload) % 2)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def webp_huge(kind):
    if kind == "lossy":  # a key frame tag, the start code and 14-bit sizes: 16383 x 16383
        return riff_webp(b"VP8 ", b"\x10\x02\x00\x9d\x01\x2a" + struct.pack("<HH", 16383, 16383) + bytes(16))
    if kind == "lossless":  # 14-bit sizes minus one: 16384 x 16384
        return riff_webp(b"VP8L", b"\x2f" + struct.pack("<I", 16383 | 16383 << 14) + bytes(16))
    # Extended: a 16384 x 16384 canvas (24-bit sizes minus one) over the lossless picture.
    lossless = webp_huge("lossless")[12:]
    body = b"WEBP" + b"VP8X" + struct.pack("<I", 10) + bytes(4) + struct.pack("<I", 16383)[:3] * 2 + lossless
    return b"RIFF" + struct.pack("<I", len(body)) + body


def hdr_huge():
    return b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (BIG, BIG) + bytes(16)


def pnm_huge(kind):
    return {"ppm": b"P6\n# comment\n%d %d\n255\n", "pfm": b"PF\n%d %d\n-1.0\n"}[kind] % (BIG, BIG) + bytes(16)


def dpx(width, height, user_size=0):
    """A big-endian DPX header (2048 bytes) of one 8-bit RGB element, then 16 bytes of pixels."""
    header = bytearray(2048)
    header[0:4] = b"SDPX"
    struct.pack_into(">I8sIIIII", header, 4, 2048, b"V2.0", 2048 + 16, 0, 1664, 384, user_size)
    struct.pack_into(">HHII", header, 768, 0, 1, width, height)
    struct.pack_into(">IIfIfBBBBHHI", header, 780, 0, 0, 0, 255, 1, 50, 2, 2, 8, 0, 0, 2048)
    return bytes(header) + bytes(16)


def tga_huge():
    header = bytes([0, 0, 2]) + bytes(9) + struct.pack("<HH", 65535, 65535) + bytes([24, 0])
    return header + bytes(16) + bytes(8) + b"TRUEVISION-XFILE.\x00"


HUGE = {"huge_gif.gif": gif_huge,
        "huge_bmp_rle8.bmp": lambda: bmp_huge("rle8"), "huge_bmp_rle4.bmp": lambda: bmp_huge("rle4"),
        "huge_bmp_rgb24.bmp": lambda: bmp_huge("rgb24"), "huge_bmp_bitfields16.bmp": lambda: bmp_huge("bitfields16"),
        "huge_bmp_mono.bmp": lambda: bmp_huge("mono"), "huge_bmp_os2.bmp": lambda: bmp_huge("os2"),
        "huge_jpeg_baseline.jpg": lambda: jpeg_huge(False), "huge_jpeg_progressive.jpg": lambda: jpeg_huge(True),
        "huge_png.png": png_huge, "huge_tiff.tif": tiff_huge, "huge_exr.exr": exr_huge,
        "huge_webp_lossy.webp": lambda: webp_huge("lossy"), "huge_webp_lossless.webp": lambda: webp_huge("lossless"),
        "huge_webp_extended.webp": lambda: webp_huge("extended"), "huge_hdr.hdr": hdr_huge,
        "huge_ppm.ppm": lambda: pnm_huge("ppm"), "huge_pfm.pfm": lambda: pnm_huge("pfm"),
        "huge_dpx.dpx": lambda: dpx(BIG, BIG), "huge_tga.tga": tga_huge}

FILES = dict(HUGE, **{"png_bomb.png": png_bomb, "tga_bomb.tga": tga_bomb, "tiff_bomb.tif": tiff_bomb,
         "tiff_truncated.tif": tiff_truncated, "tiff_tile_truncated.tif": tiff_tile_truncated,
         "tiff_small.tif": tiff_small, "png_flat.png": png_flat, "bmp_palette_count.bmp": bmp_palette_count,
         "dpx_user_data.dpx": lambda: dpx(4, 4, 0xFFFFFFF0)})

if __name__ == "__main__":
    for name, make in FILES.items():
        with open("%s/%s" % (sys.argv[1], name), "wb") as f:
            f.write(make())
