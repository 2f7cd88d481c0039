#!/usr/bin/env python3
"""A hosted "Sample Network Duel" and its guest walk the join to play.

usage: net_sequenced.py TARNEK SAMPLE_BUILD

Inside a network namespace of its own (made by net_pair.py's helper), a
headless server hosts the sample's network master on 127.0.0.1:27002 and a
headless client named Guest joins it with --choose "RobotB Description".
The client must print its status ladder in order up to
"net: status Sequenced (1000)", the server "net: Guest reports Sequenced
(1000)". The server's robot chooser for the guest appears on the client,
which answers it, and the answer completes the page on the server (the
match logs the guest's choice when the run ends). Both runs list the same robots in the same
slots. Both processes are ended by their pid; every wait is bounded.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import net_pair  # noqa: E402  (the namespace, the waits and the ends)

PORT = "27002"
LADDER = [
    "net: status Awaiting Client and Slot Update (100)",
    "net: status Awaiting Pre Load Sequencing (101)",
    "net: status Awaiting Load Authorization (102)",
    "net: status Loading (103)",
    "net: status Sequenced (1000)",
]


def start(tarnek, data, args, env, out, err):
    return subprocess.Popen([tarnek, data, "--headless"] + args, stdout=open(out, "w"), stderr=open(err, "w"),
                            env=dict(os.environ, **env))


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def slots(text):
    """The robot of each slot, as the run first placed it."""
    placed = {}
    for slot, robot in re.findall(r"^slot (\d+): (\S+)", text, re.M):
        placed.setdefault(int(slot), robot)
    return placed


def in_order(text, lines):
    """The first line of lines not found after the one before it, or None."""
    at = 0
    for line in lines:
        found = text.find(line + "\n", at)
        if found < 0:
            return line
        at = found
    return None


def scenario(tarnek, sample_build):
    problems = []
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        subprocess.run([sample_build, net_pair.SAMPLE, data], check=True, capture_output=True)
        files = {n: os.path.join(work, n) for n in ("server.out", "server.err", "client.out", "client.err")}
        server = start(tarnek, data, ["1500", "--host", "Sample Network Duel", "--port", PORT], {},
                       files["server.out"], files["server.err"])
        client = None
        try:
            if not net_pair.wait_for(files["server.out"], r"^net: hosting on port %s, data " % PORT, 20):
                return ["the server did not host"]
            client = start(tarnek, data, ["1500", "--join", "127.0.0.1:" + PORT, "--port", PORT, "--choose",
                                          "RobotB Description"], {"TARNEK_SET": "Network\\Player Name=Guest"},
                           files["client.out"], files["client.err"])
            if not net_pair.wait_for(files["client.out"], r"^net: status Sequenced \(1000\)$", 30):
                problems.append("the client did not reach Sequenced")
            if not net_pair.wait_for(files["server.out"], r"^net: Guest reports Sequenced \(1000\)$", 10):
                problems.append("the server did not see Guest sequenced")
            # A few frames more, so that both have placed every robot.
            net_pair.wait_for(files["client.out"], r"^slot 1: ", 5)
        finally:
            if client:
                net_pair.end(client)
            net_pair.end(server)
        server_out, client_out = read(files["server.out"]), read(files["client.out"])
        missing = in_order(client_out, LADDER)
        if missing:
            problems.append("the client's ladder misses %r" % missing)
        # The match's log comes at the end of the run.
        if "log: Sample Duel Session: the guest chose RobotB Description\n" not in server_out:
            problems.append("the guest's choice did not complete the server's page")
        if 'UI "Choose Your Robot": chose RobotB Description' not in client_out:
            problems.append("the chooser was not answered on the client")
        if not slots(server_out) or slots(server_out) != slots(client_out):
            problems.append("the slots differ: server %s, client %s" % (slots(server_out), slots(client_out)))
        if problems:
            for name, path in sorted(files.items()):
                problems.append("--- %s\n%s" % (name, read(path)[-4000:]))
    return problems


def main():
    return net_pair.run(__file__, "net_sequenced", scenario, __doc__)


if __name__ == "__main__":
    sys.exit(main())
