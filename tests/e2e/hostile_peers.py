#!/usr/bin/python3
"""Hostile peers against a hosted match, over pyenet and raw UDP sockets.

net_pair.py runs the table inside its namespace while a real client plays
the hosted match; this module holds the cases and the checks between them.
Peers speak the lobby and session layouts of tests/game/net/lobby_client.py
(lobby: 3, u16 kind, u16-length strings; session: 0, u16 kind, squeezed
numbers; clock samples: 2, u32 time, u8 serial, squeezed status) and the
LAN query of lan_client.py ("TNKQ", u8 version, u32 sequence).

Each case is a row of CASES: a group, a name, what the server must answer
and the function that plays it, which returns what it saw and the problems
it found. After each group the caller checks that the server still serves
its sequenced client, printed no sanitizer report, grew by less than 64 MB
and printed no line a peer forged (every forged text begins "net: FORGED").

A round plays every case once; ROUNDS > 1 plays the random cases again with
new bytes (the long form, from scripts/fuzz). Every loop is bounded in count
and in time.
"""
import os
import random
import socket
import struct
import sys
import time

import enet

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "game", "net"))
import lan_client  # noqa: E402
from admin_clients import pump_all, session_bodies  # noqa: E402
from lobby_client import Connection, SessionReader, join, session_message, squeezed  # noqa: E402

FORGED = "\nnet: FORGED joined from 6.6.6.6:6"
LADDER = (100, 101, 102, 103, 1000)
GRANTED, REFUSED = b"\x03\x04\x00", b"\x03\x05\x00"
# Kinds a client never sends the server, then every kind it may, then past the last.
SESSION_KINDS = list(range(0, 32)) + [0x7FFF, 0xFFFF]


class Target:
    """The server under attack: its port, its full data hash, its output."""

    def __init__(self, port, rng, server_out):
        self.port, self.rng, self.server_out = port, rng, server_out
        self.digest = None
        self.names = self.sources = 0

    def source(self):
        """A source address of its own for each peer: ENet links at most four peers from one."""
        self.sources += 1
        return ("127.0.0.%d" % (150 + self.sources % 100)).encode()

    def output(self):
        with open(self.server_out, encoding="utf-8", errors="replace") as f:
            return f.read()

    def name(self, stem):
        self.names += 1
        return "%s%d" % (stem, self.names)


def udp(bind="127.0.0.1"):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((bind, 0))
    return sock


def datagrams(sock, seconds):
    """Every datagram that arrives within the time."""
    return [data for data, _ in lan_client.answers(sock, seconds)]


def server_hash(port):
    """The data hash from the server's LAN answer (its first 16 bytes after the name)."""
    sock = udp()
    try:
        for attempt in range(5):
            sock.sendto(b"TNKQ" + struct.pack("<BI", 1, attempt), ("127.0.0.1", port))
            for data in datagrams(sock, 1.0):
                if data[:4] == b"TNKR":
                    return bytes.fromhex(lan_client.decode_block(data[8:])["hash"])
    finally:
        sock.close()
    return None


def connect(t, bind=None):
    """A linked peer, or None when the link does not come up."""
    try:
        return Connection(t.port, bind or t.source())
    except SystemExit:
        return None


class Linking(Connection):
    """A peer whose link is asked for but not waited on: many come up at once."""

    def __init__(self, port, bind):
        self.host = enet.Host(enet.Address(bind, 0), 1, 2, 0, 0)
        self.peer = self.host.connect(enet.Address(b"127.0.0.1", port), 2)
        self.messages, self.connected, self.disconnected = [], False, False


def connect_all(t, count, seconds=5, binds=None):
    """count peers linking at once; the ones linked within the time (the rest are closed)."""
    conns = [Linking(t.port, b) for b in (binds or [t.source() for _ in range(count)])]
    pump_all(conns, lambda: all(c.connected for c in conns), seconds)
    for c in conns:
        if not c.connected:
            c.peer.reset()
    return [c for c in conns if c.connected]


def lobby_answers(conns, seconds=5):
    """Each peer's first lobby answer (three bytes, b"" for none) and whether it was then disconnected."""
    pump_all(conns, lambda: all(c.messages for c in conns), seconds)
    heads = [c.messages.pop(0)[:3] if c.messages else b"" for c in conns]
    refused = [c for c, h in zip(conns, heads) if h == REFUSED]
    pump_all(refused, lambda: all(c.disconnected for c in refused), seconds)
    return heads, [c.disconnected for c in conns]


