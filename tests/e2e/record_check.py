#!/usr/bin/env python3
"""A recorded sample duel, checked from outside.

usage: record_check.py TARNEK SAMPLE_BUILD

The sample is built once; then a headless duel of 600 frames whose session
the quit driver ends at frame 100 runs twice, each time in a fresh per-user
folder, with "Gamepley\\Record Session" set. Each run must print "recording
Sample Duel" and one "recorded PATH: M managers, K states" line; both runs
must write byte-identical files under the same name. The independent reader
(tests/game/record/recording_reader.py) must then find a timeline with
states for each of RobotA and RobotB, and the position in every state must
equal the robot's position in the run's net trace at the frame of the
state's tick (a robot ticks once a frame, its tick count the frame's).
Every run is bounded in time.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "sample")
READER = os.path.join(HERE, "..", "game", "record", "recording_reader.py")
RECORDED = re.compile(r"^recorded (.*): (\d+) managers, (\d+) states$", re.M)


def run(tarnek, data, work):
    os.makedirs(work)
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNEK_")}
    env.update({"TARNEK_ALL_AI": "1", "TARNEK_QUIT_SESSION": "100", "TARNEK_SET": "Gamepley\\Record Session=1",
                "XDG_DATA_HOME": os.path.join(work, "home"), "TARNEK_NET_TRACE": os.path.join(work, "trace.txt")})
    proc = subprocess.run([tarnek, data, "--headless", "600", "--launch", "Sample Duel"], env=env,
                          capture_output=True, text=True, timeout=300)
    if proc.returncode != 0:
        sys.exit("the recording run failed (%d):\n%s" % (proc.returncode, proc.stderr))
    if "recording Sample Duel\n" not in proc.stdout:
        sys.exit("no 'recording Sample Duel' line:\n" + proc.stdout)
    found = RECORDED.findall(proc.stdout)
    if len(found) != 1:
        sys.exit("not one 'recorded' line:\n" + proc.stdout)
    path, managers, states = found[0]
    with open(path, "rb") as f:
        contents = f.read()
    with open(env["TARNEK_NET_TRACE"]) as f:
        trace = f.read()
    return os.path.basename(path), path, contents, trace, int(managers), int(states)


def trace_positions(trace):
    """(frame, robot) -> (x, y, z) from the net trace's slot fields."""
    out = {}
    for line in trace.splitlines():
        head, _, rest = line.partition(" | ")
        frame = int(head.split(" ")[0])
        for slot in rest.split(" | "):
            f = slot.split(" ")
            if len(f) >= 5:
                out[(frame, f[1])] = tuple(f[2:5])
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tarnek, sample_build = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as top:
        data = os.path.join(top, "data")
        subprocess.run([sample_build, SAMPLE, data], check=True, capture_output=True, timeout=300)
        first = run(tarnek, data, os.path.join(top, "one"))
        second = run(tarnek, data, os.path.join(top, "two"))
        if first[0] != second[0] or first[2] != second[2]:
            sys.exit("two recording runs wrote different files")
        name, path, _, trace, managers, states = first
        positions = subprocess.run(["/usr/bin/python3", READER, "positions", path, "1"], check=True,
                                   capture_output=True, text=True, timeout=60).stdout
        traced = trace_positions(trace)
        robot, seen, checked = None, set(), 0
        for line in positions.splitlines():
            if line.startswith("timeline "):
                robot = line.split(" ", 1)[1]
                seen.add(robot)
                continue
            tick, x, y, z = line.split(" ")
            want = traced.get((int(tick), robot))
            if want != (x, y, z):
                sys.exit("%s at tick %s: recorded %s %s %s, traced %s" % (robot, tick, x, y, z, want))
            checked += 1
        if not {"RobotA", "RobotB"} <= seen:
            sys.exit("timelines found: %s" % sorted(seen))
        print("%s: %d managers, %d states; %d positions agree with the trace" % (name, managers, states, checked))


if __name__ == "__main__":
    main()
