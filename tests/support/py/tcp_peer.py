"""Independent TCP frame peer: a receiver that checks the server's stream byte for byte, and a sender that
feeds the client good frames and hostile headers on command."""
import mmap
import socket
import struct
import sys
import time

HEADER_SIZE = 1296
MAGIC = b"ImageHeader035\x00\x00"
INT64_MIN = -(2 ** 63)
DBL_MIN = 2.2250738585072014e-308

# Offsets of the fields this peer writes or checks, from the wire layout of the header.
OFFSETS = {"magic": (0, "16s"), "width": (16, "<I"), "height": (20, "<I"), "bytes_per_pixel": (24, "<I"),
           "pixel_format": (40, "<i"), "source_pixel_format": (44, "<i"), "color_space": (48, "<i"),
           "primaries": (60, "<i"), "frame_time": (80, "<d"), "receive_time": (88, "<q"),
           "buf_size": (112, "<q"), "reserved_144": (144, "<q"), "reserved_160": (160, "<q")}


def pattern(size, n):
    return bytes((i + n) % 256 for i in range(256)) * (size // 256) + bytes((i + n) % 256 for i in range(size % 256))


_PIECE = 1 << 20
_RAMP = memoryview(bytes(range(256)) * (_PIECE // 256 + 1))  # 0, 1, ..., 255, 0, ... for one piece and more


def matches_pattern(view, n):
    """Whether the bytes are the pattern of frame n, compared piece by piece in place: the pattern repeats
    every 256 bytes, and every piece starts at a multiple of 256."""
    for offset in range(0, len(view), _PIECE):
        piece = view[offset:offset + _PIECE]
        if piece != _RAMP[n % 256:n % 256 + len(piece)]:
            return False
    return True


def pack_header(**fields):
    values = {"magic": MAGIC, "width": 0, "height": 0, "bytes_per_pixel": 0, "pixel_format": 1,
              "source_pixel_format": 1, "color_space": 1, "primaries": 1, "frame_time": DBL_MIN,
              "receive_time": 0, "buf_size": 0, "reserved_144": INT64_MIN, "reserved_160": INT64_MIN}
    values.update(fields)
    header = bytearray(HEADER_SIZE)
    for name, value in values.items():
        offset, code = OFFSETS[name]
        struct.pack_into(code, header, offset, value)
    return bytes(header)


def field(header, name):
    offset, code = OFFSETS[name]
    return struct.unpack_from(code, header, offset)[0]


def recv_exact(sock, size):
    data = bytearray()
    while len(data) < size:
        chunk = sock.recv(min(size - len(data), 1 << 20))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def recv_into(sock, view):
    """Fills the view from the socket; False at the end of the stream."""
    got = 0
    while got < len(view):
        read = sock.recv_into(view[got:], min(len(view) - got, 1 << 20))
        if read == 0:
            return False
        got += read
    return True


def say(*words):
    print(*words, flush=True)


def receive(port, count, pause_after):
    """Reads `count` RGB8U/BGR8U frames and prints each one's number, sizes and whether it is intact; after
    `pause_after` frames (none when negative) it says "paused" and reads nothing until a line on stdin."""
    sock = socket.create_connection(("127.0.0.1", port))
    say("connected")
    body = b""
    for done in range(count):
        if done == pause_after:
            say("paused")
            sys.stdin.readline()
        header = recv_exact(sock, HEADER_SIZE)
        if header is None:
            say("eof")
            return 0
        width, height = field(header, "width"), field(header, "height")
        if field(header, "pixel_format") not in (1, 2):
            say("unexpected format", field(header, "pixel_format"))
            return 1
        payload = width * height * (field(header, "bytes_per_pixel") & 7)
        audio = field(header, "buf_size")
        n = int(field(header, "frame_time"))
        # One buffer for every frame, compared in place: a reader on a busy machine keeps up with large frames.
        # Mapped, not zeroed: its pages come as the bytes arrive, so reading starts at once.
        if len(body) < payload + audio:
            body = mmap.mmap(-1, payload + audio)
        view = memoryview(body)[:payload + audio]
        if not recv_into(sock, view):
            say("eof")
            return 0
        # Everything the sender leaves at its default must arrive as that default, padding included.
        expected = pack_header(width=width, height=height, bytes_per_pixel=field(header, "bytes_per_pixel"),
                               frame_time=float(n), buf_size=audio)
        intact = header == expected and matches_pattern(view[:payload], n) and matches_pattern(view[payload:], n)
        say("frame n=%d bytes=%d audio=%d intact=%d" % (n, payload, audio, intact))
    sock.close()
    return 0


def feed():
    """Serves one client; stdin lines say what to send:
    frame N W H AUDIO               a good RGB8U frame number N with the pattern (and AUDIO pattern bytes)
    header NAME=VALUE ... [+BYTES]  a header with those fields (width, height, ... as integers; magic as text)
                                    followed by BYTES bytes of filler
    trickle COUNT MS                COUNT filler bytes, one every MS milliseconds, then "trickled"
    wait_close                      prints "peer closed" once the client closed the connection
    end                             closes the connection and exits"""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    say("port", listener.getsockname()[1])
    conn, _ = listener.accept()
    say("accepted")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "frame":
                n, width, height, audio = (int(w) for w in words[1:5])
                payload = width * height * 4
                conn.sendall(pack_header(width=width, height=height, bytes_per_pixel=4, frame_time=float(n),
                                         buf_size=audio) + pattern(payload, n) + pattern(audio, n))
                say("sent", n)
            elif words[0] == "header":
                fields, filler = {}, 0
                for word in words[1:]:
                    if word.startswith("+"):
                        filler = int(word[1:])
                        continue
                    name, value = word.split("=", 1)
                    fields[name] = value.encode().ljust(16, b"\x00") if name == "magic" else int(value)
                conn.sendall(pack_header(**fields) + b"\x5a" * filler)
                say("sent header")
            elif words[0] == "trickle":
                count, interval_ms = int(words[1]), int(words[2])
                for _ in range(count):
                    conn.sendall(b"\x5a")
                    time.sleep(interval_ms / 1000.0)
                say("trickled")
            elif words[0] == "wait_close":
                conn.settimeout(10)
                while conn.recv(65536):
                    pass
                say("peer closed")
            elif words[0] == "end":
                break
        except (ConnectionError, socket.timeout) as error:
            say("peer closed")  # a reset is the client closing too
    conn.close()
    return 0


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "receive":
        # receive PORT COUNT [wait | pause=K]: "wait" pauses before the first frame
        option = sys.argv[4] if len(sys.argv) > 4 else ""
        pause_after = 0 if option == "wait" else int(option[6:]) if option.startswith("pause=") else -1
        sys.exit(receive(int(sys.argv[2]), int(sys.argv[3]), pause_after))
    sys.exit(feed())
