#!/usr/bin/python3
"""Float32 numpy reference of the LUT look-ups of 8-bit pixels (nearest, blend, trilinear).

lut_lookup_reference.py <table.f32> <size> <inputs.u8>
  table: size^3 x 3 float32, red fastest; inputs: triples of bytes.
Prints one line per input: "q R G B b R G B t R G B".
"""
import sys

import numpy as np

f32 = np.float32


def entry(n, r, g, b):
    return (n * b + g) * n + r


def nearest(t, n, inv, c):
    idx = [min(int(f32(x) * inv), n - 1) for x in c]
    off = min(3 * entry(n, *idx), 3 * n * n * n - 3)
    out = []
    for v in t[off:off + 3]:
        if v < 0:
            out.append(0)
        elif v > 1:
            out.append(255)
        else:
            out.append(int(np.floor(np.float64(f32(v) * f32(255)) + 0.5)))  # v >= 0: half away from zero
    return out


def blend(t, n, step, inv, c):
    ups, los, ws = [], [], []
    for x in c:
        x = min(x, 250)
        rem = x % step
        if rem:
            up = int(f32(x + rem) * inv)
            lo = int(f32(x - rem) * inv)
            w = f32(rem) / f32(step)
        else:
            up = lo = int(f32(x) * inv)
            w = f32(1)
        ups.append(min(up, n - 1))
        los.append(min(lo, n - 1))
        ws.append(w)
    u = t[3 * entry(n, *ups):][:3]
    l = t[3 * entry(n, *los):][:3]
    out = []
    for ch in range(3):
        w = ws[ch]
        v = u[ch] * f32(255) * w + (f32(1) - w) * l[ch] * f32(255)
        out.append(0 if not v > 0 else 255 if v >= 255 else int(v))
    return out


def trilinear(t, n, c):
    k = f32(n - 1) / f32(255)
    lo, hi, fr = [], [], []
    for x in c:
        f = f32(x) * k
        a = min(int(f), n - 1)
        lo.append(a)
        hi.append(a if x == 255 else min(a + 1, n - 1))
        fr.append(f32(f - np.floor(f)))

    def at(i, j, l, ch):
        return t[3 * entry(n, hi[0] if i else lo[0], hi[1] if j else lo[1], hi[2] if l else lo[2]) + ch]

    a, b, c_ = fr
    out = []
    for ch in range(3):
        c000, c100, c010, c001 = at(0, 0, 0, ch), at(1, 0, 0, ch), at(0, 1, 0, ch), at(0, 0, 1, ch)
        c110, c101, c011, c111 = at(1, 1, 0, ch), at(1, 0, 1, ch), at(0, 1, 1, ch), at(1, 1, 1, ch)
        v = (c000 + (c100 - c000) * a + (c010 - c000) * b + (c001 - c000) * c_
             + (c110 - c010 - c100 + c000) * a * b + (c101 - c001 - c100 + c000) * a * c_
             + (c011 - c001 - c010 + c000) * b * c_
             + (c111 - c011 - c101 - c110 + c100 + c001 + c010 - c000) * a * b * c_)
        out.append(int(v * f32(255)) & 0xFF)
    return out


def main():
    t = np.fromfile(sys.argv[1], dtype=f32)
    n = int(sys.argv[2])
    inputs = np.fromfile(sys.argv[3], dtype=np.uint8).reshape(-1, 3)
    step = 256 // n
    inv = f32(1) / f32(step)
    for c in inputs:
        c = [int(x) for x in c]
        q = nearest(t, n, inv, c)
        bl = blend(t, n, step, inv, c)
        tr = trilinear(t, n, c)
        print("q %d %d %d b %d %d %d t %d %d %d" % tuple(q + bl + tr))


if __name__ == "__main__":
    main()
