#!/usr/bin/python3
"""Independent float32 reference of the colour table: built-in presets, default list, custom range, blur.

Prints, one item a line:
  name <i> <preset name>
  stop <i> <pos> <r> <g> <b> <a> <locked> <grey up> <grey down> <sharp up> <sharp down>
       (floats as the hex bits of their float32 value)
  table <case> <1024 packed words in hex>
"""
import struct
from decimal import Decimal

import numpy as np

f32 = np.float32

# The built-in presets: name, every segment flat, stops from the top down as
# "position percent: R G B [a0] [S] [G]" (a0: alpha 0, S: sharp, G: grey).
PRESETS = [
    ("R3D", False, "100: 0.99 0.06 0.05; 98: 1 0.46 0.07; 95: 1 1 0.07; 93: 0.79 0.8 0.05; 91: 0.69 0.69 0.69 S G; 70: 0.99 0.54 0.53; 60: 0.51 0.51 0.51 S G; 48: 0.07 0.77 0.07; 40: 0.24 0.25 0.25 S G; 12: 0.05 0.53 0.52; 9: 0.06 0.06 0.06 S G; 5: 0.29 0.06 0.29; 0: 0.29 0.06 0.29"),
    ("R3D Legacy (version 2.x)", False, "100: 0.99 0.06 0.05; 98: 1 0.46 0.07; 89.8: 1 1 0.07; 81.65: 0.937957 0.951354 0.052003; 77.55: 0.69 0.69 0.69 G; 70: 0.99 0.54 0.53; 62.25: 0.51 0.51 0.51 G; 54.1: 0.07 0.77 0.07; 52.05: 0.333043 0.346822 0.346532; 12: 0.090074 0.381659 0.510597; 9: 0.1364 0.035462 0.164645 G; 5: 0.173022 0.045197 0.172717; 0: 0.173022 0.045197 0.172717"),
    ("Flanders", False, "100: 0.83 0.82 0.85 S; 99.5: 0.58 0.22 0.07; 99: 0.58 0.22 0.07; 95: 0.62 0.44 0.21; 85: 0.62 0.62 0.33; 75: 0.38 0.57 0.31; 67: 0.42 0.42 0.42 S G; 54: 0.21 0.55 0.29; 35: 0.2 0.53 0.61; 18: 0 0.18 0.64; 7: 0 0.18 0.64; 6: 0 0 0 S; 0: 0 0 0 S"),
    ("SmallHD (50x, 70x)", False, "100: 1 0 0; 95: 1 0 0; 80: 1 1 0; 63: 0 1 0; 62: 0 1 0; 61: 0 1 0; 40: 0 1 1; 25: 0 0 1; 24: 0 0 1; 5: 1 0 1; 0: 1 0 1"),
    ("SmallHD (DPx)", False, "100: 1 1 0 S; 98: 0.87 0.96 0.84; 97: 0.87 0.96 0.84; 58: 0.12 0.52 0.09; 57: 1 0.6 0 S; 49: 0.66 0.57 0.71 S; 48: 0.67 0.56 0.7; 4: 0.11 0.03 0.13; 3: 0.01 0 0.4 S; 0: 0.01 0 0.4 S"),
    ("ARRI", True, "100: 1 0 0; 99: 1 1 0; 97: 0.67 0.67 0.67 G; 56: 1 0.36 0.36; 52: 0.48 0.48 0.48 G; 42: 0 1 0; 38: 0.29 0.29 0.29 G; 4: 0 0 1; 2.5: 0.63 0.24 0.71; 0: 0.63 0.24 0.71"),
    ("Atomos", True, "100: 0.93 0.03 0.13; 98: 0.93 0.03 0.13; 95: 1 0.89 0.42; 90: 0.98 1 0.31; 75: 0.78 0.78 0.78 G; 65: 0.93 0.42 0.41; 55: 0.56 0.56 0.56 G; 45: 0.35 0.68 0.28; 35: 0.45 0.45 0.45 G; 10: 0.16 0.44 0.55; 0: 0.23 0.1 0.23"),
    ("Atomos 2", True, "100: 0.93 0.03 0.13; 97: 1 0.490196 0.047059; 93: 1 1 0; 84: 0.901961 0.866667 0.45098; 77: 0.78 0.78 0.78 G; 58: 0.93 0.42 0.41; 54: 0.56 0.56 0.56 G; 47: 0.35 0.68 0.28; 43: 0.45 0.45 0.45 G; 24: 0.282353 0.823529 1; 15: 0 0.576471 0.866667; 8: 0 0.435294 0.654902; 5.3: 0.023529 0.215686 0.45098; 3: 0.380392 0 0.588235; 0: 0 0 0 a0"),
    ("BlackMagic Video Assist", False, "100: 0.89 0.05 0.01; 95: 0.97 0.96 0.2; 80: 0.65 0.65 0.65 G; 60: 0.95 0.7 0.74; 52: 0.45 0.45 0.45 G; 40: 0.33 0.78 0.22; 35: 0.26 0.26 0.25 G; 15: 0.13 0.13 0.13 G; 8: 0.12 0 0.86; 5: 0.47 0.09 0.47; 0: 0.47 0.09 0.47"),
    ("Zacuto", True, "100: 0.76 0.2 0.15; 99: 0.92 0.75 0.21; 94: 0.89 0.87 0.28; 75: 0.63 0.63 0.58; 56: 0.8 0.51 0.47; 52: 0.46 0.45 0.42; 44: 0.48 0.7 0.32; 40: 0.49 0.48 0.47; 21: 0.32 0.53 0.75; 12: 0.07 0.31 0.56; 2: 0.16 0.16 0.35; 1: 0.73 0.08 0.32; 0: 0.73 0.08 0.32"),
    ("VideoDevices PIX-E4", False, "100: 0.94 0.09 0.1; 97: 1 0.49 0.09; 94: 0 0 0 a0; 91: 0 0 0 a0; 81: 0 0 0 a0; 72: 0 0 0 a0; 62: 0 0 0 a0; 53: 0 0 0 a0; 44: 0 0 0 a0; 4: 0 0 0 a0; 0: 0.28 0.31 0.81"),
    ("VideoDevices PIX-E12", False, "100: 0.93 0.13 0.14; 99: 1 0.49 0.14; 94: 0.96 0.92 0; 84: 0.96 0.92 0.75; 78: 0.84 0.84 0.84; 58: 0.96 0.69 0.84; 52: 0.67 0.67 0.67; 48: 0.41 0.69 0.27; 42: 0.57 0.57 0.57; 22: 0.49 0.57 0.85; 12: 0.27 0.35 0.82; 2: 1 1 1; 0: 1 1 1"),
    ("Skintones", False, "100: 0 0 0 a0; 95: 0 0 0 a0; 85: 0 0 0 a0; 75: 0 0 0 a0; 51: 0 0 0 a0; 50: 0.82 0.9 0.83; 26: 0.78 0.88 0.88; 25: 0 0 0 a0; 12: 0 0 0 a0; 5: 0 0 0 a0; 0: 0 0 0 a0"),
    ("Highlights", False, "100: 0.78 0.3 0.26; 95: 0.98 0.33 0.22; 90: 0.87 0.85 0.56; 89: 0 0 0 a0; 51: 0 0 0 a0; 50: 0 0 0 a0; 26: 0 0 0 a0; 25: 0 0 0 a0; 12: 0 0 0 a0; 5: 0 0 0 a0; 0: 0 0 0 a0"),
    ("Shadows", False, "100: 0 0 0 a0; 95: 0 0 0 a0; 85: 0 0 0 a0; 75: 0 0 0 a0; 51: 0 0 0 a0; 50: 0 0 0 a0; 26: 0 0 0 a0; 25: 0 0 0 a0; 10: 0 0 0 a0; 9: 0.84 0.65 0.85; 0: 0.84 0.65 0.85"),
    ("Saturation", False, "100: 1 0 0; 50: 0 1 0; 0: 0 1 0 a0"),
]

