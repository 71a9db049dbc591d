#!/usr/bin/env python3
"""bench/station_names_bench.py [BOARDS] [AT_ONCE] [BYTES]: a day of boards in little.

A flashing station (tarvo-cli flash --watch) watches a folder in which every board comes under a
name of its own, as adapters do under /dev/serial/by-id: BOARDS virtual boards (default 300, past
the 254 port numbers), AT_ONCE of them present at a time (default 4), each unplugged once the
station's record has its line and the next plugged in. Every board must be flashed. Prints each
board's time from its appearance to its outcome, as the record has it, for the first and the last
boards, and the last's against the first's: flat is 1.0.
Needs a build in build/ (TARVO_BUILD names another).
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from bench_programs import programs, write_image


def main():
    boards = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    at_once = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 2048
    cli, board = programs()
    with tempfile.TemporaryDirectory() as folder:
        image, record = os.path.join(folder, "fw.bin"), os.path.join(folder, "line.jsonl")
        write_image(image, size)
        env = dict(os.environ, TARVO_LOCK_DIR=folder)
        station = subprocess.Popen(
            [cli, "flash", "--watch", "--port-glob", os.path.join(folder, "board-*"), "--count",
             str(boards), "--report", record, image],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        present = {}  # link: its board's process
        plugged = 0
        lines = []
        deadline = time.monotonic() + 60 + boards * 5
        try:
            while not os.path.exists(record):  # made once the station watches
                if station.poll() is not None or time.monotonic() > deadline:
                    sys.exit("the station did not start: " + station.stderr.read().decode())
                time.sleep(0.01)
            while len(lines) < boards:
                while len(present) < at_once and plugged < boards:
                    link = os.path.join(folder, "board-%d" % plugged)
                    present[link] = subprocess.Popen(
                        [board, "--link", link, "--app-interval", "0"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
                    plugged += 1
                with open(record) as f:
                    done = [json.loads(l) for l in f if l.endswith("\n")]
                for line in done[len(lines):]:
                    process = present.pop(line["port"], None)
                    if process:  # unplugged: the board ends and takes its link away
                        process.send_signal(signal.SIGTERM)
                        process.wait()
                lines = done
                if station.poll() is not None and len(lines) < boards:
                    sys.exit("the station ended early: " + station.stderr.read().decode())
                if time.monotonic() > deadline:
                    sys.exit("the boards did not all end in time")
                time.sleep(0.005)
            station.wait(timeout=30)
        finally:
            for process in present.values():
                process.kill()
                process.wait()
            if station.poll() is None:
                station.kill()
                station.wait()
    failed = [l for l in lines if l["status"] != 0]
    if failed or station.returncode != 0:
        sys.exit("%d board(s) not flashed (status %s), the first: %s" %
                 (len(failed), station.returncode, failed[:1]))
    seconds = [l["seconds"] for l in lines]
    tenth = max(1, boards // 10)
    first, last = statistics.median(seconds[:tenth]), statistics.median(seconds[-tenth:])
    print("%d boards on %d names, all flashed; from appearance to outcome, median of the first "
          "%d: %.3f s, of the last %d: %.3f s; last/first %.3f" %
          (boards, len({l["port"] for l in lines}), tenth, first, tenth, last, last / first))


if __name__ == "__main__":
    main()
