#!/usr/bin/env python3
"""1 MiB by YMODEM over an emulated serial line, Tarvo against lrzsz, paired in one run.

Two pseudo-terminal pairs and a relay between their master sides make the line: every byte
takes 10 bit times at the emulated rate (start, 8 data bits, stop) and arrives `latency` after
it has left, as through a USB adapter. Sending: tarvo-cli send and sb, each to tarvo-cli
receive. Receiving: tarvo-cli receive and rb, each from tarvo-cli send. The runs alternate
(Tarvo first, then lrzsz first). A run is timed from the first byte of block 0 to the
acknowledgement of the file's end (EOT), both as the relay passes them; the line floor is what
the bytes of that run need at 10 bits a byte, plus two latencies for each reply.

sb is given -k, its 1 KiB blocks (by default it sends 128-byte ones).

With --ser2net, the receiving side is instead Tarvo on the line's pseudo-terminal against
Tarvo through ser2net's RFC 2217 accepter on 127.0.0.1 in front of it (with `chardelay: false`
and the tests' stand-in of the modem-line calls from BUILD_DIR/tests, which a
pseudo-terminal lacks), each from tarvo-cli send: what a network port costs a file received
through it.

usage: bench/transfer_bench.py BUILD_DIR [--runs N] [--latency-ms L] [--rates R...]
                               [--size BYTES] [--ser2net]
"""
import argparse
import collections
import os
import pty
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

SIZE = 1 << 20
EOT, ACK, NAK = 0x04, 0x06, 0x15


class Line:
    """The relay: A is the sender's side, B the receiver's."""

    def __init__(self, baud, latency):
        self.baud, self.latency = baud, latency
        self.ma, sa = pty.openpty()
        self.mb, sb = pty.openpty()
        for fd in (sa, sb):
            tty.setraw(fd)
        self.keep = (sa, sb)  # the device ends stay open: no hang-up between programs
        self.a, self.b = os.ttyname(sa), os.ttyname(sb)

    def run(self, procs, deadline_s=600):
        """Relays until the file's end is acknowledged; returns the window and its floor."""
        queue = {0: collections.deque(), 1: collections.deque()}
        free = {0: 0.0, 1: 0.0}
        bytes_each = {0: 0, 1: 0}
        replies = 0
        began = ended = None
        eot_seen = False
        start = time.monotonic()
        while ended is None and time.monotonic() - start < deadline_s:
            now = time.monotonic()
            due = [q[0][0] for q in queue.values() if q]
            timeout = max(0.0, min(due) - now) if due else 0.05
            ready, _, _ = select.select([self.ma, self.mb], [], [], min(timeout, 0.05))
            now = time.monotonic()
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    continue
                d = 0 if fd == self.ma else 1
                at = max(now, free[d])
                free[d] = at + len(data) * 10.0 / self.baud
                queue[d].append((free[d] + self.latency, data))
            for d, q in queue.items():
                while q and q[0][0] <= time.monotonic():
                    when, data = q.popleft()
                    os.write(self.mb if d == 0 else self.ma, data)
                    if d == 0 and began is None and data[:3] == b"\x01\x00\xff":
                        began = when - len(data) * 10.0 / self.baud - self.latency
                    if began is None:
                        continue
                    bytes_each[d] += len(data)
                    if d == 0 and data == bytes([EOT]):
                        eot_seen = True
                    if d == 1:
                        replies += sum(1 for b in data if b in (ACK, NAK))
                        if eot_seen and ACK in data:
                            ended = when
            if any(p.poll() not in (None, 0) for p in procs):
                break
        if began is None or ended is None:
            return None
        floor = (bytes_each[0] + bytes_each[1]) * 10.0 / self.baud + replies * 2 * self.latency
        return ended - began, floor


def start(args, device, cwd, log):
    line = open(device, "r+b", buffering=0)
    return subprocess.Popen(args, stdin=line, stdout=line, stderr=open(log, "w"), cwd=cwd)


def stop(procs):
    for p in procs:
        try:
            p.wait(timeout=3)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with open("/proc/net/tcp") as f:
        return any(f" 0100007F:{port:04X} 00000000:0000 0A " in line for line in f)


