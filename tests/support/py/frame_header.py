"""Independent packing of the 1296-byte frame header, written from the field table of the wire format."""
import struct
import sys

MAGIC = b"ImageHeader035\x00\x00"
INT64_MIN = -(2 ** 63)
DBL_MIN = 2.2250738585072014e-308
WATCHDOG = 256

# (name, struct code, default) in wire order; "pad" entries are padding bytes written as zero.
FIELDS = [
    ("magic", "16s", MAGIC),
    ("width", "I", 0),
    ("height", "I", 0),
    ("bytes_per_pixel", "I", 0),
    ("reserved_28", "i", 0),
    ("tc_hours", "B", 0), ("tc_minutes", "B", 0), ("tc_seconds", "B", 0), ("tc_frame", "B", 0),
    ("flags", "I", 0),
    ("pixel_format", "i", 1),
    ("source_pixel_format", "i", 1),
    ("color_space", "i", 1),
    ("range", "i", 0),
    ("eotf", "i", 0),
    ("primaries", "i", 1),
    ("fps", "i", 0),
    ("reserved_68", "12s", b"\x00" * 12),
    ("frame_time", "d", DBL_MIN),
    ("receive_time", "q", 0),
    ("reserved_96", "q", 0),
    ("reserved_104", "i", 0),
    ("reserved_108", "i", 0),
    ("buf_size", "q", 0),
    ("frames", "q", 0),
    ("freq", "i", 0),
    ("depth", "i", 0),
    ("channels", "i", 0),
    ("audio_reserved", "i", 0),
    ("reserved_144a", "q", INT64_MIN), ("reserved_144b", "q", 0),
    ("reserved_160a", "q", INT64_MIN), ("reserved_160b", "q", 0),
]
for _i in range(4):
    FIELDS += [
        (f"m{_i}.reserved_a", "B", 0), (f"m{_i}.reserved_b", "B", 0), (f"m{_i}.reserved_c", "H", 0),
        (f"m{_i}.reserved_d", "B", 0), (f"m{_i}.pad", "x", None), (f"m{_i}.size", "H", 0),
        (f"m{_i}.data", "256s", b"\x00" * 256),
    ]
FIELDS += [
    ("metadata_count", "B", 0),
    ("reserved_1233", "B", 0),
    ("pad_1234", "6x", None),
    ("reserved_1240", "52s", b"\x00" * 52),
    ("pad_1292", "4x", None),
]
FORMAT = "<" + "".join(code for _, code, _ in FIELDS)
assert struct.calcsize(FORMAT) == 1296, struct.calcsize(FORMAT)
NAMES = [name for name, code, _ in FIELDS if "x" not in code]


def pack(**values):
    """Header bytes with the defaults, overridden by values (bytes fields given as bytes)."""
    unknown = set(values) - set(NAMES)
    assert not unknown, unknown
    return struct.pack(FORMAT, *[values.get(n, d) for n, c, d in FIELDS if "x" not in c])


def unpack(data):
    return dict(zip(NAMES, struct.unpack(FORMAT, data)))


def payload_size(h):
    """Payload bytes of a header, or 0 when it fails the size limits (width, height, format, 1 GiB)."""
    w, hgt, fmt = h["width"], h["height"], h["pixel_format"]
    if not (1 <= w <= 32768 and 1 <= hgt <= 32768):
        return 0
    h15 = int(struct.unpack("<f", struct.pack("<f", hgt * 1.5))[0])
    table = {
        1: (w, hgt, h["bytes_per_pixel"] & 7), 2: (w, hgt, h["bytes_per_pixel"] & 7),
        3: (w, hgt, 4), 4: (w, hgt, 4), 5: (((w + 47) // 48 * 128) // 4, hgt, 4), 6: (w // 2, hgt, 4),
        7: (w, hgt, 16), 18: (w, hgt, 16), 8: ((36 * w + 31) // 32, hgt, 4),
        9: (w, h15, 1), 12: (w, h15, 1), 10: (w, 2 * hgt, 2), 15: (w, 2 * hgt, 2), 11: (w, 3 * hgt, 1),
        13: (w, h15, 2), 19: (w, h15, 2), 14: (w, 2 * hgt, 1), 16: (w, hgt, 2), 17: (w, hgt, 8),
        20: (w, 3 * hgt, 2),
    }
    if fmt not in table:
        return 0
    sw, sh, es = table[fmt]
    size = sw * sh * es
    return size if sw and sh >= 1 and es and 1 <= size <= 1 << 30 else 0


def parse_value(name, text):
    if name in ("magic", "reserved_68", "reserved_1240") or name.endswith(".data"):
        return bytes.fromhex(text)
    if name == "frame_time":
        return float(text)
    return int(text, 0)


if __name__ == "__main__":
    # Prints the hex of a header built from name=value arguments (bytes fields as hex).
    fields = dict(arg.split("=", 1) for arg in sys.argv[1:])
    values = {name: parse_value(name, text) for name, text in fields.items()}
    for name in ("magic", "reserved_68", "reserved_1240") + tuple(f"m{i}.data" for i in range(4)):
        if name in values:
            default = next(d for n, _, d in FIELDS if n == name)
            values[name] = values[name].ljust(len(default), b"\x00")
    print(pack(**values).hex())
