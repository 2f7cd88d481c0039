#!/usr/bin/python3
"""A host serves fifteen peers and a real client at once, who then leave and
come back.

usage: [NET_CROWD=FILLERS,SECONDS,REJOINS[,MOST]] net_crowd.py TARNEK SAMPLE_BUILD

Inside a network namespace of its own (made by net_pair.py's helper), a
headless server hosts "Sample Network Duel" on 127.0.0.1:27005 with room
for every peer ("Network\\Max Clients") and a slot for each (the sample
built with teams of FILLERS / 2 + 2). FILLERS pyenet peers (15) join
its lobby as Filler1, Filler2, ..., walk the status ladder to Sequenced
(1000) as a client does (a report, then the server's answer: Roster,
Preload, LoadAuthorized, Preload), acknowledge every States message, send
a States message of their own every 100 ms and a clock sample every
second; a headless client named Guest joins beside them with --choose
"RobotB Description". The crowd plays SECONDS (60) while the server's
memory is read from /proc. Then:

- Guest was sequenced and stayed so: its ladder reached "net: status
  Sequenced (1000)", every trace line after that is at 1000, and the
  server never saw Guest leave while it played;
- every filler was sequenced and none was dropped;
- the server's upload stayed near its byte budget (16000 B/s, which the
  server holds only by sending states less often: at most a quarter over
  it) and, when tshark is there, the wire carried at least half of what
  the server counted (ENet adds its headers; the capture covers the play).

The fillers then leave and join again REJOINS times (20), each time up to
Sequenced (a hosted match goes on after its result). After the first
round the server's resident memory grows by less than 32 MB and its
steps do not slow: the mean wall-clock gap between its trace lines in the
last rounds stays within 5 ms of the first round's. The server is ended by
its pid and its "net summary" lines must show its steps under 5 ms on
average, and for 99 % of them under MOST ms (20: a loaded machine
stretches a few; scripts/fuzz runs it on the release program, whose steps
on a quiet machine take about 1.3 ms, 2.5 ms for 99 % of them).

NET_CROWD=FILLERS,SECONDS,REJOINS[,MOST] plays another form (the CI's is
4,10,3, from net_vote.py, beside two other runs on the sanitized program:
there the steps may take 15 ms on average and 60 ms for 99 % of them).
Every wait is bounded; a failure prints what each process printed.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import enet

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "game", "net"))
import lan_client  # noqa: E402  (the server's information block)
import lobby_client  # noqa: E402  (the lobby connection and the session wire)
import net_pair  # noqa: E402  (the namespace, the waits and the ends)
import session_client  # noqa: E402  (acknowledging States)
from net_play import ladder_problems, read, start, trace  # noqa: E402

PORT = 27005
MASTER = "Sample Network Duel"
BUDGET = 16000  # the server's default outgoing bytes a second
# Each report of the ladder, and the message that lets the next one go.
WALK = [(100, 1), (101, 14), (102, 16), (103, 14), (1000, None)]


def server_hash(port):
    """The full data hash from the server's LAN answer, or None."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for serial in range(10):
            sock.sendto(b"TNKQ" + bytes([1]) + serial.to_bytes(4, "little"), ("127.0.0.1", port))
            for data, _ in lan_client.answers(sock, 0.5):
                if data[:4] == b"TNKR":
                    return bytes.fromhex(lan_client.decode_block(data[8:])["hash"])
    finally:
        sock.close()
    return None


