#!/usr/bin/python3
"""A LAN discovery client over plain UDP, for the discovery tests.

usage: lan_client.py PORT NAME MATCH CLIENTS MAX_CLIENTS PASSWORD BEGUN SESSION_ID HASH

Queries the server on 127.0.0.1:PORT and checks its answers against the wire
layouts:

  query   "TNKQ", u8 version, u32 sequence (little-endian), maybe more bytes
  answer  "TNKR", the query's four sequence bytes, the information block
  block   "QRVTK-NET", u16 protocol version, str engine version, 16 hash
          bytes, str server name, str match, u8 clients, u8 maximum clients,
          u8 flags (1 password, 2 begun), u16 port, u32 session id; str is a
          u16 length and the bytes

Queries of version 1, of version 2 and with bytes after the sequence are
answered from the game port with their sequence; an 8-byte "TNKQ" gets no
answer; a burst from one source gets at most ten answers a second. Prints
one "ok" line per check and exits 0, or prints "fail: ..." and exits 1.
"""
import socket
import struct
import sys
import time


def fail(why):
    print("fail:", why, flush=True)
    sys.exit(1)


def decode_block(b):
    at = 0

    def take(n):
        nonlocal at
        if at + n > len(b):
            fail("block too short at %d of %d" % (at, len(b)))
        v = b[at:at + n]
        at += n
        return v

    def string():
        (n,) = struct.unpack("<H", take(2))
        return take(n).decode("latin-1")

    if take(9) != b"QRVTK-NET":
        fail("not a server information block")
    info = {}
    (info["protocol"],) = struct.unpack("<H", take(2))
    info["engine"] = string()
    info["hash"] = take(16).hex()
    info["name"] = string()
    info["match"] = string()
    info["clients"], info["max_clients"], flags = take(3)
    info["password"] = flags & 1
    info["begun"] = (flags >> 1) & 1
    (info["port"],) = struct.unpack("<H", take(2))
    (info["session_id"],) = struct.unpack("<I", take(4))
    if at != len(b):
        fail("%d bytes after the block" % (len(b) - at))
    return info


def answers(sock, seconds):
    """Every datagram that arrives within the time, with its sender."""
    got = []
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return got
        sock.settimeout(left)
        try:
            got.append(sock.recvfrom(4096))
        except socket.timeout:
            return got


def main():
    if len(sys.argv) != 10:
        fail(__doc__)
    port = int(sys.argv[1])
    want = {
        "protocol": 1, "engine": "0.0.0", "name": sys.argv[2], "match": sys.argv[3],
        "clients": int(sys.argv[4]), "max_clients": int(sys.argv[5]), "password": int(sys.argv[6]),
        "begun": int(sys.argv[7]), "port": port, "session_id": int(sys.argv[8]), "hash": sys.argv[9],
    }
    server = ("127.0.0.1", port)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))

    queries = [
        ("version 1", b"TNKQ" + struct.pack("<BI", 1, 0x04030201)),
        ("version 2", b"TNKQ" + struct.pack("<BI", 2, 0xDEADBEEF)),
        ("trailing bytes", b"TNKQ" + struct.pack("<BI", 1, 7) + b"and more"),
    ]
    for what, query in queries:
        sock.sendto(query, server)
        got = answers(sock, 0.5)
        if len(got) != 1:
            fail("%s: %d answers" % (what, len(got)))
        data, sender = got[0]
        if sender != server:
            fail("%s: answered from %s, not the game port" % (what, sender))
        if data[:4] != b"TNKR" or data[4:8] != query[5:9]:
            fail("%s: answer head %r" % (what, data[:8]))
        info = decode_block(data[8:])
        if info != want:
            fail("%s: %r, not %r" % (what, info, want))
        print("ok", what, flush=True)

    sock.sendto(b"TNKQ" + struct.pack("<BHB", 1, 5, 0), server)  # 8 bytes
    if answers(sock, 0.5):
        fail("an 8-byte query was answered")
    print("ok 8 bytes", flush=True)

    time.sleep(1.1)  # a second of its own for the burst
    for sequence in range(100, 115):
        sock.sendto(b"TNKQ" + struct.pack("<BI", 1, sequence), server)
    got = answers(sock, 0.5)
    if len(got) != 10:
        fail("a burst of 15 got %d answers" % len(got))
    print("ok burst", flush=True)


if __name__ == "__main__":
    main()
