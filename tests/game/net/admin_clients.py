#!/usr/bin/python3
"""Three lobby clients over pyenet, each from an address of its own, that
vote one another off and log in as administrator; written from the lobby
and session wire layouts (see lobby_client.py for both).

usage: admin_clients.py PORT HASH PASSWORD

Alpha (127.0.0.2), Beta (127.0.0.3) and Gamma (127.0.0.4) join the server
on 127.0.0.1:PORT, report status 100 and read rosters until all of them
are numbered. Alpha and Beta then send ClientData (11: str name, sq ping,
sq n, n x (sq vote + 1, sq client id)) with a remove vote on Gamma: Beta's
is -1 (0 on the wire), Alpha's -2^31 (0x80000001 on the wire). Gamma
prints the Ban (26: str reason, u32 hours) it gets and its disconnection,
then joins again from its address; a fourth client from Alpha's address
joins after that. Beta logs in (AdminLogin 27: str password) with a wrong
and then the right password, Alpha with six wrong ones a second apart;
each UserMessage (28: str title, str text) is printed by its title, and
Alpha's disconnection after the last.

Every wait is bounded; a failure exits 1.
"""
import struct
import sys
import time

from lobby_client import Connection, Reader, SessionReader, fail, join, session_message, squeezed


def text(s):
    b = s.encode()
    return squeezed(len(b)) + b


def pump_all(conns, done, seconds):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        for c in conns:
            c.pump(lambda: False, 0.002)
    return True


def session_bodies(c, kind):
    """The bodies of the session messages of that kind received so far, taken off the queue."""
    found, kept = [], []
    for m in c.messages:
        if len(m) >= 3 and m[0] == 0 and struct.unpack("<H", m[1:3])[0] == kind:
            found.append(m[3:])
        else:
            kept.append(m)
    c.messages[:] = kept
    return found


def joined(port, digest, name, bind):
    c = Connection(port, bind)
    c.send(join(digest=digest, name=name))
    r = Reader(c.answer())
    if r.take(1) != b"\x03":
        fail("%s: not a lobby answer" % name)
    kind = r.u16()
    return c, kind, (r.text() if kind == 5 else "")


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    port, digest, password = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), sys.argv[3]
    names = {"Alpha": b"127.0.0.2", "Beta": b"127.0.0.3", "Gamma": b"127.0.0.4"}
    conns = {}
    for name, bind in names.items():
        c, kind, _ = joined(port, digest, name, bind)
        if kind != 4:
            fail("%s was refused" % name)
        conns[name] = c
    print("granted", len(conns), flush=True)
    for c in conns.values():
        c.send(session_message(23, squeezed(100)))

    ids = {}

    def numbered():
        for c in conns.values():
            for body in session_bodies(c, 1):
                r = SessionReader(body)
                for _ in range(r.squeezed()):
                    client, name = r.squeezed(), r.text()
                    r.squeezed(), r.take(1)
                    ids[name] = client
        return all(n in ids for n in names)

    if not pump_all(conns.values(), numbered, 5):
        fail("not every client was numbered: %r" % ids)
    print("numbered", flush=True)

    alpha, beta, gamma = conns["Alpha"], conns["Beta"], conns["Gamma"]
    votes = {"Alpha": 0x80000001, "Beta": 0}
    bans = []
    last = [0.0]

    def banned():
        if time.monotonic() - last[0] > 0.3:
            last[0] = time.monotonic()
            for name, raw in votes.items():
                conns[name].send(session_message(11, text(name) + squeezed(1) + squeezed(1) + squeezed(raw) +
                                                 squeezed(ids["Gamma"])))
        bans.extend(session_bodies(gamma, 26))
        return bans and gamma.disconnected

    if not pump_all(conns.values(), banned, 8):
        fail("Gamma was not banned and disconnected")
    r = SessionReader(bans[0])
    print("ban", r.text(), r.u32(), flush=True)
    print("gamma disconnected", flush=True)

    again, kind, reason = joined(port, digest, "Gamma", names["Gamma"])
    print("rejoin", "refused " + reason if kind == 5 else "granted", flush=True)
    again.close()
    other, kind, _ = joined(port, digest, "Delta", names["Alpha"])
    print("other", "granted" if kind == 4 else "refused", flush=True)
    other.close()

    live = [alpha, beta]

    def login(c, word):
        c.send(session_message(27, text(word)))
        answers = []

        def answered():
            for body in session_bodies(c, 28):
                answers.append(SessionReader(body).text())
            return answers or c.disconnected

        if not pump_all(live, answered, 5):
            fail("no answer to a login")
        # Logins are read once a second.
        pump_all(live, lambda: False, 1.1)
        return answers[0] if answers else "disconnected"

    print("beta", login(beta, password + "x"), flush=True)
    print("beta", login(beta, password), flush=True)
    for _ in range(6):
        print("alpha", login(alpha, "wrong"), flush=True)
    beta.close()


if __name__ == "__main__":
    main()
