#!/usr/bin/python3
"""One end of a simulated serial line: a pseudo-terminal whose slave the program under test opens like a
USB adapter. Bytes the program writes come out on stdout; bytes on stdin go to the program. The first
line on stderr names the slave. This process keeps the slave open itself, so the program can close and
reopen the port as often as it likes without the line hanging up. Ends when stdin closes."""
import os
import select
import sys
import tty


def main() -> None:
    master, slave = os.openpty()
    # Raw both ways: no echo, no line editing, no CR/LF mapping, no XON/XOFF.
    tty.setraw(slave)
    sys.stderr.write(f"pty {os.ttyname(slave)}\n")
    sys.stderr.flush()
    stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()
    while True:
        ready, _, _ = select.select([master, stdin], [], [])
        if master in ready:
            data = os.read(master, 4096)
            if data:
                os.write(stdout, data)
        if stdin in ready:
            data = os.read(stdin, 4096)
            if not data:
                break
            os.write(master, data)


if __name__ == "__main__":
    main()
