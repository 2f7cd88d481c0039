#!/usr/bin/python3
"""An independent reader and writer of recording files.

Written from the description of objects files and of the "SessionRecord"
contents alone, with nothing but struct, uuid and json, to check the
engine's recording writer and readers against.

usage:
  recording_reader.py read FILE
      Prints every "SessionRecord" object of the objects file, in table
      order:
        file name=HEX guid=GUID
        record object=GUID version=V name=HEX master=GUID modifiers=GUID,...
               session=GUID end=N length=BITS date=N reserved=N player=HEX
               server=HEX timelines=M
        timeline HEX states=K
        state TIME HEX
      (one line each; texts and names as the hex of their bytes, GUIDs in
      their 8-4-4-4-12 form, the length as the hex of its binary32 bits).
      Fields a version does not store print their defaults.
  recording_reader.py write FILE JSON
      Writes an objects file from the JSON description:
        {"file_name": "...", "file_guid": "GUID",
         "objects": [{"class": "SessionRecord", "guid": "GUID",
                      "version": V, "name": "...", "master": "GUID",
                      "modifiers": ["GUID", ...], "session": "GUID",
                      "end": N, "length": F, "date": N, "reserved": N,
                      "player": "...", "server": "...",
                      "timelines": [["HEX", [[TIME, "HEX"], ...]], ...]},
                     {"class": "Other", "guid": "GUID"}]}
      The contents hold the fields of their version only.
  recording_reader.py positions FILE BRAINS
      For every timeline of the first record that holds states: a line
      "timeline TEXT" (its name up to the first zero byte) and per state
      "TIME X Y Z": the position in the physics part of a fighter's state
      with BRAINS brain sections whose classes replicate no variables, and
      no position or orientation of the creature's own, to two decimals.
"""
import json
import os
import struct
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import state_decoder  # noqa: E402

SIGNATURE = b"Quenvartis Bolravinthexa Objects File2"
RECORD_CLASS = "SessionRecord"


class Short(Exception):
    pass


class In(state_decoder.Reader):
    """The state decoder's reader made strict: reading past the end raises Short."""

    def __init__(self, data, pos=0):
        super().__init__(data)
        self.pos = pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Short("read of %d bytes at %d exceeds size %d" % (n, self.pos, len(self.data)))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def size(self):
        s = self.u8()
        return self.u32() if s == 255 else s

    def block(self):
        return self.take(self.u32())

    def text(self):
        """The string rule of object tables: one final zero byte dropped."""
        b = self.block()
        return b[:-1] if b.endswith(b"\0") else b

    def chunk(self):
        tag = self.u8()
        n = self.size()
        return tag, self.pos + n


def guid_text(b):
    return str(uuid.UUID(bytes_le=bytes(b)))


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


# ---- objects files ----

def read_info(r):
    version = r.u8()
    end = r.size()
    end += r.pos
    info = {"name": r.text(), "class": r.text(), "guid": bytes(16), "flags": 0}
    if version >= 2:
        info["guid"] = r.take(16)
    if version >= 3:
        r.u8()
        r.u32()
    if version == 4:
        info["flags"] = r.u32()
    r.pos = end
    ext_end = r.size()
    ext_end += r.pos
    info["offset"] = r.u32()
    r.pos = ext_end
    return info


def read_objects_file(data):
    r = In(data)
    sig = r.block()
    if sig.rstrip(b"\0") != SIGNATURE or len(sig) - len(SIGNATURE) > 1:
        raise Short("not an objects file")
    if r.u8() != 2:
        raise Short("format")
    r.u32()
    header = r.u32()
    header_end = r.pos + header
    tag, _ = r.chunk()
    if tag != 9:
        raise Short("header version")
    agent = read_info(r)
    _, contents_end = r.chunk()
    r.pos = contents_end
    objects = [read_info(r) for _ in range(r.u32())]
    if r.pos > header_end:
        raise Short("header overrun")
    for o in objects:
        d = In(data, o["offset"])
        o["contents"] = d.block()
        o["links"] = d.block()
        o["children"] = d.block()
        if o["flags"] & 2:
            raise Short("packed contents are not written by recordings")
    return agent, objects


def size_bytes(n):
    return bytes([n]) if n < 255 else b"\xff" + struct.pack("<I", n)


def chunk(tag, body):
    return bytes([tag]) + size_bytes(len(body)) + body


def block(b):
    return struct.pack("<I", len(b)) + b


def text_block(s):
    return block(s + b"\0") if s else block(b"")


def info_bytes(name, cls, guid, offset):
    body = text_block(name) + text_block(cls) + guid + b"\0" + struct.pack("<II", 0, 0)
    ext = struct.pack("<I", offset)
    return bytes([4]) + size_bytes(len(body)) + body + size_bytes(len(ext)) + ext


def write_objects_file(name, guid, objects):
    """objects: (name, class, guid, contents, links, children)."""

    def header(offsets):
        contents = block(b"") + bytes(16) + b"\x01" + struct.pack("<H", 0) + b"\x01"
        body = info_bytes(name, b"TransferAgent\\Win\\File", guid, 0) + chunk(1, contents)
        body += struct.pack("<I", len(objects))
        for o, off in zip(objects, offsets):
            body += info_bytes(o[0], o[1], o[2], off)
        return chunk(9, body)

    sig = block(SIGNATURE + b"\0")
    h = header([0] * len(objects))
    offsets = []
    at = len(sig) + 1 + 4 + 4 + len(h)
    records = b""
    for o in objects:
        offsets.append(at)
        rec = block(o[3]) + block(o[4]) + block(o[5]) + struct.pack("<I", 0)
        records += rec
        at += len(rec)
    h = header(offsets)
    return sig + b"\x02" + struct.pack("<I", 0) + struct.pack("<I", len(h)) + h + records


