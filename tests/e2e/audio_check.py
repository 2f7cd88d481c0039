"""The sound of a golden run, judged by its envelope.

A scenario with an "audio" file records its sound (TARNEK_RECORD_AUDIO in its
env names {work}/audio.raw: raw stereo 32-bit floats at 44100 Hz, one 20 ms
step of 882 frames per world step) and traces its hits (TARNEK_DEBUG_HITS).
The "audio" file holds "name value" lines:
  music HZ      music plays between the sounds at this fundamental
  bell STEP     the arena's bell rings in this step
The checks: every hit of the "hit frame" lines starts a sound in its step or
the next, the knock-out's sound starts at the result's step and lasts, no
sound starts anywhere else, and the music goes on between them. Pure Python:
the machine need not have numpy.
"""
import array
import math
import os
import re

STEP = 882  # frames of one 20 ms step at 44100 Hz
LOUD = 0.05  # the high-passed level of a sound's start
QUIET = 0.02  # below it nothing new sounds


def read_left(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return samples[0::2]


def levels(left):
    """Per step: the root mean square and that of the first difference,
    which lets noise through and holds the music's low tone back."""
    out = []
    previous = 0.0
    for i in range(len(left) // STEP):
        plain = high = 0.0
        for x in left[i * STEP:(i + 1) * STEP]:
            plain += x * x
            d = x - previous
            high += d * d
            previous = x
        out.append((math.sqrt(plain / STEP), math.sqrt(high / STEP)))
    return out


def fundamental(left, first, last):
    """The frequency of a steady tone in steps [first, last), from the
    interpolated times of its rising zero crossings."""
    crossings = []
    start = first * STEP
    for k in range(start + 1, last * STEP):
        a, b = left[k - 1], left[k]
        if a < 0.0 <= b:
            crossings.append(k - 1 + a / (a - b))
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) * 44100.0 / (crossings[-1] - crossings[0])


def check(folder, work, stdout, stderr):
    problems = []
    wants = {}
    for line in open(os.path.join(folder, "audio"), encoding="utf-8").read().splitlines():
        if line.strip():
            name, value = line.split()
            wants[name] = float(value)
    path = os.path.join(work, "audio.raw")
    if not os.path.exists(path):
        return ["no recording at " + path]
    left = read_left(path)
    steps = levels(left)
    # The world's frame counts from 1 in the first step.
    hits = sorted({int(m) - 1 for m in re.findall(r"^hit frame (\d+):", stderr, re.M)})
    kos = [int(m) for m in re.findall(r"^frame +(\d+) +\[screen\] .*\(KO\)$", stdout, re.M)]
    if not hits:
        problems.append("no hit was traced")
    if not kos:
        problems.append("no knock-out on standard output")
    expected = set(hits) | set(kos)
    if "bell" in wants:
        expected.add(int(wants["bell"]))

    def loud(step):
        return step < len(steps) and steps[step][1] >= LOUD

    for s in sorted(set(hits) | set(kos)):
        if not (loud(s) or loud(s + 1)):
            problems.append("no sound starts at step %d" % s)
    for s in range(len(steps)):
        started = steps[s][1] >= LOUD and (s == 0 or steps[s - 1][1] < QUIET)
        if started and not any(abs(s - e) <= 1 for e in expected):
            problems.append("a sound starts at step %d, where nothing was hit" % s)
    for ko in kos:
        # 0.3 s of it: longer than any hit's 0.1 s.
        lasting = sum(1 for s in range(ko, min(ko + 15, len(steps))) if steps[s][1] >= QUIET)
        if lasting < 10:
            problems.append("the knock-out's sound at step %d lasts %d steps" % (ko, lasting))
    if "bell" in wants:
        bell = int(wants["bell"])
        quiet_level = min(r for r, h in steps)
        if steps[bell][0] < 2 * quiet_level:
            problems.append("no bell at step %d" % bell)
    if "music" in wants:
        # Where nothing but the music sounds: a third of the match at least,
        # nearly all of it audible (a note ends just before each measure).
        quiet = [s for s in range(len(steps)) if steps[s][1] < 0.005]
        if len(quiet) < len(steps) // 3:
            problems.append("the music is not alone for long: %d quiet steps" % len(quiet))
        silent = [s for s in quiet if steps[s][0] < 0.01]
        if len(silent) > len(quiet) // 10:
            problems.append("no music at %d of %d quiet steps, from step %d" % (len(silent), len(quiet), silent[0]))
        # Its pitch in windows of eight quiet steps: the median, so that a
        # window over a gap between notes or a bell's tail counts for little.
        quiet_set = set(quiet)
        pitches = []
        for first in range(0, len(steps) - 8, 8):
            if all(s in quiet_set for s in range(first, first + 8)):
                pitches.append(fundamental(left, first, first + 8))
        if len(pitches) < 5:
            problems.append("only %d windows of music alone" % len(pitches))
        else:
            hz = sorted(pitches)[len(pitches) // 2]
            if abs(hz - wants["music"]) > wants["music"] * 0.01:
                problems.append("the music sounds %.1f Hz, expected %.1f" % (hz, wants["music"]))
    return problems
