#!/usr/bin/python3
"""Independent numpy check of a LUT file against the packed colour table it was baked from.

usage: lut_reference.py (cube|vlt TABLE MODE LUT_FILE)...
  TABLE: 1024 packed entries (R << 24 | G << 16 | B << 8 | A) in hex, one a line.
Prints "ok" when every lattice line of every file follows the LUT rules, otherwise the first mismatches;
the exit status is 0 either way (non-zero only when the check itself fails).
"""
import sys

import numpy as np

f32 = np.float32
VLT_LEVELS = [0] + [256 * m - 1 for m in range(1, 17)]


def signal(mode, r, g, b):
    """The level of each input colour as the mode defines it, in float32."""
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    d = mx - mn
    zero = np.zeros_like(r)
    with np.errstate(divide="ignore", invalid="ignore"):
        if mode in (0, 1):
            return f32(0.2126) * r + f32(0.7152) * g + f32(0.0722) * b
        if mode == 2:
            light = (mx + mn) / f32(2)
            s = np.where(light > f32(0.5), d / (mx + mn), d / (f32(2) - mx - mn))
            return np.where(d == 0, zero, s)
        if mode == 3:
            light = (mx + mn) / f32(2)
            return np.where(d == 0, zero, d / (f32(1) - np.abs(f32(2) * light - f32(1))))
        if mode == 4:
            h = np.where(mx == r, (g - b) / d, np.where(mx == g, (b - r) / d + f32(2), (r - g) / d + f32(4)))
            h = h / f32(6)
            h = np.where(h < 0, h + f32(1), h)
            return np.where(d == 0, zero, h)
    return zero


def entries(mode, r, g, b):
    s = signal(mode, r, g, b) * f32(1024)
    s = np.nan_to_num(s, nan=0.0)
    return np.clip(np.trunc(s), 0, 1023).astype(np.int64)


def lattice(n, divisor):
    """Input colours with red fastest, then green, then blue."""
    i, j, k = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    ks, js, is_ = k.ravel(), j.ravel(), i.ravel()
    return ks, js, is_, ks.astype(f32) / divisor, js.astype(f32) / divisor, is_.astype(f32) / divisor


def expected_cube(table, mode, n):
    ks, js, is_, r, g, b = lattice(n, f32(n - 1))
    e = table[entries(mode, r, g, b)]
    lines = []
    for idx in range(len(ks)):
        word = int(e[idx])
        a8 = word & 0xFF
        if a8 == 0:
            values = (r[idx], g[idx], b[idx])
        else:
            values = tuple(f32(c) / f32(255) for c in ((word >> 24) & 0xFF, (word >> 16) & 0xFF, (word >> 8) & 0xFF))
        lines.append("%.4f %.4f %.4f" % tuple(float(v) for v in values))
    return ["", 'TITLE "Tintara Generated LUT (https://tintara.example)"', "", "LUT_3D_SIZE %d" % n, ""] + lines


def expected_vlt(table, mode):
    ks, js, is_, r, g, b = lattice(17, f32(16))
    e = table[entries(mode, r, g, b)]
    lines = []
    for idx in range(len(ks)):
        word = int(e[idx])
        if word & 0xFF < 15:
            values = (VLT_LEVELS[ks[idx]], VLT_LEVELS[js[idx]], VLT_LEVELS[is_[idx]])
        else:
            values = tuple(VLT_LEVELS[min(16, c // 15)]
                           for c in ((word >> 24) & 0xFF, (word >> 16) & 0xFF, (word >> 8) & 0xFF))
        lines.append("%d %d %d" % values)
    return ["# panasonic vlt file version 1.0", '# source vlt file ""', "LUT_3D_SIZE 17", ""] + lines


def check(kind, table_path, mode, lut_path):
    table = np.array([int(line, 16) for line in open(table_path).read().split()], dtype=np.uint64)
    text = open(lut_path).read()
    if not text.endswith("\n"):
        print("%s: the file does not end with a line break" % lut_path)
        return False
    actual = text[:-1].split("\n")
    if kind == "cube":
        n = int(actual[3].split()[1])
        expected = expected_cube(table, mode, n)
    else:
        expected = expected_vlt(table, mode)
    if len(actual) != len(expected):
        print("%s: %d lines, expected %d" % (lut_path, len(actual), len(expected)))
        return False
    mismatches = [(i, a, e) for i, (a, e) in enumerate(zip(actual, expected)) if a != e]
    for i, a, e in mismatches[:5]:
        print("%s line %d: %r, expected %r" % (lut_path, i + 1, a, e))
    return not mismatches


def main():
    args = sys.argv[1:]
    results = [check(args[i], args[i + 1], int(args[i + 2]), args[i + 3]) for i in range(0, len(args), 4)]
    if all(results):
        print("ok")
    return 0


sys.exit(main())
