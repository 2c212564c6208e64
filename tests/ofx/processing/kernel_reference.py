#!/usr/bin/python3
"""Float32 numpy reference of the colour-coding and downscale kernels, for bit-exact checks.

tintara <frame.f32> <w> <h> <table.u32> <strip.u8|-> <sx> <sy> <sw> <sh> <opacity> <mode> <opencl|metal> <out.f32>
compact <frame.f32> <w> <h> <w_small> <h_small> <opencl|metal> <out.u8>
Several commands joined by "+" run in one call and read each frame once.
"""
import sys

import numpy as np

f32 = np.float32


def level(r, g, b, mode):
    if mode in (2, 3):
        cmax = np.fmax(r, np.fmax(g, b))
        cmin = np.fmin(r, np.fmin(g, b))
        d = cmax - cmin
        light = (cmax + cmin) * f32(0.5)
        if mode == 2:
            # The branches stand the other way round from the textbook saturation.
            v = np.where(light > f32(0.5), d / (cmax + cmin), d / (f32(2) - cmax - cmin))
        else:
            v = d / (f32(1) - np.abs(f32(2) * light - f32(1)))
        return np.where(d == f32(0), f32(0), v).astype(f32)
    return (f32(0.2126) * r + f32(0.7152) * g + f32(0.0722) * b).astype(f32)


def tintara(frame, table, strip, sx, sy, sw, sh, opacity, mode, variant):
    h, w, _ = frame.shape
    r, g, b = frame[..., 0], frame[..., 1], frame[..., 2]
    v = level(r, g, b, mode)
    # Clamped in float before the conversion: +inf takes entry 1023, NaN entry 0.
    i = np.fmin(np.fmax(v * f32(1023), f32(0)), f32(1023)).astype(np.int32)
    e = table[i]
    k = f32(1) / f32(255)
    c = np.stack([((e >> s) & 255).astype(f32) * k for s in (24, 16, 8)], axis=-1)
    a = ((e & 255).astype(f32) * k)[..., None]
    t = f32(opacity)
    out = np.empty_like(frame)
    out[..., :3] = t * c * a + frame[..., :3] * (f32(1) - t * a)
    out[..., 3] = f32(1)
    drawn = strip is not None and sw * sh > 0 and (variant == "metal" or w >= 720)
    if drawn:
        # Strip row 0 is its top row, which lands on frame row sy + sh - 1.
        pixels = strip.reshape(sh, sw, 4)[::-1].astype(f32) / f32(255)
        y1, x1 = min(sy + sh, h), min(sx + sw, w)
        out[sy:y1, sx:x1] = pixels[: y1 - sy, : x1 - sx]
    return out


def compact(frame, cw, ch, variant):
    h, w, _ = frame.shape
    xs = np.arange(cw, dtype=np.uint32)
    ys = np.arange(ch, dtype=np.uint32)
    if variant == "metal":
        xb = ((xs * np.uint32(w)).astype(f32) / f32(cw)).astype(np.int32)
        yb = h - ((ys * np.uint32(h)).astype(f32) / f32(ch)).astype(np.int32) - 1
    else:
        xb = (xs.astype(f32) * (f32(w) / f32(cw))).astype(np.int32)
        yb = h - (ys.astype(f32) * (f32(h) / f32(ch))).astype(np.int32) - 1
    rgb = frame[yb][:, xb, :3]
    out = np.full((ch, cw, 4), 255, dtype=np.uint8)
    out[..., :3] = (np.fmin(np.fmax(rgb, f32(0)), f32(1)) * f32(255) + f32(0.5)).astype(np.uint8)
    return out


def read_frame(path, w, h):
    return np.fromfile(path, dtype=f32).reshape(h, w, 4)


def run(argv, frames):
    w, h = int(argv[2]), int(argv[3])
    if (argv[1], w, h) not in frames:
        frames[(argv[1], w, h)] = read_frame(argv[1], w, h)
    frame = frames[(argv[1], w, h)]
    if argv[0] == "tintara":
        table = np.fromfile(argv[4], dtype=np.uint32)[:1024]
        strip = None if argv[5] == "-" else np.fromfile(argv[5], dtype=np.uint8)
        sx, sy, sw, sh = (int(x) for x in argv[6:10])
        out = tintara(frame, table, strip, sx, sy, sw, sh, float(argv[10]), int(argv[11]), argv[12])
        out.tofile(argv[13])
    elif argv[0] == "compact":
        out = compact(frame, int(argv[4]), int(argv[5]), argv[6])
        out.tofile(argv[7])
    else:
        raise SystemExit("unknown kernel " + argv[0])


def main(argv):
    frames = {}
    command = []
    with np.errstate(all="ignore"):
        for word in argv[1:] + ["+"]:
            if word != "+":
                command.append(word)
                continue
            run(command, frames)
            command = []


if __name__ == "__main__":
    main(sys.argv)
