"""Independent discovery-datagram sender: packs 172-byte beacon datagrams and sends them to 127.0.0.1.

Arguments: PORT then datagram words, sent in order:
  good:P        an announcement of port P
  long:P        the same with 28 extra bytes after the 172
  short:P       the first 171 bytes of an announcement
  magic:P       an announcement with another magic
  version:P     an announcement with version 2
  ip:P          an announcement whose ip field claims 10.1.2.3
  flood:N       N announcements of port 7000, one from each of the spoofed senders 127.1.0.1 to 127.1.X.Y
                (every 127.x.y.z address is local), sent back to back
  pause:MS      waits MS milliseconds"""
import socket
import struct
import sys
import time

MAGIC = 0x4B57454C  # the letters KWEL, most significant byte first


def datagram(port, magic=MAGIC, version=1, ip=b""):
    # magic, version, reserved_8, port, seen_time, ip, reserved_44
    return struct.pack("<II8sIq16s128s", magic, version, b"\x01" * 8, port, 0, ip, b"\x02" * 128)


def main():
    target = ("127.0.0.1", int(sys.argv[1]))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for word in sys.argv[2:]:
        kind, value = word.split(":")
        value = int(value)
        if kind == "pause":
            time.sleep(value / 1000)
        elif kind == "flood":
            for n in range(1, value + 1):
                spoofed = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                spoofed.bind(("127.1.%d.%d" % (n >> 8, n & 255), 0))
                spoofed.sendto(datagram(7000), target)
                spoofed.close()
        else:
            data = {"good": lambda: datagram(value), "long": lambda: datagram(value) + b"\x03" * 28,
                    "short": lambda: datagram(value)[:171], "magic": lambda: datagram(value, magic=0x4C45574B),
                    "version": lambda: datagram(value, version=2),
                    "ip": lambda: datagram(value, ip=b"10.1.2.3")}[kind]()
            sock.sendto(data, target)
    print("sent", flush=True)


if __name__ == "__main__":
    assert len(datagram(1)) == 172
    main()
