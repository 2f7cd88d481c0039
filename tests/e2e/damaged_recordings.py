"""Damaged copies of a recorded sample duel, for the mutation mode of run.

The duel is recorded once, as record_check.py records it. Its file is then
walked field by field (the objects file by the independent reader of
tests/game/record, the "SessionRecord" contents here), so that every
mutation hits a real field: cuts at the edges of the file's parts, bytes
flipped, counts and sizes set to 0, 0x7fffffff and 0xffffffff, timelines
and their states swapped, states of other sizes with every size around
them kept true. Each damaged file is played with --replay, and all of them
together fill the recordings folder of one run that opens the recording
list from the main menu and plays its first row.
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "game", "record"))
import recording_reader  # noqa: E402

# Where the runs' per-user folder keeps recordings, under a case's scratch folder.
FOLDER = os.path.join("home", "tarnek", "Recordings")
DAMAGED = "damaged.QBObjects"


class Field:
    """A little-endian unsigned field of the file: where it lies and its width."""

    def __init__(self, at, width):
        self.at, self.width = at, width


class Timeline:
    def __init__(self):
        self.start = self.end = 0
        self.size = None          # the chunk's 32-bit size, when stored so
        self.name = None          # the name block's size; its bytes follow
        self.name_end = 0
        self.count = None         # the state count; the states follow
        self.states = []          # per state: (time, size) fields and the bytes' end


class Layout:
    """The fields of the first recording of a recording file, by where they
    lie in the file's bytes."""

    def __init__(self, data):
        _, objects = recording_reader.read_objects_file(data)
        record = next(o for o in objects if o["class"] == b"SessionRecord")
        self.contents = Field(record["offset"], 4)
        r = recording_reader.In(data, record["offset"] + 4)
        r.u8()
        if r.u8() != 255:
            raise ValueError("a recording this short cannot be damaged in every field")
        self.record_size = Field(r.pos, 4)
        r.u32()
        self.name = Field(r.pos, 4)
        r.block()
        r.take(16)
        if r.u8() == 1:
            r.take(16 * r.u16())
        self.timeline_count = Field(r.pos, 4)
        self.timelines = []
        for _ in range(r.u32()):
            t = Timeline()
            t.start = r.pos
            r.u8()
            if r.u8() == 255:
                t.size = Field(r.pos, 4)
                r.u32()
            t.end = r.pos + (struct.unpack_from("<I", data, t.size.at)[0] if t.size else data[t.start + 1])
            t.name = Field(r.pos, 4)
            r.block()
            t.name_end = r.pos
            t.count = Field(r.pos, 4)
            for _ in range(r.u32()):
                time = Field(r.pos, 4)
                r.u32()
                size = Field(r.pos, 4)
                r.block()
                t.states.append((time, size, r.pos))
            r.pos = t.end
            self.timelines.append(t)
        r.take(16)
        self.end_time = Field(r.pos, 4)
        r.take(16)
        self.player = Field(r.pos, 4)

    def played(self):
        """The timelines with states, longest first: the fighters'."""
        return sorted((t for t in self.timelines if t.states), key=lambda t: -len(t.states))

    def outer(self):
        """The size fields around every timeline."""
        return [self.contents, self.record_size]


def put(data, field, value):
    out = bytearray(data)
    out[field.at:field.at + field.width] = value.to_bytes(8, "little")[:field.width]
    return bytes(out)


def splice(data, start, end, new, sizes):
    """The bytes with [start, end) replaced by `new`, each size field named
    (all before `start`) grown or shrunk by as much."""
    out = data[:start] + new + data[end:]
    for f in sizes:
        value = int.from_bytes(out[f.at:f.at + f.width], "little") + len(new) - (end - start)
        out = put(out, f, value)
    return out


def swap(data, a, b, sizes):
    """The two spans (a before b, not overlapping) exchanged; the later one
    first, so that the fields before it stay where they are."""
    first, second = data[a[0]:a[1]], data[b[0]:b[1]]
    data = splice(data, b[0], b[1], first, sizes)
    return splice(data, a[0], a[1], second, sizes)


def state_span(t, i):
    """Where the bytes of state i of a timeline lie."""
    _, size, end = t.states[i]
    return size.at + 4, end


def in_timeline(layout, data, t, start, end, new, sizes=()):
    """The bytes with [start, end) of the timeline's chunk replaced by
    `new`: the size fields named inside the chunk, the chunk's own size
    (written anew, short or long as it now needs) and the sizes around it
    kept true."""
    outer = layout.outer()
    out = splice(data, start, end, new, list(sizes) + outer)
    body = out[t.name.at:t.end + len(new) - (end - start)]
    head = bytes([data[t.start]]) + recording_reader.size_bytes(len(body))
    return splice(out, t.start, t.name.at, head, outer)