def answer_of(c, seconds=5):
    """The next lobby answer's first three bytes, or b"" when none came."""
    if not c.pump(lambda: c.messages, seconds):
        return b""
    return c.messages.pop(0)[:3]


def joined(t, name, bind=None):
    """A peer the lobby admitted under name, or None."""
    c = connect(t, bind)
    if not c:
        return None
    c.send(join(digest=t.digest, name=name))
    if answer_of(c) != GRANTED:
        c.close()
        return None
    return c


def session_kinds(c):
    return [struct.unpack("<H", m[1:3])[0] for m in c.messages if len(m) >= 3 and m[0] == 0]


def report(c, status):
    c.send(session_message(23, squeezed(status)))


def remote_pages(c):
    """The RemoteUi pages (3: sq page, u8 kind, str, str, sq n, n GUIDs) received, taken off the queue."""
    pages = []
    for body in session_bodies(c, 3):
        r = SessionReader(body)
        try:
            handle, _, _, _ = r.squeezed(), r.take(1), r.text(), r.text()
            pages.append((handle, [r.take(16) for _ in range(r.squeezed())]))
        except SystemExit:
            pass
    return pages


def walk_to(c, status, answer_pages=True):
    """Reports the ladder up to status, waiting for each answer and choosing
    the first offer of each page; False when an answer never came. A peer
    without a slot is never authorized to load, yet may report its way on."""
    answers = {100: 1, 101: 14, 103: 14}
    for s in LADDER:
        if s > status:
            break
        c.messages.clear()
        report(c, s)
        want = answers.get(s)

        def arrived():
            for handle, offered in remote_pages(c) if answer_pages else []:
                c.send(session_message(4, squeezed(handle) + (offered[0] if offered else bytes(16)) + bytes(16)))
            return want in session_kinds(c)

        if want and not c.pump(arrived, 5):
            return False
    return True


def unreliable(c, data):
    c.peer.send(1, enet.Packet(data, enet.PACKET_FLAG_UNSEQUENCED))


def close_all(conns):
    for c in conns:
        if c:
            c.close()


def random_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def bodies(rng):
    """Random, truncated and oversized bodies: (what, bytes)."""
    return [("empty", b""), ("one byte", b"\xff"), ("random", random_bytes(rng, rng.randrange(1, 80))),
            ("huge squeezed", b"\xff\xff\xff\xff\x7f" * 4), ("oversized", random_bytes(rng, 8192))]


# ---- lobby ----

def lobby_garbage(t):
    c = connect(t)
    if not c:
        return "no link", ["no link"]
    rng = t.rng
    for i in range(150):
        c.send(random_bytes(rng, rng.randrange(0, 600)))
        unreliable(c, random_bytes(rng, rng.randrange(0, 600)))
    for kind in (0, 1, 3, 4, 5, 6, 0xFFFF):
        c.send(b"\x03" + struct.pack("<H", kind) + random_bytes(rng, 40))
    c.send(b"\x03" + struct.pack("<H", 2) + random_bytes(rng, 900_000))
    c.pump(lambda: False, 1.0)
    lobby = [m for m in c.messages if m[:1] == b"\x03"]
    c.close()
    granted = [m for m in lobby if m[:3] == GRANTED]
    if granted:
        return "granted", ["random bytes were granted"]
    return "%d lobby answers, none a grant" % len(lobby), []


def truncated_joins(t):
    whole = join(digest=t.digest, name=t.name("Cut"))
    cuts = [0, 1, 2, 3, 5, 14, 19, 35, len(whole) - 17, len(whole) - 2, len(whole) - 1]
    conns = connect_all(t, len(cuts))
    if len(conns) != len(cuts):
        close_all(conns)
        return "%d linked" % len(conns), ["%d of %d peers linked" % (len(conns), len(cuts))]
    for cut, c in zip(cuts, conns):
        c.send(whole[:cut])
    heads, dropped = lobby_answers(conns, 3)
    close_all(conns)
    problems = []
    for cut, head, gone in zip(cuts, heads, dropped):
        if cut < 3 and head:
            problems.append("a %d-byte lobby message was answered" % cut)
        elif cut >= 3 and (head != REFUSED or not gone):
            problems.append("cut %d: answer %r, %s" % (cut, head, "disconnected" if gone else "kept"))
    refused = sum(1 for h in heads if h == REFUSED)
    return "%d refused and disconnected, %d unanswered" % (refused, heads.count(b"")), problems


