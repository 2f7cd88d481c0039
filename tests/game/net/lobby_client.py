#!/usr/bin/python3
"""A lobby client over pyenet, written from the lobby's wire layout.

usage: lobby_client.py PORT UNKNOWN_PORT HASH PASSWORD
       lobby_client.py idle PORT HASH COUNT SECONDS
       lobby_client.py walk PORT HASH

HASH is the server's data hash, 32 hexadecimal digits. The server on PORT
serves a match with room for two clients (its own user is one) and asks
for PASSWORD; the one on UNKNOWN_PORT serves a session without a match.

Lobby messages: byte 3, u16 kind, body; numbers little-endian, strings a
u16 length and the bytes. Join (2): protocol name, u16 version, engine
version, 16 hash bytes, player name, password. Granted (4): u16 0, u16 0,
server name, 16-byte master GUID, u16 n, n GUIDs, u32 starting match, u32
maximum clients. Refused (5): reason.

idle: COUNT peers join (as Idle1, Idle2, ...), "granted COUNT" is printed
once all are admitted, and they stay connected and silent, answering only
the link's own pings, for SECONDS.

walk: a peer joins as Walker and walks its session status from 100 to
1000, reporting each status and checking what the server answers. Session
messages: byte 0, u16 kind, body; integers squeezed (up to 253 one byte,
else 254 and a u16, else 255 and a u32), strings a squeezed length and the
bytes. StatusReport (23): sq status. Roster (1): sq n, n x (sq id, str
name, sq slot + 1, u8 server's own user), sq own id. Preload (14):
entries of u8 1, sq id, str name, sq time, u8 flags, u32 n, n bytes; then
u8 0. LoadAuthorized (16): no body. It prints "roster ..." (each entry as
"id name slot user", then "own ID"), "preload N" (entries) at 101 and 103,
"authorized" at 102 and "sequenced".

Prints one line per case: "CASE refused REASON", "CASE granted SERVER n
MAX" or "CASE silent-dropped SECONDS", and "CASE disconnected" once the
server ended a refused connection. Every wait is bounded; a failure exits 1.
"""
import struct
import sys
import time

import enet


def fail(why):
    print("fail:", why, flush=True)
    sys.exit(1)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return struct.pack("<H", len(b)) + b


def join(protocol="QRVTK-NET", version=1, engine="0.0.0", digest=None, name="Guest", password=""):
    return (b"\x03" + struct.pack("<H", 2) + text(protocol) + struct.pack("<H", version) + text(engine) + digest +
            text(name) + text(password))


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            fail("short message %r" % self.data)
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def text(self):
        return self.take(self.u16()).decode("utf-8", "replace")


class Connection:
    def __init__(self, port, bind=None):
        self.host = enet.Host(enet.Address(bind, 0) if bind else None, 1, 2, 0, 0)
        self.peer = self.host.connect(enet.Address(b"127.0.0.1", port), 2)
        self.messages, self.connected, self.disconnected = [], False, False
        if not self.pump(lambda: self.connected, 5):
            fail("no connection to %d" % port)

    def pump(self, done, seconds, wait_ms=5):
        end = time.monotonic() + seconds
        while not done():
            if time.monotonic() > end:
                return False
            event = self.host.service(wait_ms)
            while event is not None and event.type != enet.EVENT_TYPE_NONE:
                if event.type == enet.EVENT_TYPE_CONNECT:
                    self.connected = True
                elif event.type == enet.EVENT_TYPE_DISCONNECT:
                    self.disconnected = True
                elif event.type == enet.EVENT_TYPE_RECEIVE:
                    self.messages.append(bytes(event.packet.data))
                event = self.host.check_events()
        return True

    def send(self, data):
        self.peer.send(0, enet.Packet(data, enet.PACKET_FLAG_RELIABLE))

    def answer(self):
        if not self.pump(lambda: self.messages, 5):
            fail("no lobby answer")
        return self.messages.pop(0)

    def close(self):
        if not self.disconnected:
            self.peer.disconnect()
            self.pump(lambda: self.disconnected, 2)


def ask(case, port, message):
    c = Connection(port)
    c.send(message)
    data = c.answer()
    r = Reader(data)
    if r.take(1) != b"\x03":
        fail("%s: not a lobby message" % case)
    kind = r.u16()
    if kind == 5:
        print(case, "refused", r.text(), flush=True)
        if c.pump(lambda: c.disconnected, 5):
            print(case, "disconnected", flush=True)
        return c
    if kind != 4:
        fail("%s: kind %d" % (case, kind))
    r.u16(), r.u16()
    server = r.text()
    r.take(16)
    n = r.u16()
    r.take(16 * n)
    r.u32()
    print(case, "granted", server or "-", n, r.u32(), flush=True)
    return c


