"""Independent ZeroMQ peer of the frame transport (python3-zmq), driven by the transport tests.

Frames follow the test pattern: byte i of frame n's pixels (and audio) is (i + n) % 256, and the sender
puts n into frame_time. Prints "ok" and exits 0 when every check held; prints "FAIL <reason>" and exits 1
otherwise. Lines on standard input synchronise with the test.
"""
import os
import sys
import time

import zmq

import frame_header as fh


def fail(reason):
    print("FAIL", reason, flush=True)
    sys.exit(1)


def say(line):
    print(line, flush=True)


def expect_stdin(line):
    got = sys.stdin.readline().strip()
    if got != line:
        fail(f"expected {line!r} on stdin, got {got!r}")


def pattern(size, n):
    return bytes((i + n) & 0xFF for i in range(size))


def frame(n, width=8, height=4, audio=0, flags=0, **fields):
    header = fh.pack(width=width, height=height, bytes_per_pixel=4, flags=flags, frame_time=float(n),
                     buf_size=audio, **fields)
    parts = [header, pattern(fh.payload_size(fh.unpack(header)), n)]
    if audio:
        parts.append(pattern(audio, n))
    return parts


def fnv1a64(data):
    value = 0xCBF29CE484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def check_frame(parts, n=None):
    """Checks one received frame against the pattern; returns its header fields."""
    if len(parts[0]) != 1296:
        fail(f"header part of {len(parts[0])} bytes")
    h = fh.unpack(parts[0])
    if h["magic"] != fh.MAGIC:
        fail(f"magic {h['magic']!r}")
    number = int(h["frame_time"]) if n is None else n
    size = fh.payload_size(h)
    expected = 2 + (1 if h["buf_size"] else 0)
    if len(parts) != expected:
        fail(f"frame {number}: {len(parts)} parts, header asks for {expected}")
    if parts[1] != pattern(size, number):
        fail(f"frame {number}: pixels differ ({len(parts[1])} bytes, expected {size})")
    if h["buf_size"] and parts[2] != pattern(h["buf_size"], number):
        fail(f"frame {number}: audio differs")
    return h


def subscriber(context, path):
    sub = context.socket(zmq.SUB)
    sub.setsockopt(zmq.LINGER, 0)
    sub.setsockopt(zmq.SUBSCRIBE, b"")
    sub.connect("ipc://" + path)
    return sub


def receive(sock, timeout_s):
    if not sock.poll(int(timeout_s * 1000)):
        fail(f"nothing received within {timeout_s} s")
    return sock.recv_multipart(), time.monotonic()


def sub_cache(path):
    """Frames and keep-alives of a counting publisher, see the publisher test for the sender's script."""
    context = zmq.Context()
    sub = subscriber(context, path)
    say("connected")
    default_keep_alive = fh.pack(flags=fh.WATCHDOG)
    # Before any frame: single-part default headers with the watchdog flag.
    seen_default = 0
    while True:
        parts, _ = receive(sub, 10)
        if len(parts) == 1 and parts[0] == default_keep_alive:
            seen_default += 1
            if seen_default == 1:
                say("default keep-alive")
            continue
        break
    if seen_default == 0:
        fail("no keep-alive before the first frame")

    # The test stamps each frame's send time (steady clock, ns) into reserved_96; this process reads the
    # same clock, so "more than a second after the last send" is checked without guessing delays.
    def sent_at(h):
        return h["reserved_96"] / 1e9

    def expect_frame(n, parts):
        h = check_frame(parts)
        if int(h["frame_time"]) != n or h["flags"] & fh.WATCHDOG:
            fail(f"expected frame {n}, got frame_time {h['frame_time']} flags {h['flags']}")
        return h

    def check_keep_alive(parts, at, cached, last_sent):
        h = check_frame(parts, cached)
        if not h["flags"] & fh.WATCHDOG or int(h["frame_time"]) != cached:
            fail(f"expected a keep-alive of frame {cached}, got frame_time {h['frame_time']} flags {h['flags']}")
        if at - last_sent <= 1.0:
            fail(f"keep-alive {at - last_sent:.3f} s after the last send")
        return h

    expect_frame(0, parts)
    parts, _ = receive(sub, 5)
    last_sent = sent_at(expect_frame(1, parts))
    # Until frame 25 the cache holds frame 0 (the first send refreshed it, the second did not), with its
    # audio. A keep-alive between two frames means the sender paused for more than a second.
    repeated = set()
    keep_alive_since_last_frame = False
    n = 2
    while n < 36:
        parts, at = receive(sub, 5)
        if fh.unpack(parts[0])["flags"] & fh.WATCHDOG:
            cached = 0 if n <= 25 else 25
            h = check_keep_alive(parts, at, cached, last_sent)
            if cached == 0 and h["buf_size"] == 0:
                fail("keep-alive of frame 0 lost its audio")
            if cached not in repeated:
                say(f"keep-alive of frame {cached}")
            repeated.add(cached)
            keep_alive_since_last_frame = True
            continue
        sent = sent_at(expect_frame(n, parts))
        if keep_alive_since_last_frame and sent - last_sent < 0.9:
            fail(f"keep-alive before frame {n} although frames came {sent - last_sent:.3f} s apart")
        keep_alive_since_last_frame = False
        last_sent = sent
        n += 1
    if 0 not in repeated:
        fail("no keep-alive of frame 0 in the pause after frame 1")
    # The 26th send (frame 25, without audio) refreshed the cache and emptied its audio.
    parts, at = receive(sub, 5)
    h = check_keep_alive(parts, at, 25, last_sent)
    if h["buf_size"] != 0:
        fail("cached frame 25 should carry no audio")
    say("ok")