def long_names(t):
    problems, shown = [], []
    for what, name in (("64 KB", "N" * 65535), ("control bytes", "Evil" + FORGED + "\r\x1b[2J\x7f\x00"),
                       ("64 bytes of UTF-8 cut", "\u00e9" * 40)):
        c = connect(t)
        if not c:
            problems.append(what + ": no link")
            continue
        c.send(join(digest=t.digest, name=name))
        head = answer_of(c)
        shown.append("%s %s" % (what, {GRANTED: "granted", REFUSED: "refused"}.get(head, "unanswered")))
        if head != GRANTED:
            problems.append("%s: not granted" % what)
        c.close()
    return ", ".join(shown), problems


def forged_fields(t):
    """Remote strings the refusal line prints: the engine version, the hash, the password."""
    cases = [("engine", join(engine="0.0.0" + FORGED, digest=t.digest, name="Engine")),
             ("engine 64 KB", join(engine="9" * 65535, digest=t.digest, name="Engine")),
             ("protocol", join(protocol="QRVTK-NET" + FORGED, digest=t.digest, name="Protocol")),
             ("password", join(digest=bytes(16), name="Pass" + FORGED, password="x" + FORGED))]
    conns = connect_all(t, len(cases))
    if len(conns) != len(cases):
        close_all(conns)
        return "%d linked" % len(conns), ["%d of %d peers linked" % (len(conns), len(cases))]
    for (_, message), c in zip(cases, conns):
        c.send(message)
    heads, dropped = lobby_answers(conns)
    close_all(conns)
    problems = ["%s: answer %r" % (what, h) for (what, _), h in zip(cases, heads) if h != REFUSED]
    problems += ["%s: kept after the refusal" % what for (what, _), gone in zip(cases, dropped) if not gone]
    return "%d of %d refused and disconnected" % (sum(dropped), len(cases)), problems


def join_flood(t):
    """Joins from 50 sources at once: the host links as many as it has room
    for, admits up to its maximum, refuses the rest as full, and admits a
    join again once they are gone."""
    conns = connect_all(t, 50, 2, [("127.0.0.%d" % (2 + i)).encode() for i in range(50)])
    for c in conns:
        c.send(join(digest=t.digest, name=t.name("Flood")))
    heads, _ = lobby_answers(conns)
    close_all(conns)
    granted, refused, silent = heads.count(GRANTED), heads.count(REFUSED), heads.count(b"")
    problems = []
    if not conns or len(conns) > 15:
        problems.append("%d of 50 sources linked (room for 15 beside the guest)" % len(conns))
    if silent:
        problems.append("%d joins unanswered" % silent)
    if not granted:
        problems.append("no join of the flood was granted")
    after = joined(t, t.name("Flood"))
    if not after:
        problems.append("no join granted after the flood")
    close_all([after])
    return "%d linked, %d granted, %d refused, one granted after" % (len(conns), granted, refused), problems


# ---- the session ladder ----

def every_kind(c, rng):
    for kind in SESSION_KINDS:
        for _, body in bodies(rng):
            c.send(session_message(kind, body))
        c.send(b"\x00" + bytes([kind & 0xFF]))
    for first in (2, 14, 15, 1, 4, 0xFF):
        unreliable(c, bytes([first]) + random_bytes(rng, rng.randrange(0, 16)))


def kinds_at_every_status(t):
    """Every kind with every body at each status, the ladder still answered after each."""
    c = joined(t, t.name("Ladder"))
    if not c:
        return "not admitted", ["a ladder peer was not admitted"]
    problems, reached = [], []
    # Near the largest message the link takes.
    c.send(session_message(t.rng.choice((11, 17, 18, 23, 27)), random_bytes(t.rng, 900_000)))
    for status in (2,) + LADDER:
        if status != 2 and not walk_to(c, status):
            problems.append("the ladder stopped answering at %d" % status)
            break
        every_kind(c, t.rng)
        c.pump(lambda: False, 0.2)
        if c.disconnected:
            problems.append("disconnected at %d" % status)
            break
        reached.append(str(status))
    c.close()
    return "ladder answered at " + " ".join(reached), problems


