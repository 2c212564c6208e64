#!/usr/bin/env python3
"""The viewer's colour-coding program in numpy float32, step by step in the program's order: the coded
RGBA8 bytes of an RGBA8 frame through a float RGBA table.

Arguments: FRAME (raw RGBA8 bytes) TABLE (raw float32 RGBA entries) OUT MODE OPACITY. Writes OUT and
prints "ok"."""
import sys

import numpy as np

F = np.float32


def level_of(mode, r, g, b):
    if mode not in (2, 3):
        return F(0.2126) * r + F(0.7152) * g + F(0.0722) * b
    mx = np.maximum(r, np.maximum(g, b))
    mn = np.minimum(r, np.minimum(g, b))
    d = mx - mn
    s = mx + mn
    with np.errstate(divide="ignore", invalid="ignore"):
        if mode == 2:
            level = np.where(s / F(2) > F(0.5), d / s, d / (F(2) - mx - mn))
        else:
            level = d / (F(1) - np.abs(s - F(1)))
    return np.where(d == F(0), F(0), level).astype(F)


def unorm8(v):
    clamped = np.where(v > F(0), np.where(v < F(1), v, F(1)), F(0)).astype(F)
    return np.floor((clamped * F(255)).astype(np.float64) + 0.5).astype(np.uint8)


def code(pixels, table, mode, opacity):
    k = F(1) / F(255)
    o = [pixels[:, c].astype(F) * k for c in range(3)]
    level = level_of(mode, *o)
    entries = table.shape[0]
    x = level * F(entries) - F(0.5)
    x = np.where(x > F(0), x, F(0)).astype(F)
    x = np.where(x < F(entries - 1), x, F(entries - 1)).astype(F)
    i = np.minimum(x.astype(np.int32), entries - 2)
    f = (x - i.astype(F)).astype(F)
    a, b = table[i], table[i + 1]
    c = (a + (b - a) * f[:, None]).astype(F)
    out = np.empty_like(pixels)
    op = F(opacity)
    for ch in range(3):
        coded = c[:, ch] * c[:, 3] + o[ch] * (F(1) - c[:, 3])
        out[:, ch] = unorm8(coded * op + o[ch] * (F(1) - op))
    out[:, 3] = 255
    return out


def main():
    frame, table, out, mode, opacity = sys.argv[1:6]
    pixels = np.fromfile(frame, np.uint8).reshape(-1, 4)
    entries = np.fromfile(table, F).reshape(-1, 4)
    code(pixels, entries, int(mode), float(opacity)).tofile(out)
    print("ok")


if __name__ == "__main__":
    main()
