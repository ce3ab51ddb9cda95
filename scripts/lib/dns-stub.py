#!/usr/bin/python3
"""A DNS server for test runs that answers every query with NXDOMAIN and writes each queried name to a
log, one per line, so a run can tell afterwards whether anything asked the system's resolver.

    dns-stub.py ADDRESS LOG READY_FILE

It creates READY_FILE once its UDP socket is bound and stops on SIGTERM. Standard library only.
"""
import signal
import socket
import sys


def question_name(packet: bytes) -> tuple[str, int]:
    """The first question's name and the offset just past its type and class."""
    labels, at = [], 12
    while at < len(packet):
        length = packet[at]
        at += 1
        if length == 0:
            break
        if length & 0xC0:  # a compression pointer has no place in a question
            raise ValueError("compressed question name")
        labels.append(packet[at:at + length].decode("ascii", "replace"))
        at += length
    if at + 4 > len(packet):
        raise ValueError("truncated question")
    return ".".join(labels) + ".", at + 4


def nxdomain(query: bytes, question_end: int) -> bytes:
    flags = int.from_bytes(query[2:4], "big")
    # QR set, opcode and RD kept, RA set, RCODE 3 (name error).
    answer_flags = 0x8000 | (flags & 0x7900) | 0x0080 | 3
    header = query[0:2] + answer_flags.to_bytes(2, "big") + (1).to_bytes(2, "big") + bytes(6)
    return header + query[12:question_end]


def main() -> None:
    address, log_path, ready_path = sys.argv[1:4]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(log_path, "a", buffering=1) as log:
        open(ready_path, "w").close()
        while True:
            packet, peer = sock.recvfrom(4096)
            if len(packet) < 12:
                continue
            try:
                name, end = question_name(packet)
            except ValueError:
                log.write("(malformed query)\n")
                continue
            log.write(name + "\n")
            sock.sendto(nxdomain(packet, end), peer)


if __name__ == "__main__":
    main()
