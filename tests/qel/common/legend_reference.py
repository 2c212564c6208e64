# Reference for burnt-in text and the CPU level legend, in float32 like the engine, from the glyph table.
# Usage: legend_reference.py JOB OUT. JOB holds one "key values..." per line; OUT gets the RGBA8 buffer.
import math
import sys

import numpy as np

f32 = np.float32

# code point: x, y, width, height, originX, originY
GLYPHS = {
    48: (102, 0, 17, 22, 1, 20), 49: (79, 28, 9, 21, -2, 20), 50: (63, 28, 16, 21, 1, 20),
    51: (40, 0, 15, 23, 1, 21), 52: (84, 0, 18, 22, 2, 21), 53: (17, 28, 16, 22, 1, 20),
    54: (55, 0, 15, 23, 0, 21), 55: (0, 28, 17, 22, 1, 20), 56: (33, 28, 15, 22, 0, 20),
    57: (48, 28, 15, 22, 0, 20), 107: (70, 0, 14, 23, 0, 22), 47: (0, 0, 16, 28, 2, 22),
    37: (16, 0, 24, 23, 1, 21), 43: (88, 28, 16, 16, 1, 18), 45: (104, 28, 9, 6, 2, 9),
}
ATLAS_W, ATLAS_H = 119, 50
MAX_ORIGIN_Y = 22


def metrics(ch, scale):
    g = GLYPHS.get(ord(ch))
    if g is None:
        return None, f32(0), f32(0), f32(0), f32(0)
    x, y, w, h, ox, oy = g
    return g, f32(w) * scale, f32(h) * scale, f32(ox) * scale, f32(oy) * scale


def text_size(text, scale, spacing):
    sx, sy = f32(0), f32(0)
    top = f32(MAX_ORIGIN_Y) * scale
    for ch in text:
        _, w, h, ox, oy = metrics(ch, scale)
        sx = f32(sx + f32(f32(spacing * scale) + w) - ox)
        sy = max(sy, f32(f32(h - oy) + top))
    return sx, sy


def round_half_away(v):
    v = float(v)
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def blend(s, d, a):
    v = f32(f32(f32(s) / f32(255)) * a) + f32(f32(f32(d) / f32(255)) * f32(f32(1) - a))
    v = min(max(v, f32(0)), f32(1))
    return round_half_away(f32(v * f32(255)))


def print_to_buffer(buf, px, py, text, scale, spacing, atlas):
    """buf: H x W x 4 uint8; atlas: scaled atlas, sh x sw x 4 uint8."""
    h_buf, w_buf = buf.shape[:2]
    top = f32(MAX_ORIGIN_Y) * scale
    pen_x = f32(px)
    for ch in text:
        g, w, h, ox, oy = metrics(ch, scale)
        cols, rows = int(w), int(h)
        if g is not None and cols > 0 and rows > 0:
            uvx = f32(g[0]) / f32(ATLAS_W)
            uvy = f32(g[1]) / f32(ATLAS_H)
            sx = f32(int(f32(ATLAS_W) * uvx)) * scale
            sy = f32(int(f32(ATLAS_H) * uvy)) * scale
            for i in range(rows):
                dy = f32(f32(py) + f32(i)) - f32(oy - top)
                if not (0 <= dy < h_buf):
                    continue
                src_row = int(f32(i) + sy)
                for j in range(cols):
                    dx = f32(pen_x + f32(j)) - ox
                    if not (0 <= dx < w_buf):
                        continue
                    src = atlas[src_row, int(f32(j) + sx)]
                    a = f32(src[3]) / f32(255)
                    if a <= 0:
                        continue
                    dst = buf[int(dy), int(dx)]
                    buf[int(dy), int(dx)] = [blend(src[0], dst[0], a), blend(src[1], dst[1], a),
                                             blend(src[2], dst[2], a), 255]
        pen_x = f32(pen_x + f32(f32(f32(spacing * scale) + f32(cols)) - ox))


def add_line(buf, a, b):
    """Walks from a towards b along the longer axis, end point excluded, writing white."""
    h_buf, w_buf = buf.shape[:2]
    a = (f32(a[0]), f32(a[1]))
    delta = (f32(b[0] - a[0]), f32(b[1] - a[1]))
    longest = max(abs(delta[0]), abs(delta[1]))
    if not longest >= 1:
        return
    step = (f32(delta[0] / longest), f32(delta[1] / longest))
    x, y = a
    for _ in range(int(longest)):
        if 0 <= x < w_buf and 0 <= y < h_buf:
            buf[int(y), int(x)] = 255
        x, y = f32(x + step[0]), f32(y + step[1])


def add_rect(buf, lo, hi):
    add_line(buf, lo, (hi[0], lo[1]))
    add_line(buf, (hi[0], lo[1]), hi)
    add_line(buf, hi, (lo[0], hi[1]))
    add_line(buf, (lo[0], hi[1]), lo)


