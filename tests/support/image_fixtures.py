#!/usr/bin/python3
"""Independent fixtures and read-back for the image library tests.

all FOLDER      writes every fixture as FOLDER/<writer>_<kind>.<ext> with FOLDER/<writer>_<kind>.expected, the
                bytes the reader must deliver; writer "png" is numpy + zlib, writer "oiio" is OpenImageIO;
                last FOLDER/complete, the names of the files written, one a line
read PATH...    decodes each PATH with OpenImageIO: "W H C", one line of hex bytes per row, then "--"
"""
import os
import struct
import sys
import zlib

import numpy as np

W, H = 5, 3


def pattern(channels, depth=8):
    """Distinct values per pixel and channel, deterministic."""
    top = 255 if depth == 8 else 65535
    y, x, c = np.mgrid[0:H, 0:W, 0:channels]
    values = (x * 53 + y * 97 + c * 31 + 7) % 256
    if depth == 16:
        values = values * 257
        values[0, 0, :] = [65535, 256, 32768, 1][:channels]  # the scaling's edge samples
    return np.minimum(values, top).astype(np.uint16 if depth == 16 else np.uint8)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bytes(samples, depth, colour_type, extra=b""):
    h, w = samples.shape[:2]
    rows = samples.reshape(h, -1)
    raw = rows.astype(">u2").view(np.uint8).reshape(h, -1) if depth == 16 else rows.astype(np.uint8)
    bpp = max(1, raw.shape[1] // w)
    filtered = bytearray()
    for y in range(h):
        row = raw[y].astype(np.int32)
        if y % 2:  # the Sub filter on odd rows, so the reader's unfiltering is exercised
            left = np.concatenate([np.zeros(bpp, np.int32), row[:-bpp]])
            filtered += b"\x01" + ((row - left) % 256).astype(np.uint8).tobytes()
        else:
            filtered += b"\x00" + row.astype(np.uint8).tobytes()
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(bytes(filtered)))
            + chunk(b"IEND", b""))


def scale16(samples):
    """The reader's 16-bit rule: integer part of v x 0.0039 in single precision."""
    return np.floor(samples.astype(np.float32) * np.float32(0.0039)).astype(np.uint8)


def make_png(kind):
    if kind in ("rgb8", "rgba8"):
        channels = 4 if kind == "rgba8" else 3
        s = pattern(channels)
        return png_bytes(s, 8, 6 if channels == 4 else 2), s.tobytes()
    if kind in ("rgb16", "rgba16"):
        channels = 4 if kind == "rgba16" else 3
        s = pattern(channels, 16)
        expected = scale16(s)
        if channels == 4:
            expected[:, :, 3] = 255
        return png_bytes(s, 16, 6 if channels == 4 else 2), expected.tobytes()
    if kind in ("palette_trns", "palette"):
        palette = pattern(3)[0]  # five entries
        alpha = np.array([0, 64, 128, 200, 255], np.uint8)
        index = (np.mgrid[0:H, 0:W][1] + np.mgrid[0:H, 0:W][0]) % W
        extra = chunk(b"PLTE", palette.tobytes())
        if kind == "palette_trns":
            extra += chunk(b"tRNS", alpha.tobytes())
        expected = np.dstack([palette[index], alpha[index]]).astype(np.uint8)
        return png_bytes(index.astype(np.uint8)[:, :, None], 8, 3, extra), expected.tobytes()
    if kind == "grey":
        return png_bytes(pattern(1), 8, 0), b""
    raise SystemExit("unknown png kind " + kind)


