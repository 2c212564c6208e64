#!/usr/bin/python3
"""Float32 numpy reference of the CPU colour coding (without the legend), and a bridge to the kernel reference.

buffer <in> <w> <h> <channels> <u8|u16|f32> <table.f32> <mode> <opacity hex> <wr hex> <wg hex> <wb hex> <out>
    colour-codes the raw buffer with the 1024 x RGBA float table (luma weights given as float32 bits)
kernel <in.f32 rgba> <w> <h> <table.u32> <mode> <out.u8>
    runs the plug-in's kernel reference (opacity 1, no strip) and writes its colours as rounded bytes
"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ofx", "processing"))
import kernel_reference  # noqa: E402

f32 = np.float32
TYPES = {"u8": (np.uint8, 255), "u16": (np.uint16, 65535), "f32": (np.float32, None)}


def from_hex(text):
    return f32(struct.unpack("<f", bytes.fromhex(text))[0])


def level(r, g, b, mode, weights):
    if mode in (0, 1):
        return (weights[0] * r + weights[1] * g + weights[2] * b).astype(f32)
    if mode in (2, 3):
        return kernel_reference.level(r, g, b, mode)
    if mode == 4:
        cmax = np.fmax(r, np.fmax(g, b))
        cmin = np.fmin(r, np.fmin(g, b))
        d = cmax - cmin
        h = np.where(cmax == r, (g - b) / d, np.where(cmax == g, (b - r) / d + f32(2), (r - g) / d + f32(4)))
        h = (h / f32(6)).astype(f32)
        h = np.where(h < 0, h + f32(1), h)
        return np.where(d == 0, f32(0), h).astype(f32)
    return np.zeros_like(r)


def encode(v, scale):
    if scale is None:
        return v
    x = v * f32(scale)
    return np.where(x > 0, np.minimum(x, f32(scale)), f32(0)).astype(np.int64)


def buffer(argv):
    path, w, h, ch, kind, table_path, mode, opacity = argv[:8]
    w, h, ch, mode = int(w), int(h), int(ch), int(mode)
    o = from_hex(opacity)
    weights = [from_hex(x) for x in argv[8:11]]
    dtype, scale = TYPES[kind]
    raw = np.fromfile(path, dtype=dtype).reshape(h, w, ch)
    px = raw.astype(f32) / f32(scale) if scale else raw
    table = np.fromfile(table_path, dtype=f32).reshape(1024, 4)
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    v = level(r, g, b, mode, weights)
    idx = np.fmin(np.fmax(v * f32(1023), f32(0)), f32(1023)).astype(np.int32)
    e = table[idx]
    keep = f32(1) - o
    out = np.empty((h, w, ch), dtype=dtype)
    for c in range(3):
        out[..., c] = encode(e[..., c] * o + px[..., c] * keep, scale)
    if ch == 4:
        out[..., 3] = encode(e[..., 3] * o + keep, scale)
    out.tofile(argv[11])


def kernel(argv):
    w, h = int(argv[1]), int(argv[2])
    frame = kernel_reference.read_frame(argv[0], w, h)
    table = np.fromfile(argv[3], dtype=np.uint32)[:1024]
    out = kernel_reference.tintara(frame, table, None, 0, 0, 0, 0, 1.0, int(argv[4]), "opencl")
    np.floor(out[..., :3].astype(np.float64) * 255 + 0.5).astype(np.uint8).tofile(argv[5])


if __name__ == "__main__":
    with np.errstate(all="ignore"):
        {"buffer": buffer, "kernel": kernel}[sys.argv[1]](sys.argv[2:])
