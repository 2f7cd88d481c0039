#!/usr/bin/python3
"""One silent guest that joins a server as soon as it is up.

usage: idle_guest.py PORT HASH SECONDS

Sends a LAN query ("TNKQ", u8 1, u32 sequence) to 127.0.0.1:PORT every
20 ms until the server answers ("TNKR"), for at most SECONDS; then joins
it as lobby_client.py's idle peer Idle1 (HASH: the server's data hash, 32
hexadecimal digits) and stays connected and silent for SECONDS. Prints
"granted 1" once admitted; exits 1 when no server answered.
"""
import socket
import struct
import sys
import time

from lobby_client import idle


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    port, digest, seconds = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), float(sys.argv[3])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.02)
    end = time.monotonic() + seconds
    for sequence in range(1, 1 << 30):
        if time.monotonic() > end:
            print("fail: no server answered", flush=True)
            return 1
        sock.sendto(b"TNKQ" + struct.pack("<BI", 1, sequence), ("127.0.0.1", port))
        try:
            if sock.recv(4096)[:4] == b"TNKR":
                break
        except OSError:
            pass  # no answer yet (or the port refused while nothing listens)
    idle(port, digest, 1, seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
