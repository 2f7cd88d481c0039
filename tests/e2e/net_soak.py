#!/usr/bin/python3
"""A host plays match after match with a client and keeps no more of the
later ones than of the first.

usage: [NET_SOAK=MATCHES,SECONDS] net_soak.py TARNEK SAMPLE_BUILD

Inside a network namespace of its own (made by net_pair.py's helper), one
headless server hosts "Sample Network Duel" on 127.0.0.1:27007 for
MATCHES matches of SECONDS each (10 of 60: ten minutes): the test
drivers' "host@" step (TARNEK_NET_TEST) ends the match that runs and hosts
the next one. For each match a headless client named Guest joins with
--choose "RobotB Description", is sequenced and plays until the match
ends. The server prints its memory lines every second
(TARNEK_DEBUG_MEMORY=50): the script arena, the records its session keeps
for its peers' objects, the live objects and the live brains; its
resident memory is read from /proc once a match is played.

Each later match, read at its last memory line (the guest sequenced), may
hold no more live objects than the first match's most plus 8 (a blow's
sparks and puffs come and go), no more live brains than the first's plus
2, no more script memory in use than the first's most plus 16 KB and no more peer
records than the first's most; the resident memory after the last match
is within 48 MB of that after the first. The server is ended by its pid;
every wait is bounded, and the guest of each match is ended by its pid.

NET_SOAK plays a shorter form (the CI's is 2,12, from net_vote.py). GL
objects are not counted: the runs are headless.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import net_pair  # noqa: E402  (the namespace, the waits and the ends)
from net_crowd import resident_kb  # noqa: E402
from net_play import read, start  # noqa: E402

MASTER = "Sample Network Duel"
MEMORY = re.compile(r"^\[memory (\d+)\] script arena \d+ MB \((\d+) KB in use\), peer records (\d+), "
                    r"objects \d+ \(live (\d+), scene \d+\), brains \d+ \(live (\d+),", re.M)


def memory_lines(text):
    """(frame, script KB in use, peer records, live objects, live brains) per line."""
    return [tuple(int(v) for v in m.groups()) for m in MEMORY.finditer(text)]


def soak(tarnek, sample_build, matches=10, seconds=60, port=27007):
    """The scenario; the problems found (a line of figures per match is
    printed as it goes)."""
    problems = []
    frames = seconds * 50
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        subprocess.run([sample_build, net_pair.SAMPLE, data], check=True, capture_output=True)
        files = {n: os.path.join(work, n) for n in ("server.out", "server.err", "client.out", "client.err")}
        hosts = ";".join("host@%d:%s" % (k * frames, MASTER) for k in range(1, matches))
        # The sanitizer's quarantine would pass for growth.
        asan = (os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8").lstrip(":")
        server = start(tarnek, data, [str(matches * frames + 100), "--host", MASTER, "--port", str(port)],
                       {"TARNEK_NET_TEST": hosts, "TARNEK_DEBUG_MEMORY": "50", "ASAN_OPTIONS": asan},
                       files["server.out"], files["server.err"])
        client, resident = None, []
        try:
            for k in range(matches):
                # The k-th hosting: the match that the next guest joins.
                hosted = r"(?s)\A(?:.*?^net: hosting on port %d, data \w+$){%d}" % (port, k + 1)
                if not net_pair.wait_for(files["server.out"], hosted, 30):
                    problems.append("match %d was not hosted" % (k + 1))
                    break
                out, err = ("%s.%d" % (files[n], k + 1) for n in ("client.out", "client.err"))
                client = start(tarnek, data, [str(frames + 500), "--join", "127.0.0.1:%d" % port, "--port",
                                              str(port), "--choose", "RobotB Description"],
                               {"TARNEK_SET": "Network\\Player Name=Guest", "ASAN_OPTIONS": asan}, out, err)
                if not net_pair.wait_for(out, r"^net: status Sequenced \(1000\)$", 30):
                    problems.append("match %d: the guest was not sequenced" % (k + 1))
                    problems.append("--- guest\n%s\n%s" % (read(out)[-2000:], read(err)[-2000:]))
                # The match runs out at the next hosting (or the run's end).
                ended = r"(?s)\A(?:.*?^net: hosting on port %d, data \w+$){%d}" % (port, k + 2)
                net_pair.wait_for(files["server.out"], ended if k + 1 < matches else r"^net summary: steps",
                                  seconds + 30)
                resident.append(resident_kb(server.pid))
                net_pair.end(client)
                client = None
            try:
                server.wait(60)
            except subprocess.TimeoutExpired:
                problems.append("the server did not end its steps")
        finally:
            if client:
                net_pair.end(client)
            net_pair.end(server)
        problems += growth_problems(memory_lines(read(files["server.err"])), resident, frames, matches)
        if problems:
            for name in ("server.out", "server.err"):
                problems.append("--- %s\n%s" % (name, read(files[name])[-3000:]))
    return problems


def growth_problems(lines, resident, frames, matches):
    """The later matches against the first, by their memory lines."""
    per_match = [[line for line in lines if k * frames <= line[0] < (k + 1) * frames] for k in range(matches)]
    if any(not m for m in per_match) or len(per_match) < 2:
        return ["memory lines missing for a match: %s" % [len(m) for m in per_match]]
    problems = []
    first = per_match[0]
    most_live = max(line[3] for line in first)
    most_brains = max(line[4] for line in first)
    most_arena = max(line[1] for line in first)
    most_records = max(line[2] for line in first)
    for k, match in enumerate(per_match):
        _, arena, records, live, brains = match[-1]
        print("match %d: script memory %d KB, peer records %d, live objects %d, live brains %d, resident %s kB" %
              (k + 1, arena, records, live, brains, resident[k] if k < len(resident) else "?"), flush=True)
        if k == 0:
            continue
        if live > most_live + 8:
            problems.append("match %d holds %d live objects (the first at most %d)" % (k + 1, live, most_live))
        if brains > most_brains + 2:
            problems.append("match %d holds %d live brains (the first at most %d)" % (k + 1, brains, most_brains))
        if arena > most_arena + 16:
            problems.append("match %d: script memory %d KB in use (the first at most %d)" % (k + 1, arena, most_arena))
        if records > most_records:
            problems.append("match %d: %d peer records (the first at most %d)" % (k + 1, records, most_records))
    if len(resident) >= 2 and resident[0] and resident[-1] and resident[-1] - resident[0] > 48 * 1024:
        problems.append("the server grew by %d kB after its first match" % (resident[-1] - resident[0]))
    return problems


def main():
    matches, seconds = (int(v) for v in os.environ.get("NET_SOAK", "10,60").split(","))
    return net_pair.run(__file__, "net_soak", lambda tarnek, build: soak(tarnek, build, matches, seconds), __doc__,
                        limit=matches * (seconds + 40) + 120)


if __name__ == "__main__":
    sys.exit(main())
