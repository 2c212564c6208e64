#!/usr/bin/env python3
"""Hostile receivers against `tintara-tool tcp-serve` at full size, and what a genuine receiver and the
server's memory show meanwhile. The attack runs in a Python process of its own; the genuine receivers read
at full speed in the driver, or are `tintara-tool tcp-receive`.

  tcp_attacks.py first-frame CASE [--tool PATH] [--runs 5] [--readers 5]
      CASE: slow16 / slow40 (that many receivers read one whole frame, then 4 MiB every 2 s) or stop40
      (40 read one whole frame, then stop and connect again every 5 s). Every receiver the server closes
      connects again at once. In each run a fresh tcp-serve sends 3840 x 2160 RGB8U frames (33 MB, four
      bytes a pixel) every 40 ms; once the attackers hold the server, `--readers` genuine receivers come
      one after another, each timed from its connect to the end of its first whole frame, read at full
      speed (with --with-tool: tcp-receive --count 1, timed from its start, process start included).

  tcp_attacks.py memory [--tool PATH] [--hold 20]
      tcp-serve sends 3840 x 2160 BGRA_32F frames (132 MB) every 40 ms to one tcp-receive reading at full
      speed and 15 receivers that start one after another, each read one whole frame and then 4 MiB every
      2 s (so each is part-way through a different frame), connecting again when closed; after `--hold`
      seconds they leave. The server's resident memory is sampled every 100 ms: its peak while they read,
      and how long after they left it falls below 1 GiB, while the fast receiver's frames go on.

  tcp_attacks.py hoard CASE [--tool PATH] [--runs 5] [--readers 5] [--with-tool]
      16 receivers that set 4 MiB receive buffers and never read (their kernels take what the server
      writes), connecting again when closed, from other loopback addresses. CASE: still1 (all from
      127.0.0.2, on one 1920 x 1080 UYVY frame and then none for an hour), tiny1 (all from 127.0.0.2, on
      2 x 2 frames every 40 ms) or still8 (two each from 127.0.0.2 to 127.0.0.9, on the still frame). Once
      they hold the server, `--readers` receivers from 127.0.0.1 come one after another, each timed from
      its connect to the end of its first whole frame.

  tcp_attacks.py steady [--tool PATH] [--hold 30]
      tcp-serve sends 5120 x 2880 BGRA_32F frames (236 MB) every 3 s. 15 receivers read at full speed,
      then one reads at 100 MB/s (2.4 s a frame, faster than the stream), while a newcomer that never
      reads connects every 0.5 s. After `--hold` seconds: whether the steady reader was closed, and how
      many whole frames each took.

  tcp_attacks.py attack slow|stop|hoard PORT COUNT FRAME_BYTES [STAGGER_MS [ADDRESSES]]
      The attacking process itself (used by the modes above); runs until killed. Hoarding receivers come
      from 127.0.0.2 on, in turn over ADDRESSES addresses.
"""
import argparse
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

HEADER_SIZE = 1296
DRIBBLE_BYTES = 4 << 20
DRIBBLE_INTERVAL_S = 2.0
RECONNECT_EVERY_S = 5.0
GIB = 1 << 30


def default_tool():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "build", "bin", "tintara-tool")


# --- the attacking process ---------------------------------------------------------------------------------

def read_exactly(sock, scratch, size):
    """Reads and discards `size` bytes; False when the connection ended first."""
    view = memoryview(scratch)
    while size > 0:
        got = sock.recv_into(view[:min(size, len(scratch))])
        if got == 0:
            return False
        size -= got
    return True


def closed_by_server(sock):
    poller = select.poll()
    poller.register(sock, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    return bool(poller.poll(0))


def slow_reader(port, frame_bytes, delay_s):
    """One whole frame at full speed, then DRIBBLE_BYTES every DRIBBLE_INTERVAL_S; again when closed."""
    time.sleep(delay_s)
    scratch = bytearray(1 << 20)
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port)) as sock:
                if not read_exactly(sock, scratch, HEADER_SIZE + frame_bytes):
                    continue
                while True:
                    # Connects again at once when the server closes it, as the harshest squatter would.
                    resume = time.monotonic() + DRIBBLE_INTERVAL_S
                    while time.monotonic() < resume and not closed_by_server(sock):
                        time.sleep(0.02)
                    if closed_by_server(sock) or not read_exactly(sock, scratch, DRIBBLE_BYTES):
                        break
        except OSError:
            time.sleep(0.01)


