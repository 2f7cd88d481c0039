#!/usr/bin/env python3
"""Two tarnek processes meet over 127.0.0.1 inside a network namespace,
and hostile peers try the server meanwhile.

usage: [NET_PAIR_ROUNDS=N] [NET_PAIR_SEED=S] net_pair.py TARNEK SAMPLE_BUILD

A headless server hosts "Sample Network Duel" on port 27001 with a kick
time of 3000 ms for 2000 steps of real time; a headless client named Guest
joins it with --choose "RobotB Description". Both write TARNEK_NET_TRACE.
The server must print "net: hosting on port 27001, data H" and "net: Guest
joined from 127.0.0.1:P", the client "net: connecting to 127.0.0.1:27001,
data H" with the same H, "net: joined S, launching Sample Network Duel"
and "net: status Sequenced (1000)".

Then the table of hostile_peers.py plays against the server (seed S, 66 by
default), each group followed by its checks: the client still sequenced
and served, its fighter going on in its trace, no sanitizer report from
the server, its resident memory grown by less than 64 MB, no line a peer
forged. A group that no longer fits in the match's time is skipped and
said so. NET_PAIR_ROUNDS plays the table N times with new random bytes
(the long form; 1200 more steps a round).

The client is then killed (by its pid) and the server must print "net:
Guest left" after the kick time, and end its steps with its net summary.
Anything still running is ended by its pid; every wait is bounded.

Outside a private network namespace the script runs itself again inside
one (unshare -n, loopback up); that needs root.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "sample")
INSIDE = "TARNEK_NET_PAIR_INSIDE"
SYSTEM_PYTHON = "/usr/bin/python3"


def wait_for(path, pattern, seconds):
    """The first match of pattern in the file, waiting at most seconds."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        with open(path, encoding="utf-8", errors="replace") as f:
            m = re.search(pattern, f.read(), re.M)
        if m:
            return m
        time.sleep(0.05)
    return None