class Filler:
    """A client of the lobby and the session that walks to Sequenced and
    then keeps up its side of the exchange; pumped in turn with others."""

    def __init__(self, name, digest, address, port):
        self.name, self.digest, self.address, self.port = name, digest, address, port
        self.c = None
        self.step = -1  # index into WALK once granted
        self.refused = None
        self.dropped = False
        self.announced = []
        self.next_states = self.next_clock = 0.0
        self.serial = 0

    def join(self):
        self.c = lobby_client.Connection(self.port, self.address)
        self.step, self.refused, self.dropped, self.announced = -1, None, False, []
        self.c.send(lobby_client.join(digest=self.digest, name=self.name))

    @property
    def sequenced(self):
        return self.step == len(WALK) - 1

    def report(self):
        self.c.send(lobby_client.session_message(23, lobby_client.squeezed(WALK[self.step][0])))

    def unsequenced(self, data):
        self.c.peer.send(1, enet.Packet(data, enet.PACKET_FLAG_UNSEQUENCED))

    def pump(self):
        self.c.pump(lambda: False, 0.001, 0)
        if self.c.disconnected and self.c.connected:
            self.dropped = True
        for m in self.c.messages:
            if m[:3] == b"\x03\x04\x00" and self.step < 0:
                self.step = 0
                self.report()
            elif m[:3] == b"\x03\x05\x00":
                self.refused = m[5:].decode("utf-8", "replace")
            elif m[:1] == b"\x00" and len(m) >= 3:
                self.session(int.from_bytes(m[1:3], "little"), m)
        self.c.messages.clear()
        now = time.monotonic()
        if self.sequenced and now >= self.next_states and self.announced:
            # A state for an object that is not the filler's: the server reads
            # it and takes nothing in, as it must.
            self.next_states = now + 0.1
            body = (lobby_client.squeezed(self.announced[0]) + lobby_client.squeezed(int(now * 50) & 0xFFFF) +
                    b"\x02" + (16).to_bytes(4, "little") + bytes(16))
            self.unsequenced(lobby_client.session_message(17, body + lobby_client.squeezed(0)))
        if self.step >= 0 and now >= self.next_clock:
            self.next_clock = now + 1.0
            self.serial = (self.serial + 1) & 0xFF
            self.unsequenced(b"\x02" + (int(now * 1000) & 0xFFFFFFFF).to_bytes(4, "little") +
                             bytes([self.serial]) + lobby_client.squeezed(WALK[max(self.step, 0)][0]))

    def session(self, kind, m):
        if self.step >= 0 and not self.sequenced and kind == WALK[self.step][1]:
            self.step += 1
            self.report()
        if kind == 17:
            acks = session_client.states_acks(m)
            if acks:
                self.unsequenced(acks)
        elif kind == 13:
            r = lobby_client.SessionReader(m[3:])
            try:
                for _ in range(r.squeezed()):
                    self.announced.append(r.squeezed())
                    r.text()
            except SystemExit:
                pass

    def leave(self):
        if self.c:
            self.c.close()
            self.c = None