def table_bytes(job):
    kind, path = job["table"]
    if kind == "packed":
        words = np.fromfile(path, dtype="<u4")
        return np.stack([(words >> s) & 0xFF for s in (24, 16, 8, 0)], axis=1).astype(np.uint8)
    floats = np.fromfile(path, dtype="<f4").reshape(-1, 4)
    return np.clip(np.trunc(floats * f32(255)), 0, 255).astype(np.uint8)


def legend(buf, job, atlas):
    h_buf, w_buf = buf.shape[:2]
    s = f32(job["scale"][0])
    ox, oy = (f32(v) for v in job["origin"])
    size_y = f32(job["size"][1])
    mx, my = (f32(v) for v in job["margins"])
    entry_width = f32(job["bar_width"][0])
    if job["scale_layout"][0] == "1":
        rmin = (f32(s * f32(ox + mx)), f32(s * f32(oy + my)))
        rmax = (f32(rmin[0] + f32(entry_width * s)), f32(rmin[1] + f32(size_y - f32(f32(2 * my) * s))))
    else:
        rmin, rmax = (f32(0), f32(0)), (f32(w_buf), f32(h_buf))
    compact = job["compact"][0] == "1"
    width = f32(26 if compact else 40)
    bw = f32(width * s) if job["scale_layout"][0] == "1" else f32(w_buf)

    if "table" in job:
        table = table_bytes(job)
        y0, y1, x0, x1 = int(rmin[1]), int(rmax[1]), int(rmin[0]), int(rmax[0])
        rows = y1 - y0
        if rows > 0 and x0 < x1:
            span = f32(max(rows - 1, 1))
            for y in range(max(y0, 0), min(y1, h_buf)):
                k = int(f32(f32(f32(y) - rmin[1]) * f32(1023)) / span)
                entry = 0 if k >= 1024 else min(1023 - k, 1023)
                buf[y, max(x0, 0):min(x1, w_buf)] = table[entry]

    label_scale = f32(f32(0.3 if compact else 0.5) * s)
    rows = job["rows"]
    n = len(rows)
    for i, (pos, text) in enumerate(rows):
        q = f32(math.trunc(pos))
        yb = f32(rmin[1] + f32(f32(f32(rmax[1] - rmin[1]) * f32(f32(100) - q)) / f32(100)))
        w2, h2 = text_size(text, label_scale, 2)
        if i == 0:
            off = f32(4 * s)
        elif i == n - 1:
            off = f32(f32(-2 * s) - h2)
        else:
            off = f32(-h2 / f32(2))
        if text:
            x = f32(f32(rmin[0] + f32(bw / f32(2))) - f32(w2 / f32(2)))
            print_to_buffer(buf, x, f32(yb + off), text, label_scale, 2, atlas)
        if i in (0, n - 1):
            continue
        tick = f32(5 if text else 3)
        for j in range(int(f32(s + f32(0.5))) if s >= 2 else 1):
            y = f32(yb + f32(j))
            add_line(buf, (rmin[0], y), (f32(rmin[0] + f32(s * tick)), y))
            add_line(buf, (f32(f32(rmin[0] + bw) - f32(s * tick)) - f32(2), y), (f32(f32(rmin[0] + bw) - f32(2)), y))

    bar_height = f32(size_y - f32(2 * my))
    if int(width) != 0 and int(bar_height) != 0:
        for k in range(int(f32(s + f32(0.5))) if s >= 2 else 2):
            inset = f32(k + 1)
            add_rect(buf, (f32(rmin[0] + inset), f32(rmin[1] + inset)), (f32(rmax[0] - inset), f32(rmax[1] - inset)))


def read_job(path):
    job = {"rows": [], "texts": []}
    with open(path) as f:
        for line in f:
            key, _, rest = line.rstrip("\n").partition(" ")
            if key == "row":
                pos, _, text = rest.partition(" ")
                job["rows"].append((float(f32(float(pos))), text))
            elif key == "text":
                x, y, scale, spacing, text = rest.split(" ", 4)
                job["texts"].append((f32(float(x)), f32(float(y)), f32(float(scale)), f32(float(spacing)), text))
            else:
                job[key] = rest.split(" ")
    return job


def main():
    job = read_job(sys.argv[1])
    w, h = int(job["buffer_width"][0]), int(job["buffer_height"][0])
    buf = np.fromfile(job["initial"][0], dtype=np.uint8).reshape(h, w, 4).copy()
    sw, sh = int(job["atlas"][0]), int(job["atlas"][1])
    atlas = np.fromfile(job["atlas"][2], dtype=np.uint8).reshape(sh, sw, 4)
    if job["mode"][0] == "legend":
        legend(buf, job, atlas)
    for x, y, scale, spacing, text in job["texts"]:
        print_to_buffer(buf, x, y, text, scale, spacing, atlas)
    buf.tofile(sys.argv[2])


if __name__ == "__main__":
    main()