def resize_state(layout, data, t, i, change):
    start, end = state_span(t, i)
    return in_timeline(layout, data, t, start, end, change(data[start:end]), [t.states[i][1]])


def cases(data, seed):
    """(description, damaged bytes, exit code or None) for the recording's
    mutations; the damaged bytes are made when asked for."""
    layout = Layout(data)
    played = layout.played()
    first, second = played[0], played[1]
    other = next((t for t in layout.timelines if t not in (first, second)), None)
    middle = len(first.states) // 2
    out = []

    def case(what, make, code=None):
        out.append((what, make, code))

    # Cut at the edges of the file's parts and inside them.
    for what, at in [("to nothing", 0), ("inside the objects table", layout.contents.at // 2),
                     ("before the recording's contents", layout.contents.at + 4),
                     ("inside the first timeline's name", first.name.at + 6),
                     ("inside a state", state_span(first, middle)[0] + 3),
                     ("between two timelines", first.end),
                     ("before the end time", layout.end_time.at),
                     ("by its last byte", len(data) - 1)]:
        case("cut %s" % what, lambda at=at: data[:at], 1 if at <= layout.end_time.at else None)
    # Bytes flipped where the generator falls, and inside the fighters' states.
    rng = random.Random(seed)
    for n, span in [(1, (0, len(data))), (4, (0, len(data))), (16, (layout.contents.at, len(data))),
                    (8, state_span(first, middle)), (8, (first.states[0][1].at, first.end))]:
        flips = [(rng.randrange(*span), rng.randrange(1, 256)) for _ in range(n)]
        def flipped(flips=flips):
            out = bytearray(data)
            for at, x in flips:
                out[at] ^= x
            return bytes(out)
        case("%d bytes flipped in bytes %d to %d" % (n, span[0], span[1]), flipped)
    # Counts and sizes set to what no recording holds.
    fields = [("the contents' size", layout.contents), ("the record's chunk size", layout.record_size),
              ("the timeline count", layout.timeline_count), ("the first timeline's chunk size", first.size),
              ("the first timeline's state count", first.count), ("a state's size", first.states[middle][1]),
              ("the end time", layout.end_time)]
    for what, field in fields:
        if field is None:
            continue
        for value in (0, 0x7FFFFFFF, 0xFFFFFFFF):
            code = 1 if field is layout.timeline_count and value == 0 else None
            case("%s set to %#x" % (what, value), lambda f=field, v=value: put(data, f, v), code)
    for what, field in [("the name's size", layout.name), ("the player name's size", layout.player),
                        ("a state's time", first.states[middle][0]), ("the last state's time", first.states[-1][0])]:
        case("%s set to 0xffffffff" % what, lambda f=field: put(data, f, 0xFFFFFFFF))
    case("the last state's time set to 0", lambda: put(data, first.states[-1][0], 0))
    # Timelines swapped: whole, by name only, and one's states given another.
    lo, hi = sorted([first, second], key=lambda t: t.start)
    case("the fighters' timelines swapped",
         lambda: swap(data, (lo.start, lo.end), (hi.start, hi.end), layout.outer()))
    def names_swapped():
        # The later name first, so that the earlier timeline's fields stay where they are.
        out = in_timeline(layout, data, hi, hi.name.at, hi.name_end, data[lo.name.at:lo.name_end])
        return in_timeline(layout, out, lo, lo.name.at, lo.name_end, data[hi.name.at:hi.name_end])
    case("the fighters' timeline names swapped", names_swapped)
    pairs = [(first, second)] + ([(first, other), (other, first)] if other else [])
    for into, source in pairs:
        def given(into=into, source=source):
            return in_timeline(layout, data, into, into.count.at, into.end, data[source.count.at:source.end])
        if into is other:
            what = "another object's states replaced by a fighter's"
        else:
            what = "a fighter's states replaced by %s" % ("the other's" if source is second else "another object's")
        case(what, given)
    # States of other sizes, every size around them kept true.
    for what, change in [("empty", lambda b: b""), ("cut to half", lambda b: b[:len(b) // 2]),
                         ("one byte longer", lambda b: b + b"\0"), ("doubled", lambda b: b + b),
                         ("grown to 64 KB", lambda b: b + bytes(65536 - len(b)))]:
        case("a state %s" % what, lambda c=change: resize_state(layout, data, first, middle, c))
    case("every state of a fighter cut to half",
         lambda: every_state(layout, data, second, lambda b: b[:len(b) // 2]))
    return out


def every_state(layout, data, t, change):
    """Each state of the timeline changed."""
    states = b"".join(data[time.at:size.at] + struct.pack("<I", len(new)) + new
                      for time, size, end in t.states for new in [change(data[size.at + 4:end])])
    return in_timeline(layout, data, t, t.states[0][0].at, t.end, states)


def write(work, name, content):
    folder = os.path.join(work, FOLDER)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)