def pump_all(fillers, done, seconds):
    """Pumps every filler in turn until done() or the time is up."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for f in fillers:
            f.pump()
        if done():
            return True
        time.sleep(0.002)
    return done()


def resident_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            m = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
        return int(m.group(1)) if m else None
    except OSError:
        return None


def walk_in(fillers, seconds):
    """Joins every filler and walks it to Sequenced; the problems."""
    for f in fillers:
        f.join()
    if pump_all(fillers, lambda: all(f.sequenced or f.refused for f in fillers), seconds):
        refused = ["%s: %s" % (f.name, f.refused) for f in fillers if f.refused]
        return ["refused: " + ", ".join(refused)] if refused else []
    return ["not sequenced in %d s: %s" % (seconds, ", ".join("%s at %s" % (f.name, WALK[f.step][0] if f.step >= 0
                                                                          else "the lobby")
                                                             for f in fillers if not f.sequenced))]


def gaps(lines, since, until):
    """The mean wall-clock gap (ms) between trace lines in the time span."""
    walls = [w for w, _, _, _ in lines if since <= w <= until]
    return (walls[-1] - walls[0]) / (len(walls) - 1) if len(walls) > 2 else None


def wall_ms():
    return int(time.time() * 1000)


def capture(work, port):
    """tshark on loopback for what the server sends, or None without it."""
    if not shutil.which("tshark"):
        return None
    path = os.path.join(work, "server.pcap")
    proc = subprocess.Popen(["tshark", "-q", "-i", "lo", "-f", "udp src port %d" % port, "-w", path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    return proc, path


def wire_bytes(path):
    """The UDP payload bytes of the capture, with its first and last time."""
    out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.time_epoch", "-e", "udp.length"],
                         capture_output=True, text=True, timeout=60).stdout.split("\n")
    rows = [line.split("\t") for line in out if "\t" in line]
    if len(rows) < 2:
        return 0, 0.0
    return sum(int(length) - 8 for _, length in rows), float(rows[-1][0]) - float(rows[0][0])


def crowd(tarnek, sample_build, fillers=15, seconds=60, rejoins=20, port=PORT, mean_ms=5.0, most_ms=20.0):
    """The scenario with that many fillers, seconds of play and rejoins; the
    problems found (a line of figures per step is printed as it goes)."""
    problems = []
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        # A slot for each peer and the server's own player: the server lets a
        # client load only once it has a slot.
        subprocess.run([sample_build, "--team-size", str(fillers // 2 + 2), net_pair.SAMPLE, data], check=True,
                       capture_output=True)
        files = {n: os.path.join(work, n)
                 for n in ("server.out", "server.err", "client.out", "client.err", "server.trace", "client.trace")}
        server = start(tarnek, data, ["20000", "--host", MASTER, "--port", str(port)],
                       {"TARNEK_NET_TRACE": files["server.trace"],
                        "TARNEK_SET": "Network\\Max Clients=%d" % (fillers + 2)},
                       files["server.out"], files["server.err"])
        client, tshark, crowd_ = None, None, []
        try:
            if not net_pair.wait_for(files["server.out"], r"^net: hosting on port %d, data " % port, 20):
                return ["the server did not host"]
            digest = server_hash(port)
            if not digest:
                return ["the server did not answer a LAN query"]
            tshark = capture(work, port)
            # Each from an address of its own: the server's link takes at most
            # four peers from one address.
            crowd_ = [Filler("Filler%d" % (i + 1), digest, b"127.0.0.%d" % (10 + i), port) for i in range(fillers)]
            client = start(tarnek, data, [str((seconds + 8) * 50), "--join", "127.0.0.1:%d" % port, "--port",
                                          str(port), "--choose", "RobotB Description"],
                           {"TARNEK_NET_TRACE": files["client.trace"], "TARNEK_SET": "Network\\Player Name=Guest"},
                           files["client.out"], files["client.err"])
            problems += walk_in(crowd_, 30)
            if not pump_all(crowd_, lambda: "net: status Sequenced (1000)\n" in read(files["client.out"]), 30):
                problems.append("Guest did not reach Sequenced")
            played = time.monotonic()
            first_kb = resident_kb(server.pid)
            pump_all(crowd_, lambda: time.monotonic() - played > seconds, seconds + 1)
            dropped = [f.name for f in crowd_ if f.dropped or not f.sequenced]
            if dropped:
                problems.append("fillers dropped while they played: %s" % ", ".join(dropped))
            print("played %d s with %d fillers, server resident %s -> %s kB" %
                  (seconds, fillers, first_kb, resident_kb(server.pid)), flush=True)
            played_out = read(files["server.out"])
            if tshark:
                tshark[0].send_signal(signal.SIGINT)
                tshark[0].wait(20)
            try:
                client.wait(30)
            except subprocess.TimeoutExpired:
                problems.append("Guest did not end its steps")
            for f in crowd_:
                f.leave()

            rounds = []
            for n in range(rejoins):
                since = wall_ms()
                found = walk_in(crowd_, 20)
                if found:
                    problems.append("round %d: %s" % (n + 1, "; ".join(found)))
                    break
                pump_all(crowd_, lambda: False, 0.3)
                for f in crowd_:
                    f.leave()
                rounds.append((since, wall_ms(), resident_kb(server.pid)))
            net_pair.end(server)
        finally:
            for f in crowd_:
                try:
                    f.leave()
                except SystemExit:
                    pass
            if tshark and tshark[0].poll() is None:
                tshark[0].kill()
                tshark[0].wait(5)
            if client:
                net_pair.end(client)
            net_pair.end(server)

        server_out, client_out = read(files["server.out"]), read(files["client.out"])
        problems += guest_problems(played_out, client_out, trace(files["client.trace"]))
        problems += summary_problems(server_out, tshark and wire_bytes(tshark[1]), mean_ms, most_ms)
        problems += round_problems(rounds, trace(files["server.trace"]))
        if problems:
            for name in ("server.out", "server.err", "client.out", "client.err"):
                problems.append("--- %s\n%s" % (name, read(files[name])[-3000:]))
    return problems


def guest_problems(server_out, client_out, client_lines):
    problems = ladder_problems(server_out, client_out)
    if "net: Guest left\n" in server_out:
        problems.append("Guest left while the crowd played")
    statuses = [status for _, _, status, _ in client_lines]
    if 1000 in statuses and any(s != 1000 for s in statuses[statuses.index(1000):]):
        problems.append("Guest fell from Sequenced: %s" % sorted(set(statuses[statuses.index(1000):])))
    return problems


def summary_problems(server_out, wire, mean_ms, most_ms):
    problems = []
    upload = re.search(r"^net summary: received .* (\d+) B/s,", server_out, re.M)
    steps = re.search(r"^net summary: steps (\d+), ([\d.]+) ms each, ([\d.]+) ms for 99 % of them, ([\d.]+) ms at "
                      r"most$", server_out, re.M)
    if not upload or not steps:
        return ["the server printed no net summary with its steps"]
    rate = int(upload.group(1))
    mean, most99, longest = float(steps.group(2)), float(steps.group(3)), float(steps.group(4))
    print("server: %s steps, %.2f ms each, %.2f ms for 99 %%, %.2f ms at most; upload %d B/s of %d" %
          (steps.group(1), mean, most99, longest, rate, BUDGET), flush=True)
    if mean >= mean_ms or most99 >= most_ms:
        problems.append("the server's steps took %.2f ms each, %.2f ms for 99 %% of them" % (mean, most99))
    # The budget is held through the states' repeats alone (what must go,
    # goes): a crowd may take the server somewhat past it, never far.
    if rate > BUDGET * 1.25:
        problems.append("the server sent %d B/s, far over its budget of %d" % (rate, BUDGET))
    if wire:
        wire_total, span = wire
        print("wire: %d bytes from the server in %.1f s" % (wire_total, span), flush=True)
        if span > 0 and wire_total / span < 0.5 * rate:
            problems.append("the wire carried %.0f B/s, less than the %d B/s the server counted" %
                            (wire_total / span, rate))
    return problems


def round_problems(rounds, server_lines):
    if len(rounds) < 2:
        return []
    problems = []
    first_kb, last_kb = rounds[0][2], rounds[-1][2]
    if first_kb and last_kb and last_kb - first_kb > 32 * 1024:
        problems.append("the server grew by %d kB over %d rounds" % (last_kb - first_kb, len(rounds)))
    first = gaps(server_lines, rounds[0][0], rounds[0][1])
    tail = len(rounds) // 4 or 1
    last = gaps(server_lines, rounds[-tail][0], rounds[-1][1])
    print("rounds: %d, server resident %s -> %s kB, step gap %.1f -> %.1f ms" %
          (len(rounds), first_kb, last_kb, first or -1, last or -1), flush=True)
    if first and last and last > first + 5:
        problems.append("the server's steps slowed from %.1f to %.1f ms apart" % (first, last))
    return problems


def main():
    form = os.environ.get("NET_CROWD", "15,60,20").split(",")
    fillers, seconds, rejoins = (int(v) for v in form[:3])
    most = float(form[3]) if len(form) > 3 else 20.0
    return net_pair.run(__file__, "net_crowd",
                        lambda tarnek, build: crowd(tarnek, build, fillers, seconds, rejoins, most_ms=most), __doc__,
                        limit=seconds + 40 * rejoins + 120)


if __name__ == "__main__":
    sys.exit(main())