def make_oiio(kind, out):
    import OpenImageIO as oiio
    if kind in ("tiff8", "jpeg"):
        s = pattern(3)
        if kind == "jpeg":  # smooth content, so that JPEG's loss stays small
            s = np.full((H, W, 3), 0, np.uint8) + np.array([200, 120, 40], np.uint8)
        spec = oiio.ImageSpec(W, H, 3, oiio.UINT8)
        data = s
        expected = np.dstack([s, np.full((H, W), 255, np.uint8)]) if kind == "tiff8" else s
    elif kind == "tiff16":
        s = pattern(3, 16)
        spec = oiio.ImageSpec(W, H, 3, oiio.UINT16)
        data = s
        expected = np.dstack([s[:, :, 2], s[:, :, 1], s[:, :, 0], np.full((H, W), 65535, np.uint16)])
        expected = expected.astype("<u2")
    elif kind == "png16":
        s = pattern(3, 16)
        spec = oiio.ImageSpec(W, H, 3, oiio.UINT16)
        data = s
        expected = scale16(s)
    elif kind == "exr":
        s = (pattern(4).astype(np.float32) / 64.0 - 1.0).astype(np.float16)
        spec = oiio.ImageSpec(W, H, 4, oiio.HALF)
        data = s
        f = s.astype(np.float32)
        expected = np.dstack([f[:, :, 2], f[:, :, 1], f[:, :, 0], f[:, :, 3]]).astype("<f4")
    elif kind in ("gif", "bmp", "webp", "hdr", "dpx", "ppm", "tga", "sgi"):
        # Formats only OpenImageIO reads here; the reference is what it reads back (see "read").
        s = pattern(3)
        spec = oiio.ImageSpec(W, H, 3, oiio.FLOAT if kind == "hdr" else oiio.UINT8)
        data = s.astype(np.float32) / 255.0 if kind == "hdr" else s
        expected = s
    elif kind in ("jpeg_wide", "jpeg_progressive"):
        # 64 x 48 with a gradient: enough rows of blocks for a cut file to lose some.
        y, x, c = np.mgrid[0:48, 0:64, 0:3]
        s = ((x * 3 + y * 4 + c * 40) % 256).astype(np.uint8)
        spec = oiio.ImageSpec(64, 48, 3, oiio.UINT8)
        if kind == "jpeg_progressive":
            spec.attribute("jpeg:progressive", 1)
        data = s
        expected = s
    else:
        raise SystemExit("unknown oiio kind " + kind)
    output = oiio.ImageOutput.create(out)
    if output is None or not output.open(out, spec) or not output.write_image(data) or not output.close():
        raise SystemExit("OpenImageIO could not write " + out + ": " + oiio.geterror())
    return expected.tobytes()


def read(paths):
    import OpenImageIO as oiio
    for path in paths:
        buf = oiio.ImageBuf(path)
        pixels = buf.get_pixels(oiio.UINT8)
        if buf.has_error or pixels is None:
            raise SystemExit("OpenImageIO could not read " + path + ": " + buf.geterror())
        spec = buf.spec()
        print(spec.width, spec.height, spec.nchannels)
        for row in pixels.reshape(spec.height, -1):
            print(" ".join("%02x" % b for b in row))
        print("--")


PNG_KINDS = ["rgb8", "rgba8", "rgb16", "rgba16", "palette_trns", "palette", "grey"]
OIIO_KINDS = {"tiff8": "tif", "tiff16": "tif", "png16": "png", "exr": "exr", "jpeg": "jpg", "gif": "gif",
              "bmp": "bmp", "webp": "webp", "hdr": "hdr", "dpx": "dpx", "ppm": "ppm", "tga": "tga", "sgi": "sgi",
              "jpeg_wide": "jpg", "jpeg_progressive": "jpg"}


def write_all(folder):
    for kind in PNG_KINDS:
        data, expected = make_png(kind)
        with open("%s/png_%s.png" % (folder, kind), "wb") as f:
            f.write(data)
        with open("%s/png_%s.expected" % (folder, kind), "wb") as f:
            f.write(expected)
    for kind, ext in OIIO_KINDS.items():
        expected = make_oiio(kind, "%s/oiio_%s.%s" % (folder, kind, ext))
        with open("%s/oiio_%s.expected" % (folder, kind), "wb") as f:
            f.write(expected)
    # Only a run that got this far says the folder is whole.
    names = sorted(name for name in os.listdir(folder) if not name.startswith("complete"))
    with open(folder + "/complete.part", "w") as f:
        f.write("".join(name + "\n" for name in names))
    os.replace(folder + "/complete.part", folder + "/complete")


if sys.argv[1] == "read":
    read(sys.argv[2:])
else:
    write_all(sys.argv[2])
