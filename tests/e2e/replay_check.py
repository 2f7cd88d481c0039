#!/usr/bin/env python3
"""A recorded sample duel, played back with --replay and checked from outside.

usage: replay_check.py TARNEK SAMPLE_BUILD

The sample's duel is recorded as record_check.py does. Its recording is then
played with --replay by name, once under the recording run's seed and once
under another TARNEK_SEED. Each replay must exit 0, print one "replaying
Sample Duel (...)" line first and one "replay ended" line, report no
script error and open no transport controls (they would pause it: a
headless replay plays straight through). Its net trace, cut to frame,
scene time, slot, name and position, must equal the recording run's on every frame that shows a
recorded state (the frames of the states' ticks, as the independent reader
lists them): between those states the fighters' brains do not drive them,
so only the recorded ticks are compared. Both replays must trace the same,
whatever the seed: the states, not the simulation, move the fighters.
A third replay rewinds 600 ms at frame 60 (TARNEK_DEBUG_REWIND; the sample's
recording lasts about 100 frames): its scene time must go back once, and
on every recorded tick reached again after the rewind the fighters must
stand where the straight replay had them at the same scene time. A fourth
rewinds past the start at frame 60: both fighters stay, and on every
recorded tick they stand where the straight replay had them.
Every run is bounded in time.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import record_check  # noqa: E402


def cut(trace):
    """frame -> (scene time, ((slot, name, x, y, z), ...)) of a net trace."""
    out = {}
    for line in trace.splitlines():
        head, _, rest = line.partition(" | ")
        fields = head.split(" ")
        slots = []
        for slot in rest.rstrip(" #").split(" | "):
            f = slot.split(" ")
            if len(f) >= 5:
                slots.append(tuple(f[0:5]))
        out[int(fields[0])] = (fields[1], tuple(slots))
    return out


def replay(tarnek, data, home, name, trace, extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNEK_")}
    env.update({"XDG_DATA_HOME": home, "TARNEK_NET_TRACE": trace, "TARNEK_DEBUG_UI": "1"})
    env.update(extra)
    proc = subprocess.run([tarnek, data, "--headless", "600", "--replay", name], env=env, capture_output=True,
                          text=True, timeout=300)
    if proc.returncode != 0:
        sys.exit("the replay failed (%d):\n%s" % (proc.returncode, proc.stderr))
    lines = proc.stdout.splitlines()
    if not lines or not lines[0].startswith("replaying Sample Duel (") or not lines[0].endswith(")"):
        sys.exit("no 'replaying Sample Duel (...)' line first:\n" + proc.stdout)
    if lines.count("replay ended") != 1:
        sys.exit("not one 'replay ended' line:\n" + proc.stdout)
    if "VCRControls" in proc.stderr:
        sys.exit("a headless replay opened the transport controls:\n" + proc.stderr)
    if "script error" in proc.stderr.lower() or "script error" in proc.stdout.lower():
        sys.exit("a script error in the replay:\n" + proc.stdout + proc.stderr)
    with open(trace) as f:
        return cut(f.read())


def recorded_ticks(path):
    positions = subprocess.run(["/usr/bin/python3", record_check.READER, "positions", path, "1"], check=True,
                               capture_output=True, text=True, timeout=60).stdout
    return sorted({int(line.split(" ")[0]) for line in positions.splitlines() if not line.startswith("timeline ")})


def rewound_agrees(rewound, straight, recorded_times, ms):
    """The recorded ticks reached again after the one rewind of a replay."""
    frames = sorted(rewound)
    backs = [f for f, g in zip(frames, frames[1:]) if int(rewound[g][0]) < int(rewound[f][0])]
    if len(backs) != 1:
        sys.exit("rewound by %d ms, the scene time went back %d times" % (ms, len(backs)))
    again = 0
    for frame in frames:
        time, slots = rewound[frame]
        if frame <= backs[0] or time not in recorded_times:
            continue
        if slots != straight.get(time):
            sys.exit("rewound by %d ms, frame %d at %s ms: %s, straight %s" % (ms, frame, time, slots,
                                                                           straight.get(time)))
        if len(slots) != 2:
            sys.exit("rewound by %d ms, frame %d: not both fighters: %s" % (ms, frame, slots))
        again += 1
    if again < 5:
        sys.exit("rewound by %d ms, only %d recorded ticks reached again" % (ms, again))
    return again


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tarnek, sample_build = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as top:
        data = os.path.join(top, "data")
        subprocess.run([sample_build, record_check.SAMPLE, data], check=True, capture_output=True, timeout=300)
        work = os.path.join(top, "rec")
        name, path, _, trace, _, _ = record_check.run(tarnek, data, work)
        recorded = cut(trace)
        ticks = recorded_ticks(path)
        if len(ticks) < 10:
            sys.exit("too few recorded ticks: %s" % ticks)
        home = os.path.join(work, "home")
        stem = name[:-len(".QBObjects")] if name.endswith(".QBObjects") else name
        replays = {seed: replay(tarnek, data, home, stem, os.path.join(top, "replay%s.txt" % seed),
                                {"TARNEK_SEED": seed} if seed else {})
                   for seed in (None, "77")}
        for seed, played in replays.items():
            for tick in ticks:
                if tick not in recorded:
                    continue
                if played.get(tick) != recorded[tick]:
                    sys.exit("seed %s, frame %d: recorded %s, replayed %s" % (seed, tick, recorded[tick],
                                                                           played.get(tick)))
        if replays[None] != replays["77"]:
            sys.exit("the replays under two seeds traced differently")
        straight = {time: slots for time, slots in replays[None].values()}
        recorded_times = {recorded[t][0] for t in ticks if t in recorded}
        again = [rewound_agrees(replay(tarnek, data, home, stem, os.path.join(top, "rewound%d.txt" % ms),
                                       {"TARNEK_DEBUG_REWIND": "60:%d" % ms}), straight, recorded_times, ms)
                 for ms in (600, 1220)]
        print("%s: %d recorded ticks agree with the recording run under two seeds; %d after a rewind and %d after"
              " a seek to the start agree with the straight replay" % (stem, len(ticks), again[0], again[1]))


if __name__ == "__main__":
    main()
