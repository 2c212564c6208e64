"""Independent HTTP peer on 127.0.0.1: serves one connection the way the first argument says and prints the
request it received.

  segments   answers in five segments 50 ms apart, with Content-Length, then keeps the connection open
  stream     answers in five segments 50 ms apart without Content-Length, then closes
  silent     reads the request and answers nothing until standard input closes
  cut        announces 100 bytes of body, sends 10 and closes
  body TEXT  answers 200 with TEXT as the body (\\n in TEXT is a newline) and closes"""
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


def main():
    mode = sys.argv[1]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port", listener.getsockname()[1], flush=True)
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
        text = sys.argv[2].replace("\\n", "\n").encode()
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\n\r\n" + text)
    conn.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
