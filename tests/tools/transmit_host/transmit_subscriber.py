"""Independent subscriber of the transmitter's frames (python3-zmq, numpy), written from the wire format.

Usage: transmit_subscriber.py WIDTH HEIGHT FPS_INDEX FRAMES CHANNELS AUDIO_FRAMES
Frames come from the test editor's pattern: host pixel (x, y) of frame n holds B = x + n, G = y, R = x + y,
A = 255 (mod 256), sent as R, G, B, A; the audio is a 1 kHz tone, channel k at (k + 1) / 64.
Prints "connected", then "ok <frames received>" and exits 0, or "FAIL <reason>" and exits 1.
"""
import struct
import sys

import numpy as np
import zmq

ENDPOINT = "ipc:///tmp/zorvex_ipc_qel_transmit"
HEADER_SIZE = 1296
INT64_MIN = -(2 ** 63)
WATCHDOG = 256


def fail(reason):
    print("FAIL", reason, flush=True)
    sys.exit(1)


def field(header, offset, code):
    return struct.unpack_from("<" + code, header, offset)[0]


def expected_pixels(width, height, n):
    y, x = np.mgrid[0:height, 0:width]
    rgba = np.stack([(x + y) & 255, y & 255, (x + n) & 255, np.full_like(x, 255)], axis=-1)
    return rgba.astype(np.uint8).tobytes()


def check_audio(audio, channels, frames):
    samples = np.frombuffer(audio, dtype="<f4").reshape(frames, channels)
    first = samples[:, 0].astype(np.float64)
    for k in range(1, channels):
        if not np.allclose(samples[:, k], first * (k + 1), atol=1e-6):
            fail(f"channel {k} is not {k + 1} times channel 0")
    if np.abs(first).max() > 1 / 64 + 1e-6:
        fail("tone louder than its amplitude")
    # A sine of 1 kHz at 48 kHz: x[i + 1] + x[i - 1] = 2 cos(w) x[i].
    w = 2 * np.pi * 1000 / 48000
    if not np.allclose(first[2:] + first[:-2], 2 * np.cos(w) * first[1:-1], atol=1e-5):
        fail("audio is not the editor's tone in order")
    return np.abs(first).max() > 0


def main():
    width, height, fps_index, frame_count, channels, audio_frames = (int(a) for a in sys.argv[1:7])
    context = zmq.Context()
    sub = context.socket(zmq.SUB)
    sub.setsockopt(zmq.LINGER, 0)
    sub.setsockopt(zmq.SUBSCRIBE, b"")
    sub.connect(ENDPOINT)
    print("connected", flush=True)

    seen = set()
    heard = False
    # The editor starts after "connected"; the loop ends with the last frame, so a generous wait between
    # frames costs nothing when they come, and a loaded machine may space them by seconds.
    timeout_ms = 20000
    while frame_count - 1 not in seen and sub.poll(timeout_ms):
        parts = sub.recv_multipart()
        if len(parts) != (3 if channels else 2):
            fail(f"{len(parts)} parts")
        header = parts[0]
        if len(header) != HEADER_SIZE or header[:16] != b"ImageHeader035\0\0":
            fail("bad header")
        flags = field(header, 36, "I")
        expected = {
            16: ("I", width), 20: ("I", height), 24: ("I", 4), 40: ("i", 1), 44: ("i", 1), 48: ("i", 1),
            52: ("i", 0), 56: ("i", 0), 60: ("i", 1), 64: ("i", fps_index), 112: ("q", channels * audio_frames * 4),
            120: ("q", audio_frames), 128: ("i", 48000 if channels else 0), 132: ("i", 32 if channels else 0),
            136: ("i", channels), 144: ("q", INT64_MIN), 160: ("q", INT64_MIN),
        }
        for offset, (code, value) in expected.items():
            if field(header, offset, code) != value:
                fail(f"header byte {offset}: {field(header, offset, code)} instead of {value}")
        if flags & ~WATCHDOG != 3:
            fail(f"flags {flags}")
        n = field(header, 80, "d")
        if n != int(n) or not 0 <= n < frame_count:
            fail(f"frame_time {n}")
        n = int(n)
        if parts[1] != expected_pixels(width, height, n):
            fail(f"pixels of frame {n} differ")
        if channels:
            heard |= check_audio(parts[2], channels, audio_frames)
        seen.add(n)
    # The first frames may go out before the subscription reaches the publisher; later ones must arrive.
    if len(seen) < min(5, frame_count) or max(seen, default=-1) < frame_count // 2:
        fail(f"only frames {sorted(seen)} of {frame_count} arrived")
    if channels and not heard:
        fail("no frame carried the tone")
    print("ok", len(seen), flush=True)


if __name__ == "__main__":
    main()