def out_of_order(t):
    """Reports off the ladder are dropped: only the restart at 100 is taken."""
    name = t.name("Order")
    c = joined(t, name)
    if not c:
        return "not admitted", ["an out-of-order peer was not admitted"]
    for status in (1000, 103, 102, 101, 65535, 0x7FFFFFFF, 0xFFFFFFFF, 0, 2, 100, 103, 1000, 102):
        report(c, status)
    c.pump(lambda: False, 0.5)
    roster = 1 in session_kinds(c)
    c.close()
    lines = [line for line in t.output().splitlines() if line.startswith("net: %s reports " % name)]
    problems = [] if roster else ["no roster after the restart at 100"]
    if lines != ["net: %s reports Awaiting Client and Slot Update (100)" % name]:
        problems.append("reported: %r" % lines)
    return "%d reports of 13 taken, roster %s" % (len(lines), "sent" if roster else "missing"), problems


# ---- forged session contents (a peer sequenced like the real client) ----

def sequenced(t, stem):
    c = joined(t, t.name(stem))
    if c and not walk_to(c, 1000):
        c.close()
        return None
    return c


def states_body(rng, ids, payload):
    out = b""
    for i in ids:
        data = payload(rng)
        out += squeezed(i) + squeezed(rng.randrange(0, 1 << 20)) + bytes([rng.getrandbits(8)])
        out += struct.pack("<I", len(data)) + data
    return out + squeezed(0)


def kind3_elements(rng):
    """Elements of kind 3 (a raw handle) naming handles near and far."""
    out = b""
    for _ in range(rng.randrange(1, 12)):
        out += b"\x01\x05\x03" + struct.pack("<I", rng.choice((1, 2, 3, 0x100, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF)))
    return random_bytes(rng, rng.randrange(0, 24)) + out


def forged_states(t):
    c = sequenced(t, "States")
    if not c:
        return "not sequenced", ["a states peer was not sequenced"]
    rng = t.rng
    ids = list(range(1, 300))
    for payload in (lambda r: random_bytes(r, r.randrange(0, 96)), kind3_elements,
                    lambda r: b"\xff" * r.randrange(0, 64), lambda r: b""):
        for at in range(0, len(ids), 40):
            unreliable(c, session_message(17, states_body(rng, ids[at:at + 40], payload)))
            c.send(session_message(17, states_body(rng, ids[at:at + 40], payload)))
    # A count larger than the bytes that follow, and a list cut in its middle.
    c.send(session_message(17, squeezed(5) + squeezed(1) + b"\x00" + struct.pack("<I", 0xFFFFFFF0) + b"abc"))
    c.send(session_message(17, states_body(rng, [7, 8], kind3_elements)[:-5]))
    for kind in (18, 19, 20, 21, 22, 25):  # acks, resends, deletes, ID requests, unknown names, corrections
        for _ in range(20):
            c.send(session_message(kind, b"".join(squeezed(rng.choice(ids)) + squeezed(rng.getrandbits(16))
                                                  for _ in range(30)) + squeezed(0)))
    c.pump(lambda: False, 0.5)
    gone = c.disconnected
    acked = set()
    for body in session_bodies(c, 18):
        r = SessionReader(body)
        try:
            while True:
                i = r.squeezed()
                if i == 0:
                    break
                r.squeezed()
                acked.add(i)
        except SystemExit:
            pass
    c.close()
    # The server acknowledges only states of objects this peer controls: a slotless client controls none.
    problems = ["states of ids %s were taken in" % sorted(acked)[:10]] if acked else []
    return "%d ids x 4 payloads sent, %d acked; peer %s" % (len(ids), len(acked), "dropped" if gone else "kept"), \
        problems