# The engine's default SDR list: position, locked, colour, grey up, grey down; every stop sharp below.
DEFAULT_SDR = [
    (0, True, (0.63, 0.24, 0.71, 1), False, False),
    (2.5, False, (0.63, 0.24, 0.71, 1), False, False),
    (4, False, (0, 0, 1, 1), True, False),
    (38, False, (0.29, 0.29, 0.29, 1), False, True),
    (42, False, (0, 1, 0, 1), True, False),
    (52, False, (0.48, 0.48, 0.48, 1), False, True),
    (56, False, (1, 0.36, 0.36, 1), True, False),
    (97, False, (0.67, 0.67, 0.67, 1), False, True),
    (99, False, (1, 1, 0, 1), False, False),
    (100, True, (1, 0, 0, 1), False, False),
]


def stop(pos, locked, rgba, grey_up=False, grey_down=False, sharp_down=False):
    return {"pos": f32(pos), "locked": locked, "rgba": np.array(rgba, dtype=f32),
            "grey_up": grey_up, "grey_down": grey_down, "sharp_up": False, "sharp_down": sharp_down}


def records(text):
    """The stored records: (position fraction, R, G, B, A, sharp, gray), top first."""
    out = []
    for item in text.split(";"):
        pos, rest = item.split(":")
        words = rest.split()
        fraction = f32(float(Decimal(pos.strip()) / 100))
        colour = [f32(w) for w in words[:3]] + [f32(0 if "a0" in words else 1)]
        out.append((fraction, colour, "S" in words, "G" in words))
    return out


