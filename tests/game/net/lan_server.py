#!/usr/bin/python3
"""A server's LAN answers over plain UDP, for pictures of the join page.

usage: lan_server.py PORT NAME MATCH CLIENTS MAX_CLIENTS BEGUN SESSION_ID SECONDS

Binds 127.0.0.1:PORT, prints "listening" and for SECONDS answers every
query ("TNKQ", u8 version, u32 sequence) with "TNKR", the query's four
sequence bytes and the information block of a server without a password:
"QRVTK-NET", u16 protocol 1, str "0.0.0", 16 zero hash bytes, str NAME,
str MATCH, u8 CLIENTS, u8 MAX_CLIENTS, u8 flags (2 when BEGUN is 1), u16
PORT, u32 SESSION_ID; numbers little-endian, str a u16 length and the
bytes. Anything shorter than a query goes unanswered.
"""
import socket
import struct
import sys
import time


def text(s):
    b = s.encode("latin-1")
    return struct.pack("<H", len(b)) + b


def main():
    if len(sys.argv) != 9:
        print(__doc__, file=sys.stderr)
        return 2
    port, name, match = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    clients, max_clients, begun = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    session_id, seconds = int(sys.argv[7]), float(sys.argv[8])
    block = (b"QRVTK-NET" + struct.pack("<H", 1) + text("0.0.0") + bytes(16) + text(name) + text(match) +
             bytes([clients, max_clients, 2 if begun else 0]) + struct.pack("<HI", port, session_id))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    print("listening", flush=True)
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return 0
        sock.settimeout(left)
        try:
            query, sender = sock.recvfrom(4096)
        except socket.timeout:
            return 0
        if len(query) >= 9 and query[:4] == b"TNKQ":
            sock.sendto(b"TNKR" + query[5:9] + block, sender)


if __name__ == "__main__":
    sys.exit(main())