def forged_pages(t):
    """Roster, UiComplete and RemoteActive from a peer that owns no page."""
    c = sequenced(t, "Pages")
    if not c:
        return "not sequenced", ["a pages peer was not sequenced"]
    rng = t.rng
    c.send(session_message(1, squeezed(2) + squeezed(1) + b"\x05Owned" + squeezed(1) + b"\x01" + squeezed(1) +
                           b"\x06Forged" + squeezed(2) + b"\x00" + squeezed(1)))
    for _ in range(40):
        guid = random_bytes(rng, 16)
        c.send(session_message(4, squeezed(rng.randrange(0, 8)) + guid))
        c.send(session_message(4, random_bytes(rng, rng.randrange(0, 40))))
        c.send(session_message(6, squeezed(rng.randrange(0, 8)) + guid))
        c.send(session_message(6, random_bytes(rng, rng.randrange(0, 40))))
    # Every page handle a small server has, with a choice the guest was offered and none.
    for handle in range(1, 2049):
        c.send(session_message(4, squeezed(handle) + random_bytes(rng, 16) + bytes(16)))
    c.pump(lambda: False, 0.5)
    c.close()
    return "2128 UiComplete, 80 RemoteActive, 1 Roster sent", []


def admin_logins(t):
    """A burst of logins: one answered in its second, never granted."""
    c = sequenced(t, "Admin")
    if not c:
        return "not sequenced", ["an admin peer was not sequenced"]
    for i in range(20):
        password = b"guess%d" % i
        c.send(session_message(27, squeezed(len(password)) + password))
    c.pump(lambda: False, 0.6)
    answers = [m for m in c.messages if m[:3] == session_message(28)]
    granted = sum(1 for m in answers if b"Admin Granted" in m)
    c.close()
    problems = []
    if len(answers) != 1:
        problems.append("%d answers to a burst of 20 logins (one a second)" % len(answers))
    if granted:
        problems.append("a guess was granted")
    return "%d answer to 20 logins" % len(answers), problems


def admin_failures(t):
    """Wrong passwords a second apart: five refusals, then the link ends."""
    c = sequenced(t, "Admin")
    if not c:
        return "not sequenced", ["an admin peer was not sequenced"]
    refusals = 0
    for i in range(8):
        c.send(session_message(27, squeezed(5) + b"wrong"))
        c.pump(lambda: c.disconnected, 1.1)
        refusals = sum(1 for m in c.messages if m[:3] == session_message(28) and b"Invalid Password" in m)
        if c.disconnected:
            break
    gone = c.disconnected
    c.close()
    problems = [] if gone and refusals == 5 else ["%d refusals, %s" % (refusals, "dropped" if gone else "kept")]
    return "%d refusals, then %s" % (refusals, "dropped" if gone else "kept"), problems


def clock_flood(t):
    """10,000 clock samples in a second: at most ten answers in it."""
    c = sequenced(t, "Clock")
    if not c:
        return "not sequenced", ["a clock peer was not sequenced"]
    c.pump(lambda: False, 1.05)  # a second of its own
    c.messages.clear()
    start, sent = time.monotonic(), 0
    while sent < 10000 and time.monotonic() - start < 1.0:
        for _ in range(100):
            unreliable(c, b"\x02" + struct.pack("<I", sent) + bytes([sent & 0xFF]) + squeezed(1000))
            sent += 1
        c.host.flush()
        c.pump(lambda: False, 0.001)
    spent = time.monotonic() - start
    c.pump(lambda: False, 0.3)
    answers = sum(1 for m in c.messages if m[:1] == b"\x02")
    c.close()
    allowed = 10 * (int(spent + 0.3) + 2)
    problems = [] if answers <= allowed else ["%d answers to %d samples in %.1f s" % (answers, sent, spent)]
    return "%d samples in %.2f s, %d answers" % (sent, spent, answers), problems


# ---- LAN queries over raw UDP ----

def lan_flood(t):
    """10,000 queries from one source, 20 each from 50 more; at most ten answers a second a source."""
    server = ("127.0.0.1", t.port)
    one = udp()
    start = time.monotonic()
    for sequence in range(10000):
        one.sendto(b"TNKQ" + struct.pack("<BI", 1, sequence), server)
    spent = time.monotonic() - start
    answered = len([d for d in datagrams(one, 0.5) if d[:4] == b"TNKR"])
    one.close()
    others = [udp("127.0.0.%d" % (100 + i)) for i in range(50)]
    # Round by round, so that the server's socket buffer, not its limit, is never what drops them.
    for sequence in range(20):
        for sock in others:
            sock.sendto(b"TNKQ" + struct.pack("<BI", 1, sequence), server)
        time.sleep(0.02)
    counts = [len(datagrams(sock, 0.3 if i == 0 else 0.01)) for i, sock in enumerate(others)]
    for sock in others:
        sock.close()
    problems = []
    limit = 10 * (int(spent + 0.5) + 2)
    if not 1 <= answered <= limit:
        problems.append("one source: %d answers to 10000 queries in %.1f s" % (answered, spent))
    if max(counts) > 10 or sum(1 for n in counts if n) < 45:
        problems.append("50 sources: answers per source %d..%d, %d answered" %
                        (min(counts), max(counts), sum(1 for n in counts if n)))
    return "one source %d answers; 50 sources %d..%d each" % (answered, min(counts), max(counts)), problems