def read_all(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def start(tarnek, data, args, env, out, err):
    environment = dict(os.environ, TARNEK_ALL_AI="1", **env)
    return subprocess.Popen([tarnek, data, "--headless"] + args, stdout=open(out, "w"), stderr=open(err, "w"),
                            env=environment)


def end(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


def scenario(tarnek, sample_build):
    import hostile_peers  # pyenet: only inside the namespace
    problems = []
    rounds = int(os.environ.get("NET_PAIR_ROUNDS", "1"))
    seed = int(os.environ.get("NET_PAIR_SEED", "66"))
    steps = 2000 + (rounds - 1) * 1200
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        subprocess.run([sample_build, SAMPLE, data], check=True, capture_output=True)
        files = {n: os.path.join(work, n)
                 for n in ("server.out", "server.err", "client.out", "client.err", "server.trace", "client.trace")}
        started = time.monotonic()
        server = start(tarnek, data, [str(steps), "--host", "Sample Network Duel", "--port", "27001"],
                       {"TARNEK_SET": "Network\\Kick Time=3000", "TARNEK_NET_TRACE": files["server.trace"],
                        # Resident growth is measured without the sanitizer's store of freed blocks.
                        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"},
                       files["server.out"], files["server.err"])
        client = None
        try:
            hosting = wait_for(files["server.out"], r"^net: hosting on port 27001, data ([0-9a-f]{8})$", 20)
            if not hosting:
                return ["the server did not host"]
            client = start(tarnek, data, [str(steps * 2), "--join", "127.0.0.1:27001", "--port", "27001",
                                          "--choose", "RobotB Description"],
                           {"TARNEK_SET": "Network\\Player Name=Guest", "TARNEK_NET_TRACE": files["client.trace"]},
                           files["client.out"], files["client.err"])
            connecting = wait_for(files["client.out"], r"^net: connecting to 127\.0\.0\.1:27001, data ([0-9a-f]{8})$",
                                  10)
            if not connecting:
                problems.append("the client did not connect")
            elif connecting.group(1) != hosting.group(1):
                problems.append("data hashes differ: %s %s" % (hosting.group(1), connecting.group(1)))
            if not wait_for(files["client.out"], r"^net: joined .*, launching Sample Network Duel$", 10):
                problems.append("the client did not launch the match")
            if not wait_for(files["server.out"], r"^net: Guest joined from 127\.0\.0\.1:\d+$", 10):
                problems.append("the server did not admit Guest")
            if not wait_for(files["client.out"], r"^net: status Sequenced \(1000\)$", 20):
                problems.append("the client was not sequenced")
            slot = wait_for(files["client.out"], r"^slot (\d+): RobotB", 5)
            if not problems and slot:
                # The steps end on their own: what is left after the table is the kick time and the leave.
                deadline = started + steps * 0.02 - 13
                problems += hostile_peers.play(27001, hostile_peers.Run(server, files, int(slot.group(1))), rounds,
                                               seed, deadline)
            client.kill()
            client.wait(5)
            killed = time.monotonic()
            if not wait_for(files["server.out"], r"^net: Guest left$", 12):
                problems.append("the server did not see Guest leave")
            elif time.monotonic() - killed < 2.0:
                problems.append("Guest left before the kick time")
            # The steps of real time: the run ends by itself and reports.
            try:
                if server.wait(30 + 24 * rounds) != 0:
                    problems.append("the server ended with %d" % server.returncode)
            except subprocess.TimeoutExpired:
                problems.append("the server did not end")
            if not wait_for(files["server.out"], r"^net summary: received \d+ .* sent \d+ states in \d+ packets, "
                            r"\d+ B/s, clock jumps \d+, ID requests \d+, deletes \d+, rosters \d+$", 1):
                problems.append("the server printed no net summary")
            # Forged page answers complete nothing: the guest's own choice is the only one.
            chose = re.findall(r"^log: .* chose .*$", read_all(files["server.out"]), re.M)
            if chose != ["log: Sample Duel Session: the guest chose RobotB Description"]:
                problems.append("the server's pages completed as %r" % chose)
        finally:
            if client:
                end(client)
            end(server)
        if problems:
            for name in ("server.out", "server.err", "client.out", "client.err"):
                problems.append("--- %s\n%s" % (name, read_all(files[name])[-4000:]))
    return problems


def in_namespace(script, tarnek, sample_build, limit=90):
    """Runs the script again inside a network namespace of its own (unshare
    -n, loopback up), which ends with it, for at most limit seconds; its
    exit status."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        if os.environ.get("TARNEK_ALLOW_MISSING_TOOLS") == "1":
            print("skipped: network namespaces need root and unshare")
            return 0
        print("network namespaces need root and unshare (TARNEK_ALLOW_MISSING_TOOLS=1 skips)")
        return 1
    inner = "ip link set lo up && exec \"$0\" \"$@\""
    # The hostile peers need pyenet, which the system's interpreter has.
    python = SYSTEM_PYTHON if os.path.exists(SYSTEM_PYTHON) else sys.executable
    seconds = max(limit, 90 + 30 * int(os.environ.get("NET_PAIR_ROUNDS", "1")))
    return subprocess.run(["timeout", str(seconds), "unshare", "-n", "sh", "-c", inner, python,
                           os.path.abspath(script), tarnek, sample_build],
                          env=dict(os.environ, **{INSIDE: "1"})).returncode


def run(script, name, scenario, doc, limit=90):
    """The command line of a two-process script: TARNEK SAMPLE_BUILD, then
    the scenario inside a namespace of its own (limit: its seconds at
    most); the exit status."""
    if len(sys.argv) != 3:
        print(doc, file=sys.stderr)
        return 2
    tarnek, sample_build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.environ.get(INSIDE) != "1":
        return in_namespace(script, tarnek, sample_build, limit)
    problems = scenario(tarnek, sample_build)
    if problems:
        print("FAIL %s\n" % name + "\n".join(problems))
        return 1
    print("ok   %s" % name)
    return 0


def main():
    return run(__file__, "net_pair", scenario, __doc__)


if __name__ == "__main__":
    sys.exit(main())
