#!/usr/bin/python3
"""Colour-mapped TGA files, sound and hostile, and their pixels as this script's own reading of the bytes.

tga_colour_maps.py FOLDER   writes FOLDER/<case>.tga for every case below, and FOLDER/<case>.expected for
                            the sound ones: R, G, B, A bytes of each pixel, top row first, as decode() reads
                            the file (alpha 255: the maps' entries are 24-bit).
"""
import struct
import sys

FOOTER = bytes(8) + b"TRUEVISION-XFILE.\x00"  # TGA 2.0: found by its signature, not only by its name


def header(image_type, first, entries, entry_bits, width, height, depth, descriptor=0, map_type=1, id_length=0):
    return struct.pack("<BBBHHBHHHHBB", id_length, map_type, image_type, first, entries, entry_bits, 0, 0,
                       width, height, depth, descriptor) + b"i" * id_length


def colour_map(entries):
    """Distinct B, G, R entries."""
    return b"".join(bytes([(i * 7 + 1) % 256, (i * 13 + 50) % 256, (i * 29 + 100) % 256]) for i in range(entries))


def indexes(values, depth):
    return b"".join(struct.pack("<B" if depth == 8 else "<H", v) for v in values)


def decode(data):
    """Reads a colour-mapped TGA with 24-bit entries, plain (type 1) or run-length coded (type 9), from its
    bytes: pixel index v names the map's entry v - first."""
    id_length, map_type, image_type, first, entries, entry_bits, _, _, width, height, depth, descriptor = \
        struct.unpack_from("<BBBHHBHHHHBB", data)
    assert map_type == 1 and image_type in (1, 9) and entry_bits == 24 and depth in (8, 16)
    at = 18 + id_length
    entry = [data[at + 3 * i:at + 3 * i + 3] for i in range(entries)]
    at += 3 * entries
    size = depth // 8

    def index():
        nonlocal at
        v = int.from_bytes(data[at:at + size], "little")
        at += size
        return v

    values = []
    while len(values) < width * height:
        if image_type == 1:
            values.append(index())
            continue
        packet = data[at]
        at += 1
        count = (packet & 0x7F) + 1
        values += [index()] * count if packet & 0x80 else [index() for _ in range(count)]
    rows = [values[y * width:(y + 1) * width] for y in range(height)]
    if not descriptor & 0x20:  # stored bottom row first
        rows.reverse()
    out = bytearray()
    for row in rows:
        for v in row:
            b, g, r = entry[v - first]
            out += bytes([r, g, b, 255])
    return bytes(out)


def run(value, count):
    return bytes([0x80 | (count - 1)]) + value


def sound_cases():
    # 5 x 3, 8-bit indexes into 7 entries; the ID field and the footer around them.
    plain = (header(1, 0, 7, 24, 5, 3, 8, id_length=3) + colour_map(7) +
             indexes([(x + 2 * y) % 7 for y in range(3) for x in range(5)], 8) + FOOTER)
    # 4 x 3 with the origin at the top, 16-bit indexes into 300 entries, in run and raw packets that cross
    # rows; the last raw packet reaches past the picture, and its surplus indexes, past the map, are
    # dropped unread.
    two = lambda v: struct.pack("<H", v)
    packets = (run(two(299), 6) + bytes([2]) + two(0) + two(256) + two(7) + run(two(150), 2) + bytes([2]) +
               two(5) + two(0xFFFF) + two(0xFFFF))
    rle = header(9, 0, 300, 24, 4, 3, 16, descriptor=0x20) + colour_map(300) + packets + FOOTER
    # The map of every index: 256 entries.
    full = header(9, 0, 256, 24, 2, 2, 8) + colour_map(256) + run(b"\xff", 3) + bytes([0, 0]) + FOOTER
    return {"cmap_plain": plain, "cmap_rle": rle, "cmap_full": full}


def hostile_cases():
    two_entries = colour_map(2)
    fe = indexes([0xFE] * 16, 8)
    return {
        # The two files first seen to crash and to leak memory: 40 bytes each, known by their name.
        "cmap_first_65535": header(1, 65535, 2, 24, 4, 4, 8) + two_entries + indexes([0] * 16, 8),
        "cmap_index_fe": header(1, 0, 2, 24, 4, 4, 8) + two_entries + fe,
        "cmap_first_past_range": header(1, 200, 100, 24, 4, 4, 8) + colour_map(100) + fe + FOOTER,
        "cmap_first_not_0": header(1, 2, 4, 24, 4, 4, 8) + colour_map(4) + indexes([2, 3, 4, 5] * 4, 8) + FOOTER,
        "cmap_no_entries": header(1, 0, 0, 24, 4, 4, 8) + bytes(16) + FOOTER,
        "cmap_entries_8_bits": header(1, 0, 4, 8, 4, 4, 8) + bytes(4) + bytes(16) + FOOTER,
        "cmap_no_map": header(1, 0, 0, 0, 4, 4, 8, map_type=0) + bytes(16) + FOOTER,
        "cmap_pixels_of_12_bits": header(1, 0, 4, 24, 4, 4, 12) + colour_map(4) + bytes(32) + FOOTER,
        # 40000 entries of 3 bytes: far past the end of the file.
        "cmap_past_end": header(1, 0, 40000, 24, 4, 4, 16) + colour_map(2) + bytes(32) + FOOTER,
        "cmap_index_past_map": header(1, 0, 2, 24, 4, 4, 8) + two_entries + indexes([0] * 15 + [2], 8) + FOOTER,
        # Run-length: a run of a sound index, then a raw packet whose third index is past the map.
        "cmap_rle_index_past_map": (header(9, 0, 2, 24, 4, 4, 8) + two_entries + run(b"\x01", 13) +
                                    bytes([2, 0, 1, 0xFE]) + FOOTER),
        "cmap_rle_run_past_map": header(9, 0, 2, 24, 4, 4, 8) + two_entries + run(b"\xfe", 16) + FOOTER,
        # A sound map whose pixel data ends early: the decoder finds the end of the file.
        "cmap_cut_short": header(1, 0, 2, 24, 40, 40, 8) + two_entries + bytes(100),
    }


def write_all(folder):
    for name, data in sound_cases().items():
        with open("%s/%s.tga" % (folder, name), "wb") as f:
            f.write(data)
        with open("%s/%s.expected" % (folder, name), "wb") as f:
            f.write(decode(data))
    for name, data in hostile_cases().items():
        with open("%s/%s.tga" % (folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write_all(sys.argv[1])
