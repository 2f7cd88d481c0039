#!/usr/bin/python3
"""A session peer over pyenet, written from the session's wire layout.

usage: session_client.py clock PORT HASH
       session_client.py states PORT OWN_ID
       session_client.py fill PORT COUNT SECONDS

Packets: byte 0 then a u16 message kind and its body (a session message),
or byte 2 (a clock sample), 14 and 15 (probe answer, probe). Numbers are
little-endian; a squeezed number is one byte up to 253, else 254 and a u16
or 255 and a u32; a string is a squeezed length and the bytes.

Clock sample (client to server, channel 1): 2, u32 client time, u8 serial,
squeezed session status. Answer: 2, u32 client time echoed, u32 server
scene ms, u8 serial echoed.

clock: joins the lobby on PORT as "Clock" (HASH: the server's data hash,
32 hexadecimal digits), then sends a 1-byte sample, a full sample, and a
flood of 40 samples; prints "short TIME SERIAL", "full TIME SERIAL" and
"flood N" with the answers counted in the 1.5 s after the flood.

states: connects to PORT as a session peer of a server that needs no
lobby. Reads for 3 s: Announce (13: squeezed n, n times squeezed id and
string name), States (17: repeated squeezed id, squeezed time, u8 flags,
u32 byte count, the bytes; squeezed 0 ends) and Acks (18: repeated
squeezed id and squeezed time; squeezed 0 ends). Acknowledges every state
it gets at once. Sends States for OWN_ID at time 777 and times how long
its acknowledgement takes. Prints "announced N", "states N in M messages",
"largest B" (of messages with more than one state), "unknown ids K" and
"acked own within 1 s" (or "acked own late MS" / "own never acked").

fill: COUNT peers connect to PORT as session peers, print "connected
COUNT", acknowledge every state they get for SECONDS, and print "received
BYTES" (session bytes over all of them).

Every wait is bounded; a failure exits 1.
"""
import struct
import sys
import time

import enet


def fail(why):
    print("fail:", why, flush=True)
    sys.exit(1)


def squeezed(v):
    if v <= 253:
        return bytes([v])
    if v <= 65534:
        return b"\xfe" + struct.pack("<H", v)
    return b"\xff" + struct.pack("<I", v)


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at, self.ok = data, at, True

    def take(self, n):
        if not self.ok or self.at + n > len(self.data):
            self.ok = False
            return b""
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u8(self):
        b = self.take(1)
        return b[0] if b else 0

    def u32(self):
        b = self.take(4)
        return struct.unpack("<I", b)[0] if b else 0

    def sq(self):
        b = self.u8()
        if b == 254:
            t = self.take(2)
            return struct.unpack("<H", t)[0] if t else 0
        if b == 255:
            return self.u32()
        return b

    def text(self):
        return self.take(self.sq()).decode("utf-8", "replace")


class Peer:
    def __init__(self, port):
        self.host = enet.Host(None, 1, 2, 0, 0)
        self.peer = self.host.connect(enet.Address(b"127.0.0.1", port), 2)
        self.got, self.connected = [], False
        if not self.pump(lambda: self.connected, 5):
            fail("no connection to %d" % port)

    def pump(self, done, seconds):
        end = time.monotonic() + seconds
        while not done():
            if time.monotonic() > end:
                return False
            event = self.host.service(2)
            while event is not None and event.type != enet.EVENT_TYPE_NONE:
                if event.type == enet.EVENT_TYPE_CONNECT:
                    self.connected = True
                elif event.type == enet.EVENT_TYPE_RECEIVE:
                    self.got.append((event.channelID, bytes(event.packet.data), time.monotonic()))
                event = self.host.check_events()
        return True

    def send(self, channel, data):
        flag = enet.PACKET_FLAG_RELIABLE if channel == 0 else enet.PACKET_FLAG_UNSEQUENCED
        self.peer.send(channel, enet.Packet(data, flag))
        self.host.flush()


def lobby_text(s):
    b = s.encode()
    return struct.pack("<H", len(b)) + b


