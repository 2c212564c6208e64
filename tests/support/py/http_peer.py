"""Independent HTTP peer on 127.0.0.1: serves the way the first argument says and prints the request it
received.

  segments   answers in five segments 50 ms apart, with Content-Length, then keeps the connection open
  stream     answers in five segments 50 ms apart without Content-Length, then closes
  silent     reads the request and answers nothing until standard input closes
  cut        announces 100 bytes of body, sends 10 and closes
  body TEXT  answers 200 with TEXT as the body (\\n in TEXT is a newline) and closes
  status CODE TEXT
             answers with the status CODE and TEXT as the body and closes
  backlog    fills its accept queue and never accepts, so a further connect hangs, until standard input
             closes
  deaf       accepts with a small receive buffer and never reads, so a large request cannot be sent, until
             standard input closes
  feeds PREFIX TEXT...
             answers one connection per TEXT with that body, and first prints for each
             "expect INDEX MAJOR.MINOR" or "expect INDEX none": the first match of the feed's version
             pattern, as Python's own regular expressions find it"""
import re
import socket
import sys
import time

SEGMENTED_BODY = b"first|second|third|fourth|fifth"


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        rest += conn.recv(4096)
    return head, rest


def unescape(text):
    return text.replace("\\n", "\n").encode()


def expected_version(prefix, body):
    # PREFIX:version="(digits)(any one character but a line break)(digits)"; bytes, so \d is 0-9 only.
    pattern = re.escape(prefix.encode()) + rb':version="([\d]+)[^\n\r]([\d]+)"'
    found = re.search(pattern, body)
    return "%d.%d" % (int(found.group(1)), int(found.group(2))) if found else "none"


def fill_backlog(listener):
    # With a backlog of 0 the accept queue holds one connection; the kernel drops the SYNs of the next.
    fillers = []
    while True:
        filler = socket.socket()
        filler.settimeout(0.3)
        fillers.append(filler)
        try:
            filler.connect(listener.getsockname())
        except socket.timeout:
            return fillers


def serve_feeds(listener, prefix, bodies):
    for index, body in enumerate(bodies):
        print("expect", index, expected_version(prefix, body), flush=True)
    for body in bodies:
        conn, _ = listener.accept()
        read_request(conn)
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\n\r\n" + body)
        conn.close()


def main():
    mode = sys.argv[1]
    listener = socket.socket()
    if mode == "deaf":
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0 if mode == "backlog" else 1)
    fillers = fill_backlog(listener) if mode == "backlog" else []
    print("port", listener.getsockname()[1], flush=True)
    if mode in ("backlog", "deaf"):
        if mode == "deaf":
            fillers.append(listener.accept()[0])
        sys.stdin.read()
        print("done", flush=True)
        return
    if mode == "feeds":
        serve_feeds(listener, sys.argv[2], [unescape(text) for text in sys.argv[3:]])
        print("done", flush=True)
        return
    conn, _ = listener.accept()
    head, body = read_request(conn)
    print("request", repr(head.decode()), flush=True)
    print("request-body", repr(body.decode()), flush=True)
    if mode in ("segments", "stream"):
        header = b"HTTP/1.1 200 OK\r\nServer: peer\r\n"
        if mode == "segments":
            header += b"Content-Length: %d\r\n" % len(SEGMENTED_BODY)
        response = header + b"\r\n" + SEGMENTED_BODY
        step = len(response) // 5 + 1
        for start in range(0, len(response), step):
            conn.sendall(response[start:start + step])
            time.sleep(0.05)
        if mode == "segments":
            sys.stdin.read()
    elif mode == "silent":
        sys.stdin.read()
    elif mode == "cut":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
    elif mode == "body":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\n\r\n" + unescape(sys.argv[2]))
    elif mode == "status":
        conn.sendall(b"HTTP/1.0 %d Status\r\nContent-Type: application/xml\r\n\r\n" % int(sys.argv[2])
                     + unescape(sys.argv[3]))
    conn.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
