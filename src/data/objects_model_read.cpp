// The strict reader of the exact model: validates every rule of the format and
// names the first fault it meets.
#include <algorithm>
#include <cstring>

#include "data/byte_order.h"
#include "data/objects_model.h"

namespace qbo {

namespace {

std::string dec(std::uint64_t v) { return std::to_string(v); }

// The least a record of each kind takes, to bound what a stored count may reserve.
constexpr std::uint64_t kMinInfoBytes = 1 + 1 + 4 + 4 + 1 + 4;  // version, sizes, name, class, offset
constexpr std::uint64_t kMinEntryBytes = 4 + 4;                 // name length, payload offset

// Cannot wrap below zero: need() and seek() keep pos at or below limit.
std::uint64_t remaining(const Reader& r) { return r.limit - r.pos; }

// A length that runs past the limit throws in bytes() before anything is allocated for it.
Bytes block(Reader& r) {
    const std::uint32_t n = r.u32();
    return r.bytes(n);
}

// Consumes two sized chunks in a row, the record and then its extension. Later versions only
// append fields, so each test adds to what the lower version already read.
Info read_info(Reader& r) {
    Info info;
    info.version = r.u8();
    const std::uint64_t end = r.sized(&info.size);
    // The size is read (and must fit) before the version is judged.
    if (info.version < 1 || info.version > 4)
        throw Error("object info version " + dec(info.version) + " is not supported");
    info.name = block(r);
    info.class_path = block(r);
    if (info.version >= 2) info.guid = r.guid();
    if (info.version >= 3) {
        info.flag = r.u8();
        info.stamp = r.u32();
    }
    if (info.version >= 4) info.flags = r.u32();
    // The field reads above are bounded by the reader's limit, not by `end`, so a size too small
    // for its fields shows up only here. The test must come before the subtraction, which would
    // otherwise wrap to a huge count.
    if (end < r.pos) throw Error("object info overruns its chunk");
    info.tail = r.bytes(end - r.pos);

    const std::uint64_t ext_end = r.sized(&info.ext_size);
    info.data_offset = r.u32();
    if (ext_end < r.pos) throw Error("object info extension overruns its chunk");
    info.ext_tail = r.bytes(ext_end - r.pos);
    return info;
}

void read_contents_chunk(Reader& r, File& f) {
    std::uint64_t end = 0;
    f.contents_version = r.chunk(end, &f.contents_size);
    if (f.contents_version == 1) {
        f.contents_block = block(r);
        f.contents_guid = r.guid();
        f.pool_flag = r.u8();
        if (f.pool_flag == 1) {
            const std::uint16_t count = r.u16();
            // A stored count is not trusted with memory: 65535 entries claimed with 160 bytes left
            // reserve 10, and the eleventh guid() throws.
            f.pool.reserve(std::min<std::uint64_t>(count, remaining(r) / 16));
            for (std::uint32_t i = 0; i < count; ++i) f.pool.push_back(r.guid());
        }
        f.end_flag = r.u8();
    }
    if (end < r.pos) throw Error("transfer agent contents overrun their chunk");
    f.contents_tail = r.bytes(end - r.pos);
}

// Positions in this reader count from the start of the header block, whereas the data offsets it
// collects are positions in the whole file and are followed later by read_record().
void read_header(ByteView header, File& f) {
    Reader r(header);
    std::uint64_t end = 0;
    f.header_version = r.chunk(end, &f.header_size);
    if (f.header_version != 9)
        throw Error("transfer agent header version " + dec(f.header_version) +
                    " is not supported (only 9)");
    f.agent = read_info(r);
    read_contents_chunk(r, f);

    // The count has no limit of its own; it only may not reserve more than
    // the bytes could hold.
    const std::uint32_t count = r.u32();
    // The smallest record takes 15 bytes, so a count of 1000000 with 150 bytes left reserves room
    // for 10.
    f.objects.reserve(std::min<std::uint64_t>(count, remaining(r) / kMinInfoBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
        f.objects.emplace_back();
        f.objects.back().info = read_info(r);
    }
    if (end < r.pos) throw Error("object table overruns the header");
    f.header_tail = r.bytes(end - r.pos);
    // The tail takes what is left inside the chunk; bytes outside it have no place in the model
    // and so are refused.
    if (r.pos != r.limit)
        throw Error("the header block has " + dec(r.limit - r.pos) + " bytes after its chunk");
}

// An extended-data entry whose name has been read but whose payload has not. It holds indices, not
// pointers, because the `ex` vectors are still growing while these are collected.
struct PendingPayload {
    std::size_t object;
    std::size_t entry;
    std::uint32_t offset;
};

// Follows the stored offset even when it is not the canonical one, leaving only a note. `expected`
// then moves to the end of what was really read: with 500 expected, a 40-byte record at 520 is
// noted and the next is expected at 560, so one gap does not cause a note for every later record.
void read_record(Reader& r, std::size_t index, Object& o, std::uint64_t& expected,
                 std::vector<std::string>& notes, std::vector<PendingPayload>& payloads) {
    const std::uint32_t offset = o.info.data_offset;
    if (offset != expected)
        notes.push_back("object " + dec(index) + " data is at " + dec(offset) + ", not " +
                        dec(expected));
    r.seek(offset);
    Bytes stored = block(r);
    o.links = block(r);
    o.children = block(r);
    const std::uint32_t count = r.u32();
    o.ex.reserve(std::min<std::uint64_t>(count, remaining(r) / kMinEntryBytes));
    for (std::uint32_t j = 0; j < count; ++j) {
        Ex e;
        e.name = block(r);
        payloads.push_back({index, j, r.u32()});
        o.ex.push_back(std::move(e));
    }
    expected = r.pos;
    // Both forms are kept for packed contents, so the writer can reuse the stored bytes while they
    // still match. Decompression has to come before the move, which empties `stored`.
    if (o.info.flags & 2) {
        o.contents = decompress(stored);
        o.packed = std::move(stored);
        return;
    }
    o.contents = std::move(stored);
}

// Uses the same `expected` chain as the records, continued from the end of the last one. A payload
// takes 5 bytes (kind and length) plus its data.
void read_payload(Reader& r, const PendingPayload& p, Ex& e, std::uint64_t& expected,
                  std::vector<std::string>& notes) {
    if (p.offset != expected)
        notes.push_back("object " + dec(p.object) + " extended data " + dec(p.entry) + " is at " +
                        dec(p.offset) + ", not " + dec(expected));
    r.seek(p.offset);
    e.kind = r.u8();
    e.payload = block(r);
    expected = r.pos;
}

}  // namespace

void Reader::need(std::uint64_t n) const {
    // Compares by subtraction because pos + n could overflow for a huge n; this relies on pos
    // never passing limit.
    if (limit - pos < n)
        throw Error("read of " + dec(n) + " bytes at offset " + dec(pos) + " runs past the end (" +
                    dec(limit) + ")");
}

std::uint8_t Reader::u8() {
    need(1);
    return data[pos++];
}

std::uint16_t Reader::u16() {
    need(2);
    const std::uint16_t v = qb::load_le16(data.data() + pos);
    pos += 2;
    return v;
}

std::uint32_t Reader::u32() {
    need(4);
    const std::uint32_t v = qb::load_le32(data.data() + pos);
    pos += 4;
    return v;
}

Guid Reader::guid() {
    need(16);
    Guid g;
    std::memcpy(g.bytes.data(), data.data() + pos, 16);
    pos += 16;
    return g;
}

Bytes Reader::bytes(std::uint64_t n) {
    need(n);
    const auto first = data.begin() + std::ptrdiff_t(pos);
    pos += n;
    return Bytes(first, first + std::ptrdiff_t(n));
}

void Reader::seek(std::uint64_t p) {
    // Every later bounds check depends on this one, since limit - pos would wrap if pos were
    // beyond limit.
    if (p > limit) throw Error("seek past the end");
    pos = p;
}

// One byte holds sizes 0 to 254, and 255 announces a u32 instead. FF 0A 00 00 00 gives 10 and is
// marked wide, as one byte would have done; FF 2C 01 00 00 gives 300 and stays minimal, because
// that size has no shorter form.
std::uint64_t Reader::sized(ChunkSize* form) {
    std::uint64_t s = u8();
    ChunkSize kind = ChunkSize::minimal;
    if (s == 255) {
        s = u32();
        if (s <= 254) kind = ChunkSize::wide;
    }
    if (form) *form = kind;
    need(s);
    return pos + s;
}

std::uint8_t Reader::chunk(std::uint64_t& end, ChunkSize* form) {
    const std::uint8_t id = u8();
    end = sized(form);
    return id;
}

File File::read(ByteView bytes, bool header_only) {
    File f;
    Reader r(bytes);
    f.signature = block(r);
    const std::string signature = text_of(f.signature);
    // Tested before the general mismatch so that an old file gets its own message.
    if (signature == kOldSignature)
        throw Error("this is an old-format (\"File\", not \"File2\") QBObjects file, which is not supported");
    if (signature != kSignature2) throw Error("not a QBObjects file");

    f.format = r.u8();
    if (f.format != 2) throw Error("QBObjects format " + dec(f.format) + " is not supported (only 2)");
    const std::uint32_t agent_entries = r.u32();
    if (agent_entries != 0)
        throw Error("the transfer agent has " + dec(agent_entries) +
                    " extended data entries, which is not supported");

    const Bytes header = block(r);
    read_header(header, f);
    // Contents, links, notes and trailing bytes stay empty in this case, and stored data offsets
    // have not been checked against the file.
    if (header_only) return f;

    std::uint64_t expected = r.pos;
    std::vector<PendingPayload> payloads;
    // All records come first, then all payloads in object and entry order. That is the canonical
    // layout, so `expected` runs through both loops without a break.
    for (std::size_t i = 0; i < f.objects.size(); ++i)
        read_record(r, i, f.objects[i], expected, f.notes, payloads);
    for (const auto& p : payloads)
        read_payload(r, p, f.objects[p.object].ex[p.entry], expected, f.notes);

    // Whatever follows the piece read last is kept; with no objects, that is everything after the
    // header block.
    if (expected < r.limit) {
        r.seek(expected);
        f.trailing = r.bytes(r.limit - expected);
    }
    return f;
}

}  // namespace qbo