def lan_sizes(t):
    """Queries cut short, stretched to a full datagram, or of another kind."""
    server = ("127.0.0.1", t.port)
    sock = udp("127.0.0.60")
    problems, shown = [], []
    cases = [("4 bytes", b"TNKQ", 0), ("8 bytes", b"TNKQ\x01\x02\x03\x04", 0),
             ("4000 bytes", b"TNKQ" + struct.pack("<BI", 1, 9) + bytes(3991), 1),
             # Past the link's receive buffer: dropped or answered, never more than a block.
             ("65000 bytes", b"TNKQ" + struct.pack("<BI", 1, 9) + bytes(64991), None),
             ("answer kind", b"TNKR" + bytes(40), 0), ("version 255", b"TNKQ\xff" + bytes(4), None),
             ("random", random_bytes(t.rng, 300), 0)]
    for what, query, want in cases:
        sock.sendto(query, server)
        got = datagrams(sock, 0.4)
        sizes = [len(d) for d in got]
        shown.append("%s %s" % (what, sizes or "none"))
        if want is not None and len(got) != want:
            problems.append("%s: %d answers" % (what, len(got)))
        if any(n > 600 for n in sizes):
            problems.append("%s: an answer of %d bytes" % (what, max(sizes)))
    sock.close()
    return ", ".join(shown), problems


CASES = [
    # group, case, what the server must answer, play
    ("lobby", "random and oversized lobby bytes", "no grant; other kinds unanswered", lobby_garbage),
    ("lobby", "joins cut at 11 places", "refused and disconnected (under 3 bytes: nothing)", truncated_joins),
    ("lobby", "64 KB and control-byte names", "granted; the name cut to 64 bytes and escaped", long_names),
    ("lobby", "forged engine, protocol, password", "refused; the line escaped", forged_fields),
    ("flood", "joins from 50 sources", "granted up to the maximum, then refused as full", join_flood),
    ("ladder", "every kind at every status", "no answer but the ladder's own", kinds_at_every_status),
    ("ladder", "reports out of order", "only the restart at 100 reported", out_of_order),
    ("forged", "States naming other objects, kind-3 elements", "not applied; no ack for others'", forged_states),
    ("forged", "Roster, UiComplete, RemoteActive", "dropped: not this peer's page, no page completed",
     forged_pages),
    ("forged", "20 AdminLogins at once", "one refusal a second, never granted", admin_logins),
    ("clock", "10,000 clock samples a second", "at most 10 answers a second", clock_flood),
    ("lan", "TNKQ floods from 1 and 50 sources", "at most 10 answers a second a source", lan_flood),
    ("lan", "spoofed-size queries", "short ones unanswered, long ones answered small or dropped", lan_sizes),
]
# Slower cases, played in the long form only.
LONG_CASES = [
    ("forged", "wrong AdminLogins a second apart", "five refusals, then disconnected", admin_failures),
]


# ---- the checks after each group ----

SANITIZER = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer")
HOSTILE_STEMS = ("Cut", "Evil", "NNNN", "Engine", "Protocol", "Pass", "Flood", "Ladder", "Order", "States", "Pages",
                 "Admin", "Clock", "\u00e9")
