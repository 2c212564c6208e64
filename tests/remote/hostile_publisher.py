"""A hostile publisher on the transmitter's endpoint: every bad message of the transport's table, then
frames whose declared format and payload disagree with what the viewer displays, then good frames.

Prints "bound", then "sent <n>" once everything went out, and keeps sending good frames until standard
input closes or says "end".
"""
import os
import select
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "py"))

import frame_header as fh  # noqa: E402
import zmq_peer as peer  # noqa: E402


def disagreeing_frames():
    """Frames the transport accepts (parts match the header) that hold fewer bytes than width x height x 4."""
    frames = []
    for fmt, bpp in ((1, 3), (1, 1), (2, 2), (6, 4), (9, 4), (12, 4), (16, 4)):
        header = fh.pack(width=64, height=32, bytes_per_pixel=bpp, pixel_format=fmt, source_pixel_format=fmt,
                         frame_time=1.0)
        size = fh.payload_size(fh.unpack(header))
        if size:
            frames.append([header, bytes(size)])
    # A large RGBA8 frame followed by a tiny one: the slot's buffer must not be read past the small payload.
    frames.append(peer.frame(3, width=1024, height=512))
    frames.append(peer.frame(4, width=2, height=2))
    return frames


def main(path):
    import zmq
    context = zmq.Context()
    pub = peer.publisher(context, path)
    peer.say("bound")
    peer.wait_for_subscriber(pub)
    messages = [parts for _, parts, _ in peer.bad_messages()] + disagreeing_frames()
    for parts in messages:
        pub.send_multipart(parts)
    peer.say(f"sent {len(messages)}")
    n = 10
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0.02)
        if ready:
            line = sys.stdin.readline()
            if not line or line.strip() == "end":
                break
        pub.send_multipart(peer.frame(n, width=16, height=8))
        n += 1
    peer.say("ok")


if __name__ == "__main__":
    main(sys.argv[1])