def serve(device, build, folder):
    """ser2net's RFC 2217 accepter in front of `device`; (process, port) once it listens."""
    port = free_port()
    config = os.path.join(folder, "ser2net.yaml")
    with open(config, "w") as f:
        f.write(f"connection: &bench\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                f"  connector: serialdev,{device},115200n81,local\n"
                "  options:\n    chardelay: false\n")
    env = dict(os.environ, LD_PRELOAD=os.path.join(build, "tests", "libtarvo_modem_shim.so"))
    server = subprocess.Popen([os.environ.get("TARVO_SER2NET", "/usr/sbin/ser2net"), "-n", "-d",
                               "-c", config], env=env, stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(folder, "ser2net.log"), "w"))
    deadline = time.monotonic() + 10
    while not listening(port) and time.monotonic() < deadline and server.poll() is None:
        time.sleep(0.02)
    return server, port


def one(cli, direction, program, baud, latency, folder):
    """One run; (seconds, floor) or None."""
    src = os.path.join(folder, "src")
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        os.remove(os.path.join(out, name))
    line = Line(baud, latency)
    log = os.path.join(folder, "log")
    receive_tarvo = [cli, "receive", "-p", line.b, "--dir", out]
    server = None
    if program == "ser2net":
        server, port = serve(line.b, os.path.dirname(cli), folder)
        receive_tarvo[3] = f"rfc2217://127.0.0.1:{port}"
        program = "tarvo"
    send_tarvo = [cli, "send", "--protocol", "ymodem", "-p", line.a, os.path.join(src, "f.bin")]
    if direction == "send":
        receiver = subprocess.Popen(receive_tarvo, stderr=open(log + ".r", "w"),
                                    stdout=subprocess.DEVNULL)
        time.sleep(0.3)  # its port open, so that its flush drops none of the sender's bytes
        if program == "tarvo":
            sender = subprocess.Popen(send_tarvo, stderr=open(log + ".s", "w"))
        else:
            sender = start(["sb", "-q", "-k", "f.bin"], line.a, src, log + ".s")
    else:
        if program == "tarvo":
            receiver = subprocess.Popen(receive_tarvo, stderr=open(log + ".r", "w"),
                                        stdout=subprocess.DEVNULL)
        else:
            receiver = start(["rb", "-q", "-y"], line.b, out, log + ".r")
        time.sleep(0.3)
        sender = subprocess.Popen(send_tarvo, stderr=open(log + ".s", "w"))
    result = line.run([sender, receiver])
    stop([sender, receiver])
    if server:
        server.kill()
        server.wait()
    with open(os.path.join(src, "f.bin"), "rb") as f, open(os.path.join(out, "f.bin"), "rb") as g:
        if f.read() != g.read():
            print(f"{direction} {program} {baud}: the file did not arrive exact", file=sys.stderr)
            return None
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--latency-ms", type=float, default=1.0)
    ap.add_argument("--rates", type=int, nargs="+", default=[115200, 921600])
    ap.add_argument("--size", type=int, default=SIZE)
    ap.add_argument("--ser2net", action="store_true")
    o = ap.parse_args()
    cli = os.path.join(os.path.abspath(o.build), "tarvo-cli")
    latency = o.latency_ms / 1000.0
    with tempfile.TemporaryDirectory(prefix="tarvo-transfer-bench-") as folder:
        os.makedirs(os.path.join(folder, "src"))
        with open(os.path.join(folder, "src", "f.bin"), "wb") as f:
            f.write(os.urandom(o.size))
        print(f"{o.size} bytes by YMODEM, latency {o.latency_ms} ms each way, {o.runs} runs each, "
              "alternating; median seconds, the line floor and their ratio")
        print(f"{'rate':>7} {'side':>8} {'program':>8} {'seconds':>8} {'floor':>8} {'ratio':>6}")
        for baud in o.rates:
            pairs = (("receive", "ser2net"),) if o.ser2net else (("send", "sb"), ("receive", "rb"))
            for direction, other in pairs:
                times = {"tarvo": [], other: []}
                floors = {"tarvo": [], other: []}
                for run in range(o.runs):
                    order = ["tarvo", other] if run % 2 == 0 else [other, "tarvo"]
                    for program in order:
                        r = one(cli, direction, program, baud, latency, folder)
                        if r:
                            times[program].append(r[0])
                            floors[program].append(r[1])
                for program in ("tarvo", other):
                    if not times[program]:
                        print(f"{baud:>7} {direction:>8} {program:>8}   failed")
                        continue
                    t = statistics.median(times[program])
                    fl = statistics.median(floors[program])
                    print(f"{baud:>7} {direction:>8} {program:>8} {t:8.2f} {fl:8.2f} {t / fl:6.3f}")
                    sys.stdout.flush()


if __name__ == "__main__":
    main()
