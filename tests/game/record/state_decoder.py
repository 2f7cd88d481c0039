#!/usr/bin/python3
"""An independent reader and writer of network-form state bytes.

Written from the description of the state format alone (squeezed integers,
elements, the frame list of a brain section, the physics part of a
fighter), with nothing but struct, to check the engine's encoder and
decoder against: both must agree on every field.

usage:
  state_decoder.py decode FILE
      FILE holds one state per line, as hex: a brain section without class
      variables (its frame list) and then the physics part. Prints one line
      of fields per state.
  state_decoder.py encode COUNT SEED IDENTITY...
      Prints COUNT random states of that form, each as its hex bytes, a
      blank and its line of fields; elements name one of the identities
      (hex) or nothing.
  state_decoder.py sections LAYOUT HEX
      Reads a whole state: its brain sections and its creature section, as
      the JSON file LAYOUT describes them:
        {"brains": [{"variables": [[kind, value], ...],
                     "methods": {"index": [[kind, value], ...], ...}}, ...],
         "position": bool, "orientation": bool, "fighter": bool}
      (a replicated list: kind 0 is `value` raw bytes, kind 2 a u32 length
      and a body, kinds 3 and 4 an element, other kinds nothing). Prints per
      brain "brain raw=H,H,... frames=I@P:H,...;..." (the raw variables in
      hex, each frame's index, position and raw variables), then
      "creature pos=X,Y,Z ori=A,B,C" and, for a fighter, the physics fields.

A line of fields: frames=N mom=X,Y,Z carried=X,Y,Z pos=X,Y,Z heading=N
grav=G recover=R turn=T walk=W jumping=B skip=B resting=B hit=E hitby=E
mode=N strength=S count=N invuln=N. Floats are the hex of their binary32
bits; an element is the hex of the identity it names, or "none".

In decode and encode, frame variables depend on the class and are not
read: the states checked there have none.
"""
import json
import random
import struct
import sys

# The physics part's flags word.
HIT = 0x0001
HIT_BY = 0x0002
GRAVITY = 0x0004
CARRIED = 0x0008
MOMENTUM = 0x0010
JUMPING = 0x0020
SKIP_COLLISION = 0x0040
RESTING = 0x0080
TURN = 0x0100
WALK = 0x0200
GUIDE_MODE = 0x0C00
INVULNERABLE = 0x1000