# What a server may say about a hostile peer.
ALLOWED = (" joined from ", " left", " reports ", "net: refused ")


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def trace_since(path, wall_ms):
    """(wall, status, {slot: (x, y, z, ticks)}) of the trace's lines from wall_ms on."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split(" #")[0].split(" | ")
            head = parts[0].split()
            # The line being written when the file was read is left for the next look.
            if not line.endswith("\n") or len(head) < 4 or not head[3].isdigit() or int(head[3]) < wall_ms:
                continue
            robots = {}
            for p in parts[1:]:
                f = p.split()
                if len(f) >= 8 and f[0].isdigit() and f[-1].isdigit():
                    robots[int(f[0])] = (f[2], f[3], f[4], int(f[-1]))
            out.append((int(head[3]), int(head[2]), robots))
    return out


class Run:
    """The processes and files of the pair under attack."""

    def __init__(self, server, files, guest_slot):
        self.server, self.files, self.guest_slot = server, files, guest_slot
        self.base_kb = resident_kb(server.pid)

    def read(self, name):
        with open(self.files[name], encoding="utf-8", errors="replace") as f:
            return f.read()

    def served(self, since_ms, seconds):
        """Waits until the client's fighter moved or ticked on from since_ms, the
        client sequenced throughout and the server's frames going on; the problems."""
        end = time.monotonic() + seconds
        while True:
            client = trace_since(self.files["client.trace"], since_ms)
            server = trace_since(self.files["server.trace"], since_ms)
            fighter = [r[2][self.guest_slot] for r in client if self.guest_slot in r[2]]
            moved = len(fighter) >= 2 and fighter[0] != fighter[-1]
            if moved and len(server) >= 10 or time.monotonic() > end:
                break
            time.sleep(0.1)
        problems = []
        said = self.read("client.out") + self.read("client.err")
        problems += ["the client said %r" % w for w in (" interrupted\n", "Connection Lost") if w in said]
        if any(r[1] != 1000 for r in client):
            problems.append("the client left Sequenced")
        if not moved:
            problems.append("the client's fighter stood still (%d lines)" % len(fighter))
        if len(server) < 10:
            problems.append("the server traced %d frames" % len(server))
        return problems

    def checks(self, since_ms):
        problems = self.served(since_ms, 8)
        if self.server.poll() is not None:
            return problems + ["the server ended with %d" % self.server.returncode], 0
        grown = resident_kb(self.server.pid) - self.base_kb
        if grown > 64 * 1024:
            problems.append("the server grew by %d MB" % (grown // 1024))
        err = self.read("server.err")
        problems += ["sanitizer: " + line for line in err.splitlines() if any(s in line for s in SANITIZER)][:3]
        for line in (self.read("server.out") + err).splitlines():
            if line.startswith("net: FORGED"):
                problems.append("a forged line: %r" % line)
            elif line.startswith("net: ") and any(s in line for s in HOSTILE_STEMS) and \
                    not any(a in line for a in ALLOWED):
                problems.append("a hostile peer made the server say %r" % line[:200])
        return problems, grown


def play(port, run, rounds, seed, deadline):
    """Plays the table rounds times (the random cases again with new bytes
    after the first) and checks the pair after each group; prints a line per
    case and per group; returns the problems."""
    t = Target(port, random.Random(seed), run.files["server.out"])
    t.digest = server_hash(port)
    if not t.digest:
        return ["the server's LAN answer gave no data hash"]
    print("hostile table, seed %d, %d round(s)" % (seed, rounds), flush=True)
    problems = []
    for round_ in range(rounds):
        groups = []
        for group, case, answer, fn in CASES + (LONG_CASES if rounds > 1 else []):
            if not groups or groups[-1][0] != group:
                groups.append((group, []))
            groups[-1][1].append((case, answer, fn))
        for group, cases in groups:
            if time.monotonic() > deadline:
                # A loaded machine plays fewer groups in the match's time; the long form plays them all.
                print("  SKIP %-7s not played: the match's time is spent" % group, flush=True)
                continue
            since = int(time.time() * 1000)
            for case, answer, fn in cases:
                start = time.monotonic()
                try:
                    shown, found = fn(t)
                except SystemExit:
                    shown, found = "a helper failed", ["%s: a helper failed" % case]
                mark = "FAIL" if found else "ok"
                print("  %-4s %-7s %-46s must: %s; showed: %s (%.1f s)" %
                      (mark, group, case, answer, shown, time.monotonic() - start), flush=True)
                problems += ["%s: %s" % (case, p) for p in found]
            found, grown = run.checks(since)
            print("  %-4s %-7s after the group: client served, %+d MB resident%s" %
                  ("FAIL" if found else "ok", group, grown // 1024, "; " + "; ".join(found) if found else ""),
                  flush=True)
            problems += ["after %s: %s" % (group, p) for p in found]
    return problems
