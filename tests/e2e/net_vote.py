#!/usr/bin/python3
"""The server's own player votes its guest off a hosted match.

usage: net_vote.py TARNEK SAMPLE_BUILD

Inside a network namespace of its own (made by net_pair.py's helper), a
headless server hosts "Sample Network Duel" on 127.0.0.1:27003 with
TARNEK_NET_TEST "tab@50;vote@250:Guest:kick": the client browser opens at
frame 50 and at frame 250 (5 s of real time) the server's player votes to
remove Guest, a headless client that joined a second after the server
hosted. The server must print "net: Guest banned for 24 hours", the client
the notice "net: Banned From Server: You have been banned by a server
administrator." with the duration "1 Day". Both processes are ended by
their pid; every wait is bounded.

Beside it, in the same namespace and at the same time, the short forms of
two longer runs (their own scripts play the long ones, from scripts/fuzz):
net_crowd.py with 4 pyenet peers and a real client for 10 s and 3 rounds
of leaving and joining again (port 27005), and net_soak.py with 2 matches
of 12 s (port 27007).
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import net_pair  # noqa: E402  (the namespace, the waits and the ends)
from net_crowd import crowd  # noqa: E402
from net_play import read, start  # noqa: E402
from net_soak import soak  # noqa: E402

PORT = "27003"


def scenario(tarnek, sample_build):
    problems = []
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        subprocess.run([sample_build, net_pair.SAMPLE, data], check=True, capture_output=True)
        files = {n: os.path.join(work, n) for n in ("server.out", "server.err", "client.out", "client.err")}
        server = start(tarnek, data, ["750", "--host", "Sample Network Duel", "--port", PORT],
                       {"TARNEK_NET_TEST": "tab@50;vote@250:Guest:kick"}, files["server.out"], files["server.err"])
        client = None
        try:
            if not net_pair.wait_for(files["server.out"], r"^net: hosting on port %s, data " % PORT, 20):
                return ["the server did not host"]
            time.sleep(1)
            client = start(tarnek, data, ["1500", "--join", "127.0.0.1:" + PORT, "--port", PORT],
                           {"TARNEK_SET": "Network\\Player Name=Guest"}, files["client.out"], files["client.err"])
            if not net_pair.wait_for(files["server.out"], r"^net: Guest joined from 127\.0\.0\.1:\d+$", 10):
                problems.append("the server did not admit Guest")
            if not net_pair.wait_for(files["server.out"], r"^net: Guest banned for 24 hours$", 15):
                problems.append("the server did not ban Guest")
            if not net_pair.wait_for(files["client.err"], r"^net: Banned From Server: You have been banned by a "
                                     r"server administrator\.\\x0ADurration: 1 Day$", 10):
                problems.append("the client was not told of its ban")
        finally:
            if client:
                net_pair.end(client)
            net_pair.end(server)
        if problems:
            for name, path in sorted(files.items()):
                problems.append("--- %s\n%s" % (name, read(path)[-4000:]))
    return problems


def together(tarnek, sample_build):
    """The vote, the short crowd and the short soak at once; their problems."""
    runs = {"vote": lambda: scenario(tarnek, sample_build),
            # Three runs at once on a loaded machine: the steps' pace is the long form's to hold.
            "crowd": lambda: crowd(tarnek, sample_build, fillers=4, seconds=10, rejoins=3, mean_ms=15.0, most_ms=60.0),
            "soak": lambda: soak(tarnek, sample_build, matches=2, seconds=12)}
    found = {}

    def play(name):
        try:
            found[name] = runs[name]()
        except (Exception, SystemExit) as e:  # a helper's fail() ends only its own run
            found[name] = ["%s: %r" % (name, e)]

    threads = [threading.Thread(target=play, args=(name,)) for name in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join(80)
    problems = []
    for name in runs:
        problems += ["%s: %s" % (name, p) for p in found.get(name, ["did not end"])]
    return problems


def main():
    return net_pair.run(__file__, "net_vote", together, __doc__)


if __name__ == "__main__":
    sys.exit(main())