class Reader:
    """Bytes and a position; a read that does not fit yields zeros and ends the bytes."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def remaining(self):
        return max(0, len(self.data) - self.pos)

    def take(self, n):
        if n > self.remaining():
            self.pos = len(self.data)
            return bytes(n)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def f32_bits(self):
        return struct.unpack("<I", self.take(4))[0]

    def squeezed(self):
        prefix = self.u8()
        if prefix <= 253:
            return prefix
        n = 2 if prefix == 254 else 4
        if self.remaining() < n:
            self.pos = len(self.data)
            return 0
        return self.u16() if n == 2 else self.u32()


def read_element(r):
    """An element: its tag, its length (one byte, or 255 and a u32), its body."""
    r.u8()
    length = r.u8()
    if length == 255:
        length = r.u32()
    start = min(r.pos, len(r.data))
    end = min(len(r.data), start + length)
    body = Reader(r.data[start:end])
    r.pos = end
    kind = body.u8()
    if kind == 1:
        n = body.u32()
        return body.take(min(n, body.remaining())).hex()
    return "none"  # 0 unidentified, 2 null, 3 a handle: nothing another machine can name


def read_frames(r):
    """The frame list: flags (0x01 more, 0x02/0x04 index width, 0x08 u16 position), index, position."""
    frames = []
    while True:
        flags = r.u8()
        if flags & 0x06 == 0x06:
            return frames
        width = flags & 0x06
        index = r.u8() if width == 0 else r.u16() if width == 0x02 else r.u32()
        position = r.u16() if flags & 0x08 else r.u8()
        frames.append((index, position))
        if not flags & 0x01:
            return frames


def vec(bits):
    return ",".join("%08x" % b for b in bits)


ONE = 0x3F800000  # 1.0f


def read_physics(r):
    flags = r.u16()
    f = {"mom": [0, 0, 0], "carried": [0, 0, 0], "grav": ONE, "recover": ONE, "turn": 0, "walk": 0,
         "hit": "none", "hitby": "none", "strength": 0, "count": -1, "invuln": 0}
    if flags & MOMENTUM:
        f["mom"] = [r.f32_bits() for _ in range(3)]
    if flags & CARRIED:
        f["carried"] = [r.f32_bits() for _ in range(3)]
    f["pos"] = [r.f32_bits() for _ in range(3)]
    f["heading"] = r.u16()
    if flags & GRAVITY:
        f["grav"] = r.f32_bits()
        f["recover"] = r.f32_bits()
    f["jumping"] = 1 if flags & JUMPING else 0
    f["skip"] = 1 if flags & SKIP_COLLISION else 0
    f["resting"] = 1 if flags & RESTING else 0
    if flags & TURN:
        f["turn"] = r.f32_bits()
    if flags & WALK:
        f["walk"] = r.f32_bits()
    if flags & HIT:
        f["hit"] = read_element(r)
    if flags & HIT_BY:
        f["hitby"] = read_element(r)
    f["mode"] = (flags & GUIDE_MODE) >> 10
    if f["mode"]:
        f["strength"] = r.f32_bits()
        f["count"] = struct.unpack("<i", struct.pack("<I", r.squeezed()))[0]
    if flags & INVULNERABLE:
        f["invuln"] = r.squeezed()
    return f


def fields_line(frames, f):
    return ("frames=%d mom=%s carried=%s pos=%s heading=%d grav=%08x recover=%08x turn=%08x walk=%08x "
            "jumping=%d skip=%d resting=%d hit=%s hitby=%s mode=%d strength=%08x count=%d invuln=%d" %
            (len(frames), vec(f["mom"]), vec(f["carried"]), vec(f["pos"]), f["heading"], f["grav"], f["recover"],
             f["turn"], f["walk"], f["jumping"], f["skip"], f["resting"], f["hit"], f["hitby"], f["mode"],
             f["strength"], f["count"], f["invuln"]))


def decode(path):
    with open(path) as lines:
        for line in lines:
            r = Reader(bytes.fromhex(line.strip()))
            frames = read_frames(r)
            print(fields_line(frames, read_physics(r)))


# ---- writing ----

def squeezed(v):
    if v <= 253:
        return struct.pack("<B", v)
    if v <= 65534:
        return b"\xfe" + struct.pack("<H", v)
    return b"\xff" + struct.pack("<I", v)


def element(identity):
    if identity is None:
        body = b"\x02"
    else:
        raw = bytes.fromhex(identity)
        body = b"\x01" + struct.pack("<I", len(raw)) + raw
    head = struct.pack("<B", len(body)) if len(body) <= 254 else b"\xff" + struct.pack("<I", len(body))
    return b"\x01" + head + body


def float_bits(rng):
    choice = rng.random()
    if choice < 0.2:
        value = 0.0
    elif choice < 0.3:
        value = 1.0
    else:
        value = rng.uniform(-1000.0, 1000.0)
    return struct.unpack("<I", struct.pack("<f", value))[0]


def encode(count, seed, identities):
    rng = random.Random(seed)
    for _ in range(count):
        flags = rng.getrandbits(13)
        out = bytearray(b"\x06")  # a brain without frames
        f = {"mom": [0, 0, 0], "carried": [0, 0, 0], "grav": ONE, "recover": ONE, "turn": 0, "walk": 0,
             "hit": "none", "hitby": "none", "strength": 0, "count": -1, "invuln": 0}
        out += struct.pack("<H", flags)
        if flags & MOMENTUM:
            f["mom"] = [float_bits(rng) for _ in range(3)]
            out += struct.pack("<3I", *f["mom"])
        if flags & CARRIED:
            f["carried"] = [float_bits(rng) for _ in range(3)]
            out += struct.pack("<3I", *f["carried"])
        f["pos"] = [float_bits(rng) for _ in range(3)]
        out += struct.pack("<3I", *f["pos"])
        f["heading"] = rng.getrandbits(16)
        out += struct.pack("<H", f["heading"])
        if flags & GRAVITY:
            f["grav"], f["recover"] = float_bits(rng), float_bits(rng)
            out += struct.pack("<2I", f["grav"], f["recover"])
        f["jumping"] = 1 if flags & JUMPING else 0
        f["skip"] = 1 if flags & SKIP_COLLISION else 0
        f["resting"] = 1 if flags & RESTING else 0
        if flags & TURN:
            f["turn"] = float_bits(rng)
            out += struct.pack("<I", f["turn"])
        if flags & WALK:
            f["walk"] = float_bits(rng)
            out += struct.pack("<I", f["walk"])
        for bit, key in ((HIT, "hit"), (HIT_BY, "hitby")):
            if flags & bit:
                identity = rng.choice(identities + [None])
                out += element(identity)
                f[key] = identity if identity is not None else "none"
        f["mode"] = (flags & GUIDE_MODE) >> 10
        if f["mode"]:
            f["strength"] = float_bits(rng)
            f["count"] = rng.choice([0, 5, 253, 254, 70000])
            out += struct.pack("<I", f["strength"]) + squeezed(f["count"])
        if flags & INVULNERABLE:
            f["invuln"] = rng.choice([1, 200, 300, 65535])
            out += squeezed(f["invuln"])
        print(out.hex() + " " + fields_line([], f))


# ---- whole states ----

def read_list(r, entries):
    """A replicated list; the raw values, in hex."""
    raw = []
    for kind, value in entries:
        if kind == 0:
            raw.append(r.take(value).hex())
        elif kind == 2:
            n = r.u32()
            r.take(min(n, r.remaining()))
        elif kind in (3, 4):
            read_element(r)
    return raw


def read_brain(r, brain):
    raw = read_list(r, brain["variables"])
    frames = []
    while True:
        flags = r.u8()
        if flags & 0x06 == 0x06:
            break
        width = flags & 0x06
        index = r.u8() if width == 0 else r.u16() if width == 0x02 else r.u32()
        position = r.u16() if flags & 0x08 else r.u8()
        entries = brain["methods"].get(str(index))
        if entries is None:
            break  # a method the class does not have: the list stops here
        frames.append("%d@%d:%s" % (index, position, ",".join(read_list(r, entries))))
        if not flags & 0x01:
            break
    return "brain raw=%s frames=%s" % (",".join(raw), ";".join(frames))


def sections(layout_path, state_hex):
    with open(layout_path) as f:
        layout = json.load(f)
    r = Reader(bytes.fromhex(state_hex))
    for brain in layout["brains"]:
        print(read_brain(r, brain))
    pos = [r.f32_bits() for _ in range(3)] if layout["position"] else []
    ori = [r.f32_bits() for _ in range(3)] if layout["orientation"] else []
    print("creature pos=%s ori=%s" % (vec(pos), vec(ori)))
    if layout["fighter"]:
        print(fields_line([], read_physics(r)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "decode":
        decode(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "sections":
        sections(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "encode":
        encode(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
