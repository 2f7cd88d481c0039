#!/usr/bin/env python3
"""Two processes play the sample's network match and see it alike.

usage: [NET_PLAY_DELAY=DELAY,VARIATION] net_play.py TARNEK SAMPLE_BUILD

Inside a network namespace of its own (made by net_pair.py's helper), a
headless server hosts "Sample Network Duel" on 127.0.0.1:27003 and a
headless client named Guest joins it with --choose "RobotB Description".
The match is played twice: without delay and with the computer driving
every robot (TARNEK_ALL_AI on both sides, so each machine's robot fights
and the other's states move it there; positions within 5 units, clocks
within 20 ms), then with 100 ± 30 ms on every packet and idle robots (40
units, 40 ms); NET_PLAY_DELAY plays only that one, NET_PLAY_ALL_AI=1 with
the computer's robots. Each time the client prints the status
ladder up to "net: status Sequenced (1000)" and the server "net: Guest
reports Sequenced (1000)"; the server's chooser for the guest's slot is
answered on the client and completes on the server, and both runs place
the same robots in the same slots. Both write TARNEK_NET_TRACE, whose
lines carry the frame, the match's scene time, its status, the wall clock
in ms and, per slot, the robot's position. With DELAY and VARIATION both
sides delay every packet by that many ms ("Network\\Winsock\\Delay Packet
Time" and "Added Variation").

Once the client is sequenced, each of its trace lines is set against the
server's at the same wall-clock time (the server's two lines around it,
interpolated): the robots' positions agree within TOLERANCE units for 95 %
of the samples, and the match clocks differ by at most CLOCK ms 10 s after
the client was sequenced. The outcome of each run (its result line and
the robots' health at the client's last line) is printed, and both
machines print the same result. NET_PLAY_SAME_OUTCOME=1 also requires the
same health: blows reach the other machine and only the server knocks a
robot out, but when the two robots' last blows cross, the client's blow
that the server finds too late has still struck on the client, so the
survivor's health can differ by that blow. Both
runs end with "net summary" lines that count received, inserted and
registered states, none of them zero on either side: each machine takes
the states of the robots it moves, and the other inserts them. Both
processes are ended by their pid; every wait is bounded.
"""
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import net_pair  # noqa: E402  (the namespace, the waits and the ends)

PORT = "27003"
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
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def trace(path, health=False):
    """(wall ms, scene ms, status, {slot: (x, y, z)}) per line, or with
    health {slot: normalized health} in place of the positions."""
    out = []
    for line in read(path).splitlines():
        parts = line.split(" #")[0].split(" | ")
        head = parts[0].split()
        if len(head) < 4:
            continue
        robots = {}
        for p in parts[1:]:
            f = p.split()
            if len(f) >= 5:
                robots[int(f[0])] = float(f[5]) if health else (float(f[2]), float(f[3]), float(f[4]))
        out.append((int(head[3]), int(head[1]), int(head[2]), robots))
    return out


def at_wall(lines, wall):
    """The server's line pair around a wall time, interpolated; None outside."""
    lo, hi = 0, len(lines) - 1
    if not lines or wall < lines[0][0] or wall > lines[-1][0]:
        return None
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if lines[mid][0] <= wall:
            lo = mid
        else:
            hi = mid
    a, b = lines[lo], lines[hi]
    span = b[0] - a[0]
    f = (wall - a[0]) / span if span else 0.0
    robots = {}
    for slot, pa in a[3].items():
        pb = b[3].get(slot, pa)
        robots[slot] = tuple(pa[i] + (pb[i] - pa[i]) * f for i in range(3))
    return a[1] + (b[1] - a[1]) * f, robots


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


def ladder_problems(server_out, client_out):
    """Guest's status ladder in order, and the server seeing it sequenced."""
    problems = []
    missing = in_order(client_out, LADDER)
    if missing:
        problems.append("the client's ladder misses %r" % missing)
    if "net: Guest reports Sequenced (1000)\n" not in server_out:
        problems.append("the server did not see Guest sequenced")
    return problems


def sequencing_problems(server_out, client_out):
    """The join and load sequence of the two runs' outputs."""
    problems = ladder_problems(server_out, client_out)
    # The match's log comes at the end of the run.
    if "log: Sample Duel Session: the guest chose RobotB Description\n" not in server_out:
        problems.append("the guest's choice did not complete the server's page")
    if 'UI "Choose Your Robot": chose RobotB Description' not in client_out:
        problems.append("the chooser was not answered on the client")
    if not slots(server_out) or slots(server_out) != slots(client_out):
        problems.append("the slots differ: server %s, client %s" % (slots(server_out), slots(client_out)))
    return problems


def outcome(server_out, client_out, server_trace, client_trace):
    """The problems with the two machines' outcomes, results and health
    (each None when they agree), and a line that tells both: the result each
    printed and the robots' health at the client's last trace line (the
    server's line at that wall time)."""
    results = [re.findall(r"^log: .*: result: (.*)$", text, re.M) for text in (server_out, client_out)]
    client = trace(client_trace, True)
    server = trace(server_trace, True)
    healths = [None, client[-1][3] if client else None]
    if client:
        for line in server:
            if line[0] <= client[-1][0]:
                healths[0] = line[3]
    told = "outcome: server %s %s, client %s %s" % (results[0][:1], healths[0], results[1][:1], healths[1])
    results_differ = "the machines saw different results" if results[0][:1] != results[1][:1] else None
    health_differs = "the machines saw different health" if healths[0] != healths[1] else None
    return results_differ, health_differs, told