def idle(port, digest, count, seconds):
    peers = [Connection(port) for _ in range(count)]
    for i, c in enumerate(peers):
        c.send(join(digest=digest, name="Idle%d" % (i + 1)))
    for c in peers:
        if Reader(c.answer()).take(3) != b"\x03\x04\x00":
            fail("an idle peer was refused")
    print("granted", count, flush=True)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for c in peers:
            c.pump(lambda: False, 0.002)
            c.messages.clear()


def squeezed(v):
    if v <= 253:
        return bytes([v])
    if v <= 0xFFFE:
        return b"\xfe" + struct.pack("<H", v)
    return b"\xff" + struct.pack("<I", v)


class SessionReader(Reader):
    def squeezed(self):
        first = self.take(1)[0]
        if first == 254:
            return self.u16()
        if first == 255:
            return self.u32()
        return first

    def text(self):
        return self.take(self.squeezed()).decode("utf-8", "replace")


def session_message(kind, body=b""):
    return b"\x00" + struct.pack("<H", kind) + body


def await_kind(c, kind, seconds=5):
    """The body of the next session message of that kind; others are passed over."""
    found = []

    def arrived():
        while c.messages and not found:
            m = c.messages.pop(0)
            if len(m) >= 3 and m[0] == 0 and struct.unpack("<H", m[1:3])[0] == kind:
                found.append(m[3:])
        return bool(found)

    if not c.pump(arrived, seconds):
        fail("no message of kind %d" % kind)
    return found[0]


def walk(port, digest):
    c = Connection(port)
    c.send(join(digest=digest, name="Walker"))
    if Reader(c.answer()).take(3) != b"\x03\x04\x00":
        fail("the walker was refused")
    print("granted", flush=True)
    report = lambda status: c.send(session_message(23, squeezed(status)))
    report(100)
    r = SessionReader(await_kind(c, 1))
    entries = []
    for _ in range(r.squeezed()):
        entries.append("%d %s %d %d" % (r.squeezed(), r.text(), r.squeezed(), r.take(1)[0]))
    print("roster", ", ".join(entries) + "; own", r.squeezed(), flush=True)
    if r.at != len(r.data):
        fail("bytes after the roster")
    for status in (101, 102, 103):
        report(status)
        if status == 102:
            if await_kind(c, 16) != b"":
                fail("a load authorization with a body")
            print("authorized", flush=True)
            continue
        r = SessionReader(await_kind(c, 14))
        n = 0
        while r.take(1) == b"\x01":
            r.squeezed(), r.text(), r.squeezed(), r.take(1)
            r.take(r.u32())
            n += 1
        if r.at != len(r.data):
            fail("bytes after the preload's end")
        print("preload", n, flush=True)
    report(1000)
    # The server's report line comes from its next frames; stay a moment.
    c.pump(lambda: False, 0.5)
    print("sequenced", flush=True)
    c.close()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "walk":
        return walk(int(sys.argv[2]), bytes.fromhex(sys.argv[3]))
    if len(sys.argv) == 6 and sys.argv[1] == "idle":
        return idle(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    if len(sys.argv) != 5:
        fail(__doc__)
    port, unknown_port, digest, password = int(sys.argv[1]), int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4]
    other = b"\x01\x02\x03\x04" + digest[4:]
    ask("protocol", port, join(protocol="QRVTK-OLD", digest=digest)).close()
    ask("version", port, join(version=2, digest=digest)).close()
    ask("engine", port, join(engine="0.0.1", digest=digest)).close()
    ask("data", port, join(digest=other)).close()
    ask("unknown", unknown_port, join(digest=digest, password=password)).close()
    ask("password", port, join(digest=digest, password="not it")).close()
    full = join(digest=digest, name="Beta", password=password)
    ask("truncated", port, full[:-2]).close()
    kept = ask("admitted", port, join(digest=digest, name="Alpha", password=password))
    ask("full", port, full).close()
    kept.close()

    # A peer that never sends its join is dropped.
    start = time.monotonic()
    silent = Connection(port)
    if not silent.pump(lambda: silent.disconnected, 14):
        fail("a silent peer stayed")
    print("silent", "dropped", int(time.monotonic() - start + 0.5), flush=True)


if __name__ == "__main__":
    main()