def sub_stall(path):
    """Connects and never reads, so the publisher's queue fills up."""
    context = zmq.Context()
    sub = subscriber(context, path)
    sub.setsockopt(zmq.RCVHWM, 1)
    say("connected")
    sys.stdin.readline()
    say("ok")


def sub_count(path):
    """Subscriber connect and close, then raw notices through an XSUB: subscribe, unsubscribe twice, subscribe."""
    context = zmq.Context()
    sub = subscriber(context, path)
    say("connected")
    expect_stdin("close")
    sub.close()
    say("closed")
    expect_stdin("raw")
    xsub = context.socket(zmq.XSUB)
    xsub.setsockopt(zmq.LINGER, 0)
    xsub.connect("ipc://" + path)
    xsub.send(b"\x01")
    say("subscribed")
    expect_stdin("next")
    xsub.send(b"\x00")
    xsub.send(b"\x00")
    say("unsubscribed twice")
    expect_stdin("next")
    xsub.send(b"\x01")
    say("subscribed again")
    expect_stdin("end")
    say("ok")


def publisher(context, path):
    pub = context.socket(zmq.XPUB)
    pub.setsockopt(zmq.LINGER, 1000)
    pub.bind("ipc://" + path)
    os.chmod(path, 0o600)
    return pub


def wait_for_subscriber(pub):
    if not pub.poll(20000):
        fail("no subscriber")
    if pub.recv()[:1] != b"\x01":
        fail("expected a subscription")


def bad_messages():
    """(name, parts, reaches the pool) for messages a subscriber must drop."""
    good = frame(7)
    h = fh.unpack(good[0])

    def header(**changes):
        values = dict(h)
        values.update(changes)
        return fh.pack(**values)

    return [
        ("wrong magic", [header(magic=b"ImageHeader036\0\0"), good[1]], False),
        ("short header", [good[0][:1295], good[1]], False),
        ("long header", [good[0] + b"\0", good[1]], False),
        ("garbage", [b"hello"], False),
        ("empty part", [b""], False),
        ("width 0", [header(width=0), good[1]], False),
        ("width 32769", [header(width=32769), good[1]], False),
        ("height 32769", [header(height=32769), good[1]], False),
        ("format 0", [header(pixel_format=0), good[1]], False),
        ("format 21", [header(pixel_format=21), good[1]], False),
        ("element size 0", [header(bytes_per_pixel=8), good[1]], False),
        ("payload over 1 GiB", [header(pixel_format=7, width=32768, height=2049), good[1]], False),
        ("audio over 64 MiB", [header(buf_size=67108865), good[1], b"a"], False),
        ("negative audio", [header(buf_size=-1), good[1], b"a"], False),
        ("header alone", [good[0]], False),
        ("short pixels", [good[0], good[1][:-1]], False),
        ("long pixels", [good[0], good[1] + b"x"], False),
        ("extra part", [good[0], good[1], good[1]], False),
        ("missing audio", [header(buf_size=16), good[1]], False),
        ("short audio", [header(buf_size=16), good[1], pattern(15, 7)], False),
        ("long audio", [header(buf_size=16), good[1], pattern(17, 7)], False),
        ("extra part after audio", [header(buf_size=16), good[1], pattern(16, 7), b"x"], False),
        # Parts are measured before a slot is asked for: a header claiming 1 GiB with a tiny part costs nothing.
        ("claims 1 GiB of pixels", [header(width=16384, height=16383), good[1]], False),
        ("claims 64 MiB of audio", [header(buf_size=67108864), good[1], b"a"], False),
        ("re-sent frame after delivery", frame(8, flags=fh.WATCHDOG), False),
    ]