def stopping_reader(port, frame_bytes, delay_s):
    """One whole frame, then nothing; a new connection every RECONNECT_EVERY_S, or at once when closed."""
    time.sleep(delay_s)
    scratch = bytearray(1 << 20)
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port)) as sock:
                started = time.monotonic()
                if not read_exactly(sock, scratch, HEADER_SIZE + frame_bytes):
                    continue
                while time.monotonic() - started < RECONNECT_EVERY_S and not closed_by_server(sock):
                    time.sleep(0.02)
        except OSError:
            time.sleep(0.01)


IP_BIND_ADDRESS_NO_PORT = 24


def connect_from(source, port, receive_buffer=0):
    """A connection to 127.0.0.1 from the loopback address `source`, with that receive buffer unless 0."""
    sock = socket.socket()
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def hoarding_peer(port, source, delay_s):
    """Never reads, with a 4 MiB receive buffer, so its kernel takes what the server writes; connects again
    when closed."""
    time.sleep(delay_s)
    while True:
        try:
            with connect_from(source, port, 4 << 20) as sock:
                while not closed_by_server(sock):
                    time.sleep(0.02)
        except OSError:
            time.sleep(0.01)


def attack(kind, port, count, frame_bytes, stagger_ms, addresses):
    for n in range(count):
        delay_s = n * stagger_ms / 1000.0
        if kind == "hoard":
            target, args = hoarding_peer, (port, "127.0.0.%d" % (2 + n % addresses), delay_s)
        else:
            target, args = slow_reader if kind == "slow" else stopping_reader, (port, frame_bytes, delay_s)
        threading.Thread(target=target, args=args, daemon=True).start()
    print("attacking", flush=True)
    while True:
        time.sleep(3600)


# --- the driver --------------------------------------------------------------------------------------------

class serve:
    """tcp-serve on a free port, sending a frame every `interval_ms` until stopped."""

    def __init__(self, tool, width, height, fmt, interval_ms=40):
        self.process = subprocess.Popen(
            [tool, "tcp-serve", "--port", "0", "--frames", "2000000000", "--width", str(width), "--height",
             str(height), "--format", fmt, "--interval-ms", str(interval_ms)],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split("=")[1])
        first = self.process.stdout.readline()  # "sent n=0 bytes=B ..."
        self.frame_bytes = int(first.split("bytes=")[1].split()[0])
        # The rest of its output is drained so that it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def resident_kib(self, field="VmRSS"):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return -1

    def stop(self):
        self.process.kill()
        self.process.wait()


def start_attack(port, kind, count, frame_bytes, stagger_ms=0, addresses=1):
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "attack", kind, str(port), str(count),
                                str(frame_bytes), str(stagger_ms), str(addresses)], stdout=subprocess.PIPE,
                               text=True)
    process.stdout.readline()
    return process


def stop_process(process):
    process.send_signal(signal.SIGKILL)
    process.wait()


def first_frame_ms(port, frame_bytes):
    """Time from connecting to the end of the first whole frame, read at full speed; None when the server
    closed the connection first."""
    scratch = bytearray(1 << 22)
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as sock:
        if not read_exactly(sock, scratch, HEADER_SIZE + frame_bytes):
            return None, ["closed after %.0f ms" % ((time.monotonic() - started) * 1000.0)]
        return (time.monotonic() - started) * 1000.0, []


