#!/usr/bin/env python3
"""Two tarnek processes meet over 127.0.0.1 inside a network namespace.

usage: net_pair.py TARNEK SAMPLE_BUILD

A headless server hosts "Sample Duel" on port 27001 with a kick time of
3000 ms; a headless client named Guest joins it a second later. The server
must print "net: hosting on port 27001, data H" and "net: Guest joined from
127.0.0.1:P", the client "net: connecting to 127.0.0.1:27001, data H" with
the same H and "net: joined S, launching Sample Duel". The client is then
killed (by its pid) and the server must print "net: Guest left" after the
kick time, and end its 750 steps of real time with its net summary.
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
    problems = []
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        subprocess.run([sample_build, SAMPLE, data], check=True, capture_output=True)
        files = {n: os.path.join(work, n) for n in ("server.out", "server.err", "client.out", "client.err")}
        server = start(tarnek, data, ["750", "--host", "Sample Duel", "--port", "27001"],
                       {"TARNEK_SET": "Network\\Kick Time=3000"}, files["server.out"], files["server.err"])
        client = None
        try:
            hosting = wait_for(files["server.out"], r"^net: hosting on port 27001, data ([0-9a-f]{8})$", 20)
            if not hosting:
                return ["the server did not host"]
            time.sleep(1)
            client = start(tarnek, data, ["1500", "--join", "127.0.0.1:27001", "--port", "27001"],
                           {"TARNEK_SET": "Network\\Player Name=Guest"}, files["client.out"], files["client.err"])
            connecting = wait_for(files["client.out"], r"^net: connecting to 127\.0\.0\.1:27001, data ([0-9a-f]{8})$",
                                  10)
            if not connecting:
                problems.append("the client did not connect")
            elif connecting.group(1) != hosting.group(1):
                problems.append("data hashes differ: %s %s" % (hosting.group(1), connecting.group(1)))
            if not wait_for(files["client.out"], r"^net: joined .*, launching Sample Duel$", 10):
                problems.append("the client did not launch the match")
            if not wait_for(files["server.out"], r"^net: Guest joined from 127\.0\.0\.1:\d+$", 10):
                problems.append("the server did not admit Guest")
            client.kill()
            client.wait(5)
            killed = time.monotonic()
            if not wait_for(files["server.out"], r"^net: Guest left$", 12):
                problems.append("the server did not see Guest leave")
            elif time.monotonic() - killed < 2.0:
                problems.append("Guest left before the kick time")
            # 750 steps of real time: the run ends by itself and reports.
            try:
                if server.wait(30) != 0:
                    problems.append("the server ended with %d" % server.returncode)
            except subprocess.TimeoutExpired:
                problems.append("the server did not end")
            if not wait_for(files["server.out"], r"^net summary: received \d+ .* sent \d+ states in \d+ packets, "
                            r"\d+ B/s, clock jumps \d+, ID requests \d+, deletes \d+, rosters \d+$", 1):
                problems.append("the server printed no net summary")
        finally:
            if client:
                end(client)
            end(server)
        if problems:
            for name, path in sorted(files.items()):
                with open(path, encoding="utf-8", errors="replace") as f:
                    problems.append("--- %s\n%s" % (name, f.read()[-4000:]))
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
    return subprocess.run(["timeout", str(limit), "unshare", "-n", "sh", "-c", inner, sys.executable,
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
