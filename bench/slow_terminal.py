#!/usr/bin/env python3
"""Runs a program on a terminal that takes its output at a given rate.

    slow_terminal.py [--rate BYTES_PER_SECOND] [--size COLUMNSxROWS] -- PROGRAM [ARG...]

The program gets a new pseudo-terminal as its controlling terminal (standard
input, output and error), in its own session, as a serial console or a slow
remote session would give it. This side reads the terminal's output at most
RATE bytes a second, a few bytes every 10 ms (0: as fast as it comes), and
answers the question where the cursor is (ESC [ 6 n) with row 1, column 1.
Prints the seconds from the program's start to its end; what the terminal
has not taken by then is read afterwards, untimed. Exits with the program's
status.
"""

import argparse
import fcntl
import os
import select
import struct
import sys
import termios
import threading
import time

TICK = 0.01
QUESTION = b"\x1b[6n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=int, default=1920)
    parser.add_argument("--size", default="80x25")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    columns, rows = (int(n) for n in args.size.split("x"))

    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    start = time.monotonic()
    child = os.fork()
    if child == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execvp(command[0], command)
    os.close(slave)

    ended = {}

    def wait_for_end():
        _, wait_status = os.waitpid(child, 0)
        ended["seconds"] = time.monotonic() - start
        ended["status"] = os.waitstatus_to_exitcode(wait_status)

    waiter = threading.Thread(target=wait_for_end)
    waiter.start()
    per_tick = max(1, int(args.rate * TICK)) if args.rate > 0 else 65536
    seen = b""
    while True:
        slow = args.rate > 0 and "status" not in ended
        ready, _, _ = select.select([master], [], [], TICK)
        if not ready:
            if "status" in ended:
                break
            continue
        try:
            data = os.read(master, per_tick if slow else 65536)
        except OSError:  # the terminal is gone: every process closed it
            break
        if not data:
            break
        seen = (seen + data)[-8:]
        if QUESTION in seen:
            os.write(master, b"\x1b[1;1R")
            seen = b""
        if slow:
            time.sleep(TICK)
    waiter.join()
    elapsed = ended["seconds"]
    status = ended["status"]
    print(f"{elapsed:.3f}")
    sys.exit(status)


if __name__ == "__main__":
    main()