def summary_counts(text):
    m = re.search(r"^net summary: received (\d+) inserted (\d+) .* registered (\d+),", text, re.M)
    return tuple(int(v) for v in m.groups()) if m else None


def scenario_for(delay, variation, tolerance, clock, all_ai):
    def scenario(tarnek, sample_build):
        problems = []
        with tempfile.TemporaryDirectory() as work:
            data = os.path.join(work, "data")
            subprocess.run([sample_build, net_pair.SAMPLE, data], check=True, capture_output=True)
            files = {n: os.path.join(work, n)
                     for n in ("server.out", "server.err", "client.out", "client.err", "server.trace", "client.trace")}
            settings = ["Network\\Winsock\\Delay Packet Time=%d" % delay,
                        "Network\\Winsock\\Added Variation=%d" % variation] if delay else []
            server_env = {"TARNEK_NET_TRACE": files["server.trace"]}
            client_env = {"TARNEK_NET_TRACE": files["client.trace"]}
            if settings:
                server_env["TARNEK_SET"] = ";".join(settings)
            client_env["TARNEK_SET"] = ";".join(["Network\\Player Name=Guest"] + settings)
            if all_ai:
                server_env["TARNEK_ALL_AI"] = client_env["TARNEK_ALL_AI"] = "1"
            server = start(tarnek, data, ["1300", "--host", "Sample Network Duel", "--port", PORT], server_env,
                           files["server.out"], files["server.err"])
            client = None
            try:
                if not net_pair.wait_for(files["server.out"], r"^net: hosting on port %s, data " % PORT, 20):
                    return ["the server did not host"]
                client = start(tarnek, data, ["900", "--join", "127.0.0.1:" + PORT, "--port", PORT, "--choose",
                                              "RobotB Description"], client_env, files["client.out"],
                               files["client.err"])
                if not net_pair.wait_for(files["client.out"], r"^net: status Sequenced \(1000\)$", 30):
                    problems.append("the client did not reach Sequenced")
                for name, proc in (("client", client), ("server", server)):
                    try:
                        proc.wait(40)
                    except subprocess.TimeoutExpired:
                        problems.append("the %s did not end its steps" % name)
            finally:
                if client:
                    net_pair.end(client)
                net_pair.end(server)
            server_lines, client_lines = trace(files["server.trace"]), trace(files["client.trace"])
            sequenced = [line for line in client_lines if line[2] == 1000]
            if not sequenced:
                problems.append("no client trace line once sequenced")
            else:
                start_wall = sequenced[0][0]
                close, compared, clock_errors = 0, 0, []
                for wall, scene, _, robots in sequenced:
                    there = at_wall(server_lines, wall)
                    if not there:
                        continue
                    server_scene, server_robots = there
                    if wall - start_wall >= 10000:
                        clock_errors.append(abs(scene - server_scene))
                    for slot, p in robots.items():
                        q = server_robots.get(slot)
                        if q is None:
                            continue
                        compared += 1
                        close += math.dist(p, q) <= tolerance
                if compared == 0:
                    problems.append("no robot positions to compare")
                elif close < 0.95 * compared:
                    problems.append("positions within %g units: %d of %d" % (tolerance, close, compared))
                if not clock_errors:
                    problems.append("the client was not sequenced for 10 s")
                elif max(clock_errors) > clock:
                    problems.append("clock error after 10 s up to %.0f ms (at most %d)" % (max(clock_errors), clock))
                print("%s%s: positions within %g units %d of %d, clock error after 10 s at most %.1f ms" %
                      ("delay %d±%d" % (delay, variation) if delay else "no delay", ", all AI" if all_ai else "",
                       tolerance, close, compared, max(clock_errors) if clock_errors else -1))
            results_differ, health_differs, told = outcome(read(files["server.out"]), read(files["client.out"]),
                                                           files["server.trace"], files["client.trace"])
            print(told)
            if results_differ:
                problems.append(results_differ)
            if health_differs and os.environ.get("NET_PLAY_SAME_OUTCOME") == "1":
                problems.append(health_differs)
            problems += sequencing_problems(read(files["server.out"]), read(files["client.out"]))
            for name in ("server.out", "client.out"):
                counts = summary_counts(read(files[name]))
                if not counts:
                    problems.append("%s has no net summary" % name)
                elif 0 in counts:
                    problems.append("%s counts no states: received, inserted, registered %s" % (name, counts))
                else:
                    print("%s: received %d inserted %d registered %d" % ((name,) + counts))
            if problems:
                for name in ("server.out", "server.err", "client.out", "client.err"):
                    problems.append("--- %s\n%s" % (name, read(files[name])[-3000:]))
        return problems
    return scenario


def main():
    delayed = os.environ.get("NET_PLAY_DELAY")
    if delayed:
        delay, variation = (int(v) for v in delayed.split(","))
        all_ai = os.environ.get("NET_PLAY_ALL_AI") == "1"
        return net_pair.run(__file__, "net_play", scenario_for(delay, variation, 40, 40, all_ai), __doc__)
    plain, slow = scenario_for(0, 0, 5, 20, True), scenario_for(100, 30, 40, 40, False)
    return net_pair.run(__file__, "net_play", lambda tarnek, build: plain(tarnek, build) + slow(tarnek, build),
                        __doc__)


if __name__ == "__main__":
    sys.exit(main())