def clock(port, digest):
    p = Peer(port)
    p.send(0, b"\x03" + struct.pack("<H", 2) + lobby_text("QRVTK-NET") + struct.pack("<H", 1) + lobby_text("0.0.0") +
           digest + lobby_text("Clock") + lobby_text(""))
    if not p.pump(lambda: any(d[:3] == b"\x03\x04\x00" for _, d, _ in p.got), 5):
        fail("not granted")
    p.got.clear()

    def answers():
        return [d for _, d, _ in p.got if d[:1] == b"\x02"]

    p.send(1, b"\x02")
    if not p.pump(lambda: answers(), 3):
        fail("no answer to a 1-byte sample")
    a = Reader(answers()[0], 1)
    t, _, serial = a.u32(), a.u32(), a.u8()
    print("short", t, serial, "%d bytes" % len(answers()[0]), flush=True)
    p.got.clear()

    # A new second for the answer limit. The link is serviced meanwhile: a
    # peer left unserviced looks slow to ENet, whose throttle then drops
    # unsequenced packets.
    p.pump(lambda: False, 1.1)
    p.got.clear()
    p.send(1, b"\x02" + struct.pack("<I", 123456) + bytes([77]) + squeezed(1000))
    if not p.pump(lambda: answers(), 3):
        fail("no answer to a sample")
    a = Reader(answers()[0], 1)
    t, _, serial = a.u32(), a.u32(), a.u8()
    print("full", t, serial, flush=True)
    p.got.clear()

    p.pump(lambda: False, 1.1)
    p.got.clear()
    for i in range(40):
        p.send(1, b"\x02" + struct.pack("<I", i) + bytes([i]) + squeezed(1000))
    p.pump(lambda: False, 0.5)
    print("flood", len(answers()), flush=True)


def states(port, own):
    p = Peer(port)
    announced, unknown, count, messages, largest = {}, 0, 0, 0, 0
    own_sent, own_acked = None, None
    end = time.monotonic() + 3
    while time.monotonic() < end:
        p.pump(lambda: p.got, 0.01)
        while p.got:
            channel, data, when = p.got.pop(0)
            if data[:1] != b"\x00" or len(data) < 3:
                continue
            r = Reader(data, 1)
            kind = r.u8() | r.u8() << 8
            if kind == 13:
                for _ in range(r.sq()):
                    i, name = r.sq(), r.text()
                    if r.ok:
                        announced[i] = name
            elif kind == 17:
                if channel != 1:
                    fail("States on channel %d" % channel)
                entries = []
                while True:
                    i = r.sq()
                    if i == 0:
                        break
                    t, _, n = r.sq(), r.u8(), r.u32()
                    r.take(n)
                    if not r.ok:
                        fail("a cut States message")
                    entries.append((i, t))
                if r.at != len(data):
                    fail("bytes after the States list")
                messages += 1
                count += len(entries)
                if len(entries) > 1:
                    largest = max(largest, len(data))
                unknown += sum(1 for i, _ in entries if i not in announced)
                acks = b"".join(squeezed(i) + squeezed(t) for i, t in entries)
                p.send(1, b"\x00" + struct.pack("<H", 18) + acks + squeezed(0))
            elif kind == 18:
                while True:
                    i = r.sq()
                    if i == 0 or not r.ok:
                        break
                    t = r.sq()
                    if i == own and t == 777 and own_acked is None:
                        own_acked = when
        if own_sent is None and time.monotonic() > end - 2:
            body = squeezed(own) + squeezed(777) + bytes([0x02]) + struct.pack("<I", 4) + b"\x01\x02\x03\x04"
            p.send(1, b"\x00" + struct.pack("<H", 17) + body + squeezed(0))
            own_sent = time.monotonic()
    print("announced", len(announced), flush=True)
    print("states", count, "in", messages, "messages", flush=True)
    print("largest", largest, flush=True)
    print("unknown ids", unknown, flush=True)
    if own_acked is None:
        print("own never acked", flush=True)
    elif own_acked - own_sent <= 1.0:
        print("acked own within 1 s", flush=True)
    else:
        print("acked own late %d" % int((own_acked - own_sent) * 1000), flush=True)


def states_acks(data):
    """The Acks message for a States message (None for anything else)."""
    if data[:3] != b"\x00" + struct.pack("<H", 17):
        return None
    r, acks = Reader(data, 3), b""
    while True:
        i = r.sq()
        if i == 0 or not r.ok:
            break
        t, _, n = r.sq(), r.u8(), r.u32()
        r.take(n)
        acks += squeezed(i) + squeezed(t)
    return b"\x00" + struct.pack("<H", 18) + acks + squeezed(0)


def fill(port, count, seconds):
    peers = [Peer(port) for _ in range(count)]
    print("connected", count, flush=True)
    received = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for p in peers:
            p.pump(lambda: False, 0.001)
            for _, data, _ in p.got:
                received += len(data)
                acks = states_acks(data)
                if acks:
                    p.send(1, acks)
            p.got.clear()
    print("received", received, flush=True)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "fill":
        return fill(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    if len(sys.argv) == 4 and sys.argv[1] == "clock":
        return clock(int(sys.argv[2]), bytes.fromhex(sys.argv[3]))
    if len(sys.argv) == 4 and sys.argv[1] == "states":
        return states(int(sys.argv[2]), int(sys.argv[3]))
    fail(__doc__)


if __name__ == "__main__":
    main()
