#!/usr/bin/python3
"""The network data hash of a set of objects files, read on its own.

usage: data_hash.py STEM=PATH ...

Reads each file's object table from the file layout (signature, header
chunk, transfer agent record, contents chunk, the object-info records) and
builds the hashed stream: files in byte-wise order of their stems; per file
the stem, then per object in table order its class path, its name and its
16 GUID bytes, and, unless the class path begins with a media prefix, the
file's bytes from the object's data offset up to the next greater data
offset or the end of the file. Prints the MD5 of the stream (hashlib) in
hexadecimal.
"""
import hashlib
import struct
import sys

MEDIA = ("Image", "Sound", "Mesh", "Animation", "Music", "Wave", "Font", "Texture")


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short file at %d" % self.pos)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def size(self):
        s = self.u8()
        return self.u32() if s == 0xFF else s

    def block(self):
        return self.take(self.u32())


def text(raw):
    """The string rule: one final NUL is not part of the text."""
    return raw[:-1] if raw.endswith(b"\0") else raw


def info_record(r):
    version = r.u8()
    end = r.size()
    end += r.pos
    name = text(r.block())
    class_path = text(r.block())
    guid = r.take(16) if version >= 2 else bytes(16)
    r.pos = end  # flag, stamp, flags and the tail are not hashed
    ext_end = r.size()
    ext_end += r.pos
    offset = r.u32()
    r.pos = ext_end
    return class_path, name, guid, offset


def object_table(data):
    r = Reader(data)
    signature = text(r.take(r.u32()))
    if signature != b"Quenvartis Bolravinthexa Objects File2":
        raise ValueError("not an objects file")
    if r.u8() != 2:
        raise ValueError("format")
    r.u32()  # the transfer agent's extended-data count
    r.u32()  # the header block's length
    if r.u8() != 9:
        raise ValueError("header version")
    r.size()
    info_record(r)  # the transfer agent
    r.u8()  # contents version
    contents_end = r.size()
    r.pos += contents_end  # the pool is not hashed
    count = r.u32()
    return [info_record(r) for _ in range(count)]


def stream(files):
    out = bytearray()
    for stem in sorted(files, key=lambda s: s.encode("latin-1")):
        data = files[stem]
        out += stem.encode("latin-1")
        table = object_table(data)
        offsets = sorted([t[3] for t in table] + [len(data)])
        for class_path, name, guid, offset in table:
            out += class_path + name + guid
            if class_path.startswith(tuple(m.encode() for m in MEDIA)) or offset >= len(data):
                continue
            end = min(o for o in offsets if o > offset)
            out += data[offset:end]
    return bytes(out)


def main():
    files = {}
    for arg in sys.argv[1:]:
        stem, path = arg.split("=", 1)
        with open(path, "rb") as f:
            files[stem] = f.read()
    print(hashlib.md5(stream(files)).hexdigest())


if __name__ == "__main__":
    main()