def pub_cases(path):
    """A re-sent frame first (delivered), then every bad message, then a good frame with audio."""
    context = zmq.Context()
    pub = publisher(context, path)
    say("bound")
    wait_for_subscriber(pub)
    pub.send_multipart(frame(1, flags=fh.WATCHDOG))
    cases = bad_messages()
    for _, parts, _ in cases:
        pub.send_multipart(parts)
    pub.send_multipart(frame(2, width=33, height=3, audio=24))
    say(f"sent {len(cases)} bad, {sum(1 for c in cases if c[2])} reach the pool")
    for name, _, _ in cases:
        say(f"case {name}")
    expect_stdin("end")
    say("ok")


def pub_good(path, count):
    context = zmq.Context()
    pub = publisher(context, path)
    say("bound")
    wait_for_subscriber(pub)
    for n in range(count):
        parts = frame(n, audio=8)
        pub.send_multipart(parts)
        say(f"fnv {fnv1a64(parts[1]):016x}")
    say("sent")
    expect_stdin("end")
    say("ok")


def pub_foreign(path, mode):
    """Publishes as user nobody: mode "file" leaves the socket file to nobody, mode "peer" gives it to root."""
    os.seteuid(65534)
    context = zmq.Context()
    pub = context.socket(zmq.XPUB)
    pub.setsockopt(zmq.LINGER, 0)
    pub.bind("ipc://" + path)
    os.seteuid(0)
    if mode == "peer":
        os.chown(path, 0, 0)
    say("bound")
    deadline = time.monotonic() + 1.5
    sent = 0
    while time.monotonic() < deadline:
        pub.send_multipart(frame(sent))
        sent += 1
        time.sleep(0.05)
    say(f"sent {sent}")
    say("ok")


def sub_tool(path, frames, audio):
    """Checks what tintara-tool publish sends: pattern frames, then a keep-alive of the first one."""
    context = zmq.Context()
    sub = subscriber(context, path)
    say("connected")
    got = []
    while True:
        parts, _ = receive(sub, 10)
        if len(parts[0]) == 1296 and fh.unpack(parts[0])["width"] == 0:
            continue  # keep-alive before the first frame
        h = fh.unpack(parts[0])
        n = parts[1][0]
        check_frame(parts, n)
        if h["buf_size"] != audio or h["fps"] != 3 or h["pixel_format"] != 6 or h["width"] != 64:
            fail(f"header values {h}")
        if h["flags"] & fh.WATCHDOG:
            if n != 0 or not got:
                fail("keep-alive should repeat frame 0 after the frames")
            break
        got.append(n)
    if got != list(range(got[0], frames)):
        fail(f"frames {got}")
    say("ok")


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    {
        "sub_cache": lambda: sub_cache(args[0]),
        "sub_stall": lambda: sub_stall(args[0]),
        "sub_count": lambda: sub_count(args[0]),
        "pub_cases": lambda: pub_cases(args[0]),
        "pub_good": lambda: pub_good(args[0], int(args[1])),
        "pub_foreign": lambda: pub_foreign(args[0], args[1]),
        "sub_tool": lambda: sub_tool(args[0], int(args[1]), int(args[2])),
    }[mode]()
