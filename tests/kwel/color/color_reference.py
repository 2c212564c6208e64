#!/usr/bin/python3
"""Double-precision reference of the PQ and HLG transfer functions and the luminance weights.

Prints "<function> <input> <result>" lines; weights as "weights <name> <r> <g> <b>" with the float32 bits
of each weight (the RP 177 luminance row computed in double and rounded once to float32).
"""
import struct

import numpy as np

M1, M2 = 2610 / 16384, 2523 / 4096 * 128
C1, C2, C3 = 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
A, B, C = 0.17883277, 1 - 4 * 0.17883277, 0.5 - 0.17883277 * np.log(4 * 0.17883277)


def pq_encode(nits):
    y = (nits / 10000.0) ** M1
    return ((C1 + C2 * y) / (1 + C3 * y)) ** M2


def pq_decode(e):
    p = e ** (1 / M2)
    return 10000.0 * (max(p - C1, 0) / (C2 - C3 * p)) ** (1 / M1)


def hlg_oetf(x):
    return np.sqrt(3 * x) if x <= 1 / 12 else A * np.log(12 * x - B) + C


def hlg_inverse_oetf(e):
    return e * e / 3 if e <= 0.5 else (np.exp((e - C) / A) + B) / 12


def luminance_row(r, g, b, w):
    def column(p):
        return [p[0] / p[1], 1.0, (1 - p[0] - p[1]) / p[1]]
    m = np.array([column(r), column(g), column(b)]).T
    return np.linalg.solve(m, np.array(column(w)))


def f32_bits(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", float(np.float32(x))))[0]


def main():
    for nits in [0.0, 0.01, 0.5, 1, 10, 48, 100, 203, 300, 450, 600, 1000, 2000, 4000, 10000]:
        print("pq_encode %r %r" % (nits, pq_encode(nits)))
    for e in [0.0, 0.05, 0.1, 0.25, 0.5, 0.5807, 0.75, 0.9, 1.0]:
        print("pq_decode %r %r" % (e, pq_decode(e)))
    # With system gamma 1 the display forms are the OETF of nits / 1000 and 1000 times its inverse.
    for nits in [0.0, 0.1, 1, 5, 10, 48, 83.3, 100, 500, 1000]:
        print("hlg_encode %r %r" % (nits, hlg_oetf(nits / 1000.0)))
    for e in [0.0, 0.1, 0.3, 0.5, 0.6, 0.75, 0.9, 1.0]:
        print("hlg_decode %r %r" % (e, 1000.0 * hlg_inverse_oetf(e)))
    d65, dci, d60 = (0.3127, 0.3290), (0.314, 0.351), (0.32168, 0.33767)
    p3 = [(0.680, 0.320), (0.265, 0.690), (0.150, 0.060)]
    spaces = {
        "rec709": ([(0.640, 0.330), (0.300, 0.600), (0.150, 0.060)], d65),
        "rec2020": ([(0.708, 0.292), (0.170, 0.797), (0.131, 0.046)], d65),
        "p3_dci": (p3, dci),
        "p3_d65": (p3, d65),
        "p3_d60": (p3, d60),
    }
    for name, (prims, white) in spaces.items():
        print("weights %s %s" % (name, " ".join(f32_bits(v) for v in luminance_row(*prims, white))))


if __name__ == "__main__":
    main()
