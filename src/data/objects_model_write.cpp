// The writer of the exact model: every member in the size encoding the model
// recorded, every offset computed, data records and payloads in canonical order.
#include <limits>

#include "data/objects_model.h"

namespace qbo {

namespace {

constexpr std::uint64_t kMaxFileBytes = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void too_large() { throw Error("the file would be larger than 4 GB"); }

// Offsets are u32, so writing anything whose offset or length would not fit
// would silently corrupt the file.
std::uint32_t checked_u32(std::uint64_t n) {
    if (n > kMaxFileBytes) too_large();
    return std::uint32_t(n);
}

void write_info(Writer& w, const Info& info, std::uint32_t data_offset) {
    w.u8(info.version);
    const std::uint64_t body = w.bytes.size();
    w.block(info.name);
    w.block(info.class_path);
    // Any version above 3 writes every field: the writer does not judge versions.
    if (info.version > 1) w.append(info.guid.bytes);
    if (info.version > 2) {
        w.u8(info.flag);
        w.u32(info.stamp);
    }
    if (info.version > 3) w.u32(info.flags);
    w.append(info.tail);
    w.end_chunk(body, info.size);

    const std::uint64_t ext = w.bytes.size();
    w.u32(data_offset);
    w.append(info.ext_tail);
    w.end_chunk(ext, info.ext_size);
}

void write_contents_chunk(Writer& w, const File& f) {
    w.u8(f.contents_version);
    const std::uint64_t body = w.bytes.size();
    if (f.contents_version == 1) {
        w.block(f.contents_block);
        w.append(f.contents_guid.bytes);
        w.u8(f.pool_flag);
        if (f.pool_flag == 1) {
            if (f.pool.size() > 0xFFFF) throw Error("the GUID pool has more than 65535 entries");
            w.u16(std::uint16_t(f.pool.size()));
            for (const auto& g : f.pool) w.append(g.bytes);
        } else if (!f.pool.empty()) {
            throw Error("the GUID pool has entries but pool_flag is not 1");
        }
        w.u8(f.end_flag);
    }
    w.append(f.contents_tail);
    w.end_chunk(body, f.contents_size);
}

Bytes build_header(const File& f, const std::vector<std::uint32_t>& data_offsets) {
    Writer w;
    w.u8(f.header_version);
    write_info(w, f.agent, f.agent.data_offset);
    write_contents_chunk(w, f);
    w.u32(checked_u32(f.objects.size()));
    for (std::size_t i = 0; i < f.objects.size(); ++i)
        write_info(w, f.objects[i].info, data_offsets[i]);
    w.append(f.header_tail);
    w.end_chunk(1, f.header_size);
    return std::move(w.bytes);
}

// The stored form of each object's contents. Views point into the model or
// into `made`, which holds the method-0 forms the writer had to make.
struct StoredContents {
    std::vector<Bytes> made;
    std::vector<ByteView> views;
};

bool packed_still_matches(const Object& o) {
    if (o.packed.empty()) return false;
    try {
        return decompress(o.packed) == o.contents;
    } catch (const Error&) {
        return false;  // an undecodable packed form is replaced, not an error
    }
}

StoredContents stored_contents(const File& f) {
    StoredContents s;
    s.made.resize(f.objects.size());  // sized once: views into it stay valid
    s.views.resize(f.objects.size());
    for (std::size_t i = 0; i < f.objects.size(); ++i) {
        const Object& o = f.objects[i];
        if (!(o.info.flags & 2)) {
            s.views[i] = o.contents;
        } else if (o.keep_packed || packed_still_matches(o)) {
            s.views[i] = o.packed;
        } else {
            // Method 0: squeezed method number 0, then the contents as a block.
            Writer w;
            w.u8(0);
            w.block(o.contents);
            s.made[i] = std::move(w.bytes);
            s.views[i] = s.made[i];
        }
    }
    return s;
}

std::uint64_t record_size(const Object& o, ByteView stored) {
    std::uint64_t n = 16 + stored.size() + o.links.size() + o.children.size();
    for (const auto& e : o.ex) n += e.name.size() + 8;
    return n;
}

}  // namespace

void Writer::u16(std::uint16_t v) {
    bytes.push_back(std::uint8_t(v));
    bytes.push_back(std::uint8_t(v >> 8));
}

void Writer::u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(std::uint8_t(v >> shift));
}

void Writer::block(ByteView b) {
    u32(checked_u32(b.size()));
    append(b);
}

void Writer::end_chunk(std::uint64_t at, ChunkSize form) {
    const std::uint64_t s = bytes.size() - at;
    const auto where = bytes.begin() + std::ptrdiff_t(at);
    if (s <= 254 && form != ChunkSize::wide) {
        bytes.insert(where, std::uint8_t(s));
        return;
    }
    const std::uint32_t n = checked_u32(s);
    const std::uint8_t field[5] = {255, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                   std::uint8_t(n >> 24)};
    bytes.insert(where, std::begin(field), std::end(field));
}

Bytes File::write() const {
    const StoredContents stored = stored_contents(*this);

    Writer out;
    out.block(signature);
    out.u8(format);
    out.u32(0);  // the transfer agent has no extended-data entries

    // Offsets are fixed-width, so a header laid out with zeros has the final length.
    std::vector<std::uint32_t> data_offsets(objects.size(), 0);
    const std::uint64_t header_length = build_header(*this, data_offsets).size();

    // Everything is placed in 64 bits first: a file past 4 GiB fails here,
    // before gigabytes are built only to be thrown away.
    std::uint64_t at = out.bytes.size() + 4 + header_length;
    std::vector<std::uint64_t> record_at(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        record_at[i] = at;
        at += record_size(objects[i], stored.views[i]);
    }
    std::vector<std::uint64_t> payload_at;
    for (const auto& o : objects)
        for (const auto& e : o.ex) {
            payload_at.push_back(at);
            at += 5 + e.payload.size();
        }
    const std::uint64_t total = at + trailing.size();
    if (total > kMaxFileBytes) too_large();
    for (std::size_t i = 0; i < objects.size(); ++i) data_offsets[i] = std::uint32_t(record_at[i]);

    const Bytes header = build_header(*this, data_offsets);
    out.bytes.reserve(total);
    out.block(header);

    std::size_t next_payload = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Object& o = objects[i];
        out.block(stored.views[i]);
        out.block(o.links);
        out.block(o.children);
        out.u32(std::uint32_t(o.ex.size()));
        for (const auto& e : o.ex) {
            out.block(e.name);
            out.u32(std::uint32_t(payload_at[next_payload++]));
        }
    }
    for (const auto& o : objects)
        for (const auto& e : o.ex) {
            out.u8(e.kind);
            out.block(e.payload);
        }
    out.append(trailing);
    return std::move(out.bytes);
}

}  // namespace qbo