def load_builtin(index):
    _, all_sharp, text = PRESETS[index]
    recs = records(text)
    stops = []
    for j, (fraction, colour, sharp, grey) in enumerate(recs):
        stops.append(stop(f32(100) * fraction, j == 0 or j == len(recs) - 1, colour,
                          grey_up=j > 0 and recs[j - 1][3], grey_down=grey, sharp_down=sharp or all_sharp))
    return stops


def default_sdr():
    return [stop(p, lock, rgba, up, down, True) for p, lock, rgba, up, down in DEFAULT_SDR]


def bracket(x, stops):
    for i in range(len(stops) - 2, -1, -1):
        if x >= stops[i]["pos"]:
            return i, i + 1
    return 0, 1


def clamp01(t):
    return f32(0) if not t > 0 else min(t, f32(1))


def build(stops, custom=None, blur=0):
    """Float table of an SDR-mode build: sort, bracket, grey/flat/blend, custom range, in-place blur."""
    stops = sorted(stops, key=lambda s: s["pos"])  # stable, as the engine's insertion sort
    table = np.zeros((1024, 4), dtype=f32)
    for i in range(1024):
        lo, hi = bracket(f32(i * 100) / f32(1023), stops)
        below, above = stops[lo], stops[hi]
        if below["grey_up"] or above["grey_down"]:
            v = f32(i) / f32(1023)
            table[i] = (v, v, v, below["rgba"][3])
        elif below["sharp_up"]:
            table[i] = below["rgba"]
        elif above["sharp_down"]:
            table[i] = above["rgba"]
        else:
            a, b = f32(10.24) * below["pos"], f32(10.24) * above["pos"]
            if a == b:
                t = f32(1) if f32(i) > a else f32(0)
            else:
                t = clamp01((f32(i) - a) / (b - a))
            table[i] = below["rgba"] * (f32(1) - t) + above["rgba"] * t
    if custom:
        lo_pct, hi_pct, lo_rgba, hi_rgba = custom
        a, b = f32(10.24) * f32(lo_pct), f32(10.24) * f32(hi_pct)
        lo_rgba, hi_rgba = np.array(lo_rgba, dtype=f32), np.array(hi_rgba, dtype=f32)
        for c in range(max(int(a), 0), min(int(b), 1024)):
            t = clamp01((f32(c) - a) / (b - a))
            table[c] = lo_rgba * (f32(1) - t) + hi_rgba * t
    if blur >= 1:
        width = f32(2 * blur + 1)
        for j in range(1024):
            total = np.zeros(3, dtype=f32)
            for k in range(j - blur, j + blur + 1):
                total = total + table[min(max(k, 0), 1023), :3] / width
            table[j, :3] = total
    return table


def pack(table):
    v = np.clip(np.nan_to_num(table * f32(255), nan=0.0), 0, 255).astype(np.uint32)
    return (v[:, 0] << 24) | (v[:, 1] << 16) | (v[:, 2] << 8) | v[:, 3]


def bits(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", float(x)))[0]


def main():
    lines = []
    for i, (name, _, _) in enumerate(PRESETS):
        lines.append("name %d %s" % (i, name))
        for s in load_builtin(i):
            flags = [s["locked"], s["grey_up"], s["grey_down"], s["sharp_up"], s["sharp_down"]]
            lines.append("stop %d %s %s %s" % (i, bits(s["pos"]), " ".join(bits(c) for c in s["rgba"]),
                                               " ".join(str(int(f)) for f in flags)))
    cases = [("builtin:%d" % i, build(load_builtin(i))) for i in range(len(PRESETS))]
    cases.append(("default", build(default_sdr())))
    default_custom = (40, 70, (0, 0, 1, 1), (1, 0.8, 0.2, 1))
    cases.append(("default-custom", build(default_sdr(), custom=default_custom)))
    cases.append(("builtin:0-blur3", build(load_builtin(0), blur=3)))
    for case, table in cases:
        lines.append("table %s %s" % (case, " ".join("%08X" % w for w in pack(table))))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