# ---- record contents ----

def record_string(r):
    b = r.block()
    zero = b.find(b"\0")
    return b if zero < 0 else b[:zero]


def read_record(contents):
    r = In(contents)
    version, _ = r.chunk()
    rec = {"version": version, "name": record_string(r), "master": bytes(16), "modifiers": [],
           "session": bytes(16), "end": 0, "length": 0, "date": 0, "reserved": 1, "player": b"",
           "server": b"", "timelines": []}
    if not 2 <= version <= 5:
        return rec
    rec["master"] = r.take(16)
    if r.u8() == 1:
        rec["modifiers"] = [r.take(16) for _ in range(r.u16())]
    for _ in range(max(0, r.i32())):
        _, end = r.chunk()
        name = r.block()
        states = []
        for _ in range(max(0, r.i32())):
            t = r.u32()
            states.append((t, r.block()))
        rec["timelines"].append((name, states))
        r.pos = end
    rec["session"] = r.take(16)
    rec["end"] = r.u32()
    if version >= 4:
        rec["length"] = r.u32()
    if version == 2:
        return rec
    rec["date"] = r.u32()
    rec["reserved"] = r.u32()
    if version == 5:
        rec["player"] = record_string(r)
        rec["server"] = record_string(r)
    return rec


def record_bytes(o):
    v = o.get("version", 5)
    body = text_block(o.get("name", "").encode("latin-1"))
    if 2 <= v <= 5:
        body += guid_bytes(o.get("master", str(uuid.UUID(int=0))))
        mods = o.get("modifiers", [])
        body += b"\x01" + struct.pack("<H", len(mods)) + b"".join(guid_bytes(g) for g in mods)
        lines = o.get("timelines", [])
        body += struct.pack("<I", len(lines))
        for name, states in lines:
            inner = block(bytes.fromhex(name)) + struct.pack("<I", len(states))
            for t, h in states:
                inner += struct.pack("<I", t) + block(bytes.fromhex(h))
            body += chunk(1, inner)
        body += guid_bytes(o.get("session", str(uuid.UUID(int=0))))
        body += struct.pack("<I", o.get("end", 0))
        if v >= 4:
            body += struct.pack("<f", o.get("length", 0.0))
        if v >= 3:
            body += struct.pack("<II", o.get("date", 0), o.get("reserved", 1))
        if v == 5:
            body += text_block(o.get("player", "").encode("latin-1"))
            body += text_block(o.get("server", "").encode("latin-1"))
            body += bytes(50)
    return chunk(v, body)


# ---- commands ----

def read(path):
    with open(path, "rb") as f:
        agent, objects = read_objects_file(f.read())
    print("file name=%s guid=%s" % (agent["name"].hex(), guid_text(agent["guid"])))
    for o in objects:
        if o["class"] != RECORD_CLASS.encode():
            continue
        rec = read_record(o["contents"])
        print("record object=%s version=%d name=%s master=%s modifiers=%s session=%s end=%d length=%08x "
              "date=%d reserved=%d player=%s server=%s timelines=%d"
              % (guid_text(o["guid"]), rec["version"], rec["name"].hex(), guid_text(rec["master"]),
                 ",".join(guid_text(g) for g in rec["modifiers"]), guid_text(rec["session"]), rec["end"],
                 rec["length"], rec["date"], rec["reserved"], rec["player"].hex(), rec["server"].hex(),
                 len(rec["timelines"])))
        for name, states in rec["timelines"]:
            print("timeline %s states=%d" % (name.hex(), len(states)))
            for t, b in states:
                print("state %d %s" % (t, b.hex()))


def write(path, layout_path):
    with open(layout_path) as f:
        layout = json.load(f)
    objects = []
    for o in layout["objects"]:
        contents = record_bytes(o) if o["class"] == RECORD_CLASS else b"\x01\x01\x00"
        objects.append((o.get("name", "").encode("latin-1"), o["class"].encode(), guid_bytes(o["guid"]),
                        contents, b"\x02\x00\x01\x00", b"\x01\x01\x00"))
    data = write_objects_file(layout["file_name"].encode("latin-1"), guid_bytes(layout["file_guid"]), objects)
    with open(path, "wb") as f:
        f.write(data)


class AnyMethod(dict):
    """Every method of a class that replicates no variables."""

    def get(self, key, default=None):
        return []


def positions(path, brains):
    with open(path, "rb") as f:
        _, objects = read_objects_file(f.read())
    rec = next(read_record(o["contents"]) for o in objects if o["class"] == RECORD_CLASS.encode())
    for name, states in rec["timelines"]:
        if not states:
            continue
        zero = name.find(b"\0")
        print("timeline %s" % (name if zero < 0 else name[:zero]).decode("latin-1"))
        for t, b in states:
            r = state_decoder.Reader(b)
            for _ in range(brains):
                state_decoder.read_brain(r, {"variables": [], "methods": AnyMethod()})
            pos = [struct.unpack("<f", struct.pack("<I", bits))[0] for bits in state_decoder.read_physics(r)["pos"]]
            print("%d %.2f %.2f %.2f" % (t, pos[0], pos[1], pos[2]))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "positions":
        positions(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