def tool_first_frame_ms(tool, port):
    """Time from the start of tcp-receive --count 1 to its first frame line; None when none came."""
    started = time.monotonic()
    receive = subprocess.Popen([tool, "tcp-receive", "--host", "127.0.0.1", "--port", str(port), "--count", "1",
                                "--timeout-ms", "30000"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    took, said = None, []
    for line in receive.stdout:
        said.append(line.strip())
        if line.startswith("frame ") and took is None:
            took = (time.monotonic() - started) * 1000.0
    receive.wait()
    return took, said


def run_readers(args, shown, attack_kind, count, addresses, pause_s, over_ms):
    """In each of `--runs` runs: a fresh tcp-serve of `shown` (width, height, format, interval), the attack,
    then `--readers` genuine receivers one after another, `pause_s` apart, each timed to its first whole
    frame; then how many were served and how many took over `over_ms`."""
    all_times = []
    for run in range(args.runs):
        server = serve(args.tool, *shown)
        attacker = start_attack(server.port, attack_kind, count, server.frame_bytes, 0, addresses)
        time.sleep(args.settle)  # the attackers take every place and settle into their pattern
        times = []
        for _ in range(args.readers):
            if args.with_tool:
                took, said = tool_first_frame_ms(args.tool, server.port)
            else:
                took, said = first_frame_ms(server.port, server.frame_bytes)
            times.append(took)
            if took is None:
                print("  no frame: %s" % " | ".join(said[-3:]), flush=True)
            time.sleep(pause_s)
        stop_process(attacker)
        server.stop()
        print("run %d: first frame after %s ms" % (
            run + 1, ", ".join("none" if t is None else "%.0f" % t for t in times)), flush=True)
        all_times += times
    got = [t for t in all_times if t is not None]
    if got:
        print("%s: %d of %d readers served; first frame median %.0f ms, max %.0f ms, over %.0f s: %d" % (
            args.case, len(got), len(all_times), statistics.median(got), max(got), over_ms / 1000.0,
            sum(1 for t in got if t > over_ms)), flush=True)
    else:
        print("%s: no reader served" % args.case, flush=True)


def run_first_frame(args):
    kind, count = {"slow16": ("slow", 16), "slow40": ("slow", 40), "stop40": ("stop", 40)}[args.case]
    run_readers(args, (3840, 2160, "RGB8U"), kind, count, 1, 1.0, 5000)


def run_memory(args):
    server = serve(args.tool, 3840, 2160, "BGRA_32F")
    frames = []  # times of the fast receiver's frame lines
    fast = subprocess.Popen([args.tool, "tcp-receive", "--host", "127.0.0.1", "--port", str(server.port)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def count_frames():
        for line in fast.stdout:
            if line.startswith("frame "):
                frames.append(time.monotonic())
    threading.Thread(target=count_frames, daemon=True).start()
    time.sleep(2.0)
    samples = []  # (time, KiB)
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            samples.append((time.monotonic(), server.resident_kib()))
            time.sleep(0.1)
    threading.Thread(target=sample, daemon=True).start()
    attacker = start_attack(server.port, "slow", 15, server.frame_bytes, stagger_ms=400)
    time.sleep(args.hold)
    peak_kib = server.resident_kib("VmHWM")
    held = [kib for t, kib in samples]
    left = time.monotonic()
    stop_process(attacker)
    time.sleep(8.0)
    sampling.set()
    after = [(t - left, kib) for t, kib in samples if t >= left]
    below = next((t for t, kib in after if kib < GIB // 1024), None)
    fast_before = sum(1 for t in frames if left - 5.0 <= t < left)
    fast_after = sum(1 for t in frames if left <= t < left + 5.0)
    fast.kill()
    fast.wait()
    server.stop()
    print("frames of %d bytes; 15 slow receivers for %.0f s" % (server.frame_bytes, args.hold))
    print("server resident while they read: peak (VmHWM) %.2f GiB, highest sample %.2f GiB, last %.2f GiB" % (
        peak_kib / 2 ** 20, max(held) / 2 ** 20, held[-1] / 2 ** 20))
    print("after they left: below 1 GiB after %s; at +5 s %.2f GiB, at +8 s %.2f GiB" % (
        "never" if below is None else "%.1f s" % below,
        next((kib for t, kib in after if t >= 5.0), after[-1][1]) / 2 ** 20, after[-1][1] / 2 ** 20))
    print("fast receiver: %d frames in the 5 s before they left, %d in the 5 s after" % (fast_before, fast_after))


def run_hoard(args):
    shown, addresses = {"still1": ((1920, 1080, "UYVY", 3600000), 1), "tiny1": ((2, 2, "RGB8U", 40), 1),
                        "still8": ((1920, 1080, "UYVY", 3600000), 8)}[args.case]
    run_readers(args, shown, "hoard", 16, addresses, 0.0, 2000)


def paced_reader(port, frame_bytes, bytes_per_second, report):
    """Reads all that comes, at most `bytes_per_second` when not 0; counts its whole frames in `report`."""
    scratch = bytearray(1 << 20)
    view = memoryview(scratch)
    started = time.monotonic()
    taken = 0
    try:
        with socket.create_connection(("127.0.0.1", port)) as sock:
            while not report.get("stop"):
                room = len(scratch)
                if bytes_per_second:
                    room = min(room, int((time.monotonic() - started) * bytes_per_second) - taken)
                    if room <= 0:
                        time.sleep(0.002)
                        continue
                got = sock.recv_into(view[:room])
                if got == 0:
                    report["closed"] = True
                    return
                taken += got
                report["frames"] = taken // (HEADER_SIZE + frame_bytes)
    except OSError as error:
        report["closed"] = "%s" % error


def run_steady(args):
    server = serve(args.tool, 5120, 2880, "BGRA_32F", 3000)
    reports = [{} for _ in range(16)]
    threads = []
    for n in range(16):
        rate = 100 * 1000 * 1000 if n == 15 else 0
        threads.append(threading.Thread(target=paced_reader, args=(server.port, server.frame_bytes, rate,
                                                                    reports[n]), daemon=True))
        threads[-1].start()
        time.sleep(0.05)
    newcomers = []
    started = time.monotonic()
    peak_kib = 0
    while time.monotonic() - started < args.hold:
        try:
            newcomers.append(connect_from("127.0.0.1", server.port))
        except OSError:
            pass
        peak_kib = max(peak_kib, server.resident_kib())
        time.sleep(0.5)
    steady = dict(reports[15])  # as they stand before the server stops
    fast = [dict(r) for r in reports[:15]]
    still_open = sum(1 for sock in newcomers if not closed_by_server(sock))
    for report in reports:
        report["stop"] = True
    for sock in newcomers:
        sock.close()
    server.stop()
    print("frames of %d bytes every 3 s for %.0f s; %d newcomers came, %d still open (waiting or placed)" % (
        server.frame_bytes, args.hold, len(newcomers), still_open))
    print("steady reader at 100 MB/s: %d whole frames, %s" % (
        steady.get("frames", 0), "closed (%s)" % steady["closed"] if "closed" in steady else "never closed"))
    print("fast readers: %d to %d whole frames each; closed: %d" % (
        min(r.get("frames", 0) for r in fast), max(r.get("frames", 0) for r in fast),
        sum(1 for r in fast if "closed" in r)))
    print("server resident (sampled every 0.5 s): highest %.2f GiB" % (peak_kib / 2 ** 20))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "attack":
        kind, port, count, frame_bytes = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
        stagger_ms = int(sys.argv[6]) if len(sys.argv) > 6 else 0
        addresses = int(sys.argv[7]) if len(sys.argv) > 7 else 1
        return attack(kind, port, count, frame_bytes, stagger_ms, addresses)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["first-frame", "memory", "hoard", "steady"])
    parser.add_argument("case", nargs="?", choices=["slow16", "slow40", "stop40", "still1", "tiny1", "still8"])
    parser.add_argument("--tool", default=default_tool())
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--readers", type=int, default=5)
    parser.add_argument("--settle", type=float, default=4.0)
    parser.add_argument("--hold", type=float, default=None, help="20 s for memory, 30 s for steady")
    parser.add_argument("--with-tool", action="store_true",
                        help="the genuine receiver is tcp-receive --count 1, timed from its start")
    args = parser.parse_args()
    if args.mode in ("first-frame", "hoard") and not args.case:
        parser.error("%s needs a case" % args.mode)
    if args.hold is None:
        args.hold = 30.0 if args.mode == "steady" else 20.0
    modes = {"first-frame": run_first_frame, "memory": run_memory, "hoard": run_hoard, "steady": run_steady}
    return modes[args.mode](args)


if __name__ == "__main__":
    sys.exit(main())
