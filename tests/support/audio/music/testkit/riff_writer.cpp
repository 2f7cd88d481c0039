/*
 * Turns RIFF trees into bytes. Fields appends little-endian values to one growing buffer; Chunk
 * puts such a buffer, or a list of child chunks, under an identifier. Data flows from a filled
 * Fields into a plain chunk, from there into lists and forms, and the bytes() of the root walks
 * down the tree. Sizes are worked out during that walk, so a tree may still be changed until then.
 */
#include "testkit/riff_writer.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace testkit::music {

Guid guid(std::uint32_t seed) {
    Guid g;
    // A fixed pattern with the seed in the first four bytes and its
    // complement in the last, so that no two seeds share a byte run.
    for (std::size_t i = 0; i < 16; ++i) g.bytes[i] = std::uint8_t(0x40 + i * 7);
    // Seed 1 gives 01 00 00 00 in front and FE FF FF FF at the back.
    for (std::size_t i = 0; i < 4; ++i) {
        g.bytes[i] = std::uint8_t(seed >> (8 * i));
        g.bytes[12 + i] = std::uint8_t(~seed >> (8 * i));
    }
    return g;
}

Fields& Fields::u8(std::uint8_t v) {
    data_.push_back(v);
    return *this;
}

Fields& Fields::u16(std::uint16_t v) {
    data_.push_back(std::uint8_t(v));
    data_.push_back(std::uint8_t(v >> 8));
    return *this;
}

Fields& Fields::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
}

// The shifts work on the bit pattern as an integer, so the low byte comes first whatever the
// host's byte order.
Fields& Fields::f64(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) data_.push_back(std::uint8_t(bits >> (8 * i)));
    return *this;
}

Fields& Fields::fourcc(std::string_view four) {
    // Checked before the append: a code of another length would shift every field after it.
    if (four.size() != 4) throw std::invalid_argument("a four-character code has four characters");
    data_.insert(data_.end(), four.begin(), four.end());
    return *this;
}

Fields& Fields::guid(const Guid& g) { return bytes(g.bytes); }

// The span must not view this object's own buffer, which the insert may reallocate.
Fields& Fields::bytes(std::span<const std::uint8_t> b) {
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}

Fields& Fields::zeros(std::size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
}

// The lead byte tells how many continuation bytes follow, each adding six bits: E2 82 AC becomes
// 0x20AC. The text is not validated, and a sequence cut off by the end of the text yields the bits
// read so far.
std::vector<std::uint16_t> utf16_units(std::string_view text) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = std::uint8_t(text[i]);
        std::uint32_t code = c;
        std::size_t extra = 0;
        if (c >= 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        ++i;
        for (std::size_t k = 0; k < extra && i < text.size(); ++k, ++i)
            code = (code << 6) | (std::uint8_t(text[i]) & 0x3F);
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(std::uint16_t(0xD800 + (code >> 10)));
            out.push_back(std::uint16_t(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(std::uint16_t(code));
        }
    }
    return out;
}

Fields& Fields::utf16z(std::string_view text) {
    for (std::uint16_t unit : utf16_units(text)) u16(unit);
    return u16(0);
}

// The count is in units, not characters, and a text of `units` or more leaves no zero unit at the
// end.
Fields& Fields::utf16_fixed(std::string_view text, std::size_t units) {
    auto all = utf16_units(text);
    all.resize(units, 0);
    for (std::uint16_t unit : all) u16(unit);
    return *this;
}

Fields& Fields::cstring(std::string_view text) {
    data_.insert(data_.end(), text.begin(), text.end());
    return u8(0);
}

Chunk Chunk::plain(std::string_view id, Bytes body) {
    Chunk c;
    c.id = std::string(id);
    c.body = std::move(body);
    return c;
}

Chunk Chunk::list(std::string_view type, std::vector<Chunk> children) {
    Chunk c;
    c.id = "LIST";
    c.type = std::string(type);
    c.children = std::move(children);
    return c;
}

Chunk Chunk::riff(std::string_view type, std::vector<Chunk> children) {
    Chunk c = list(type, std::move(children));
    c.id = "RIFF";
    return c;
}

std::uint32_t Chunk::true_size() const {
    if (!is_container()) return std::uint32_t(body.size());
    // The 4 is the type code. A child counts with its header and pad byte: a 3-byte body makes a
    // 12-byte child, so the list around it has size 16, while the child's own size stays 3.
    std::size_t size = 4;
    for (const Chunk& child : children) size += child.bytes().size();
    return std::uint32_t(size);
}

Bytes Chunk::bytes() const {
    Fields f;
    f.fourcc(id);
    const std::uint32_t size = true_size();
    f.u32(declared_size.value_or(size));
    if (is_container()) {
        f.fourcc(type);
        for (const Chunk& child : children) f.bytes(child.bytes());
    } else {
        f.bytes(body);
    }
    // The pad follows the true size, not the declared one, so a lie changes the four size bytes
    // and nothing else in the layout.
    if (size % 2 == 1) f.u8(0);
    return f.take();
}

Chunk unfo(std::string_view name) { return Chunk::list("UNFO", {Chunk::plain("UNAM", Fields().utf16z(name))}); }

Chunk info(std::string_view name) { return Chunk::list("INFO", {Chunk::plain("INAM", Fields().cstring(name))}); }

Chunk version(std::uint32_t ms, std::uint32_t ls) { return Chunk::plain("vers", Fields().u32(ms).u32(ls)); }

Chunk guid_chunk(const Guid& g) { return Chunk::plain("guid", Fields().guid(g)); }

}  // namespace testkit::music
