#!/usr/bin/env python3
"""bench/descriptors_bench.py [RUNS] [DESCRIPTORS]: a flash and a listing on a busy machine.

Times `tarvo-cli flash` (300 bytes to a virtual board) and `tarvo-cli list` with DESCRIPTORS
(default 100000) descriptors open elsewhere on the machine, against the same on an idle one, in
pairs: idle, then busy, RUNS times (default 7). A listing takes a few milliseconds, less than
the machine's noise: each side of a pair takes the median of 15 of them. The descriptors are
held by helper processes that this benchmark starts before each busy run and ends after it:
each raises its descriptor limit as far as the system lets it and duplicates /dev/null up to
it, as many helpers as the count takes. Prints the medians of wall and CPU time and the median
of the pairs' wall ratios. Needs a build in build/ (TARVO_BUILD names another).
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from bench_programs import programs, write_image

HELPER = r"""
import os, resource, sys
want = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
try:
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
except (ValueError, OSError):
    pass
limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
null = os.open("/dev/null", os.O_RDONLY)
held = [os.dup(null) for _ in range(min(want, limit - 16) - 1)]
print(len(held) + 1, flush=True)
sys.stdin.read()
"""


class BusyMachine:
    """Helpers that hold `count` descriptors between them until ended."""

    def __init__(self, count):
        self.helpers, held = [], 0
        while held < count:
            helper = subprocess.Popen([sys.executable, "-c", HELPER, str(count - held)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.helpers.append(helper)
            got = helper.stdout.readline()
            if not got:
                self.end()
                sys.exit("a helper could not hold its descriptors")
            held += int(got)
        self.held = held

    def end(self):
        for helper in self.helpers:
            helper.stdin.close()
            helper.wait()


def timed(command, env):
    """Wall and CPU seconds of one run of `command`, which must succeed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit("%s ended with %d: %s%s" % (command[1], result.returncode, result.stdout.decode(),
                                             result.stderr.decode()))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    cli, board_program = programs()
    with tempfile.TemporaryDirectory() as folder:
        link, image = os.path.join(folder, "board"), os.path.join(folder, "fw.bin")
        write_image(image, 300)
        env = dict(os.environ, TARVO_LOCK_DIR=folder)
        board = subprocess.Popen([board_program, "--link", link, "--app-interval", "0"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(link):
            if board.poll() is not None or time.monotonic() > deadline:
                sys.exit("the board did not start")
            time.sleep(0.01)
        commands = {
            "flash": [cli, "flash", "--port", link, image],
            "list": [cli, "list", "--port", link],
        }
        repeats = {"flash": 1, "list": 15}

        def phase(busy):
            for name, command in commands.items():
                got = [timed(command, env) for _ in range(repeats[name])]
                times[(name, busy)].append(
                    (statistics.median(t[0] for t in got), statistics.median(t[1] for t in got)))

        times = {(name, busy): [] for name in commands for busy in (False, True)}
        held = 0
        try:
            for name, command in commands.items():  # warm-up, not counted
                timed(command, env)
            for _ in range(runs):
                phase(False)
                machine = BusyMachine(count)
                held = machine.held
                try:
                    phase(True)
                finally:
                    machine.end()
        finally:
            board.terminate()
            board.wait()
    print("%d runs each, %d descriptors held elsewhere while busy" % (runs, held))
    for name in commands:
        idle, busy = times[(name, False)], times[(name, True)]
        ratios = [b[0] / i[0] for i, b in zip(idle, busy)]
        print("%-5s  idle %.4f s wall %.4f s cpu   busy %.4f s wall %.4f s cpu   busy/idle %.3f" %
              (name, statistics.median(t[0] for t in idle), statistics.median(t[1] for t in idle),
               statistics.median(t[0] for t in busy), statistics.median(t[1] for t in busy),
               statistics.median(ratios)))


if __name__ == "__main__":
    main()
