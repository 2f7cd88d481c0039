/*
 * Reads and writes little-endian values, length-prefixed data, chunks and references over a byte
 * vector. Each read passes through need() before it touches data, then moves pos on; a composite
 * read that fails can therefore leave pos past its own prefix. The chunk readers return the
 * absolute end of a body, which a caller can compare with pos or hand to seek(). The writer only
 * appends, except in end_chunk(), which inserts a size in front of a body already written.
 */
#include "data/contents.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "data/byte_order.h"

namespace qb {

std::string read_message(std::uint64_t n, std::uint64_t pos, std::uint64_t size) {
    return "Contents: read of " + std::to_string(n) + " bytes at " + std::to_string(pos) +
           " exceeds size " + std::to_string(size);
}

// The first three groups are stored little-endian, so their bytes print in reverse, while the last
// eight print as stored. The buffer holds 32 digits, 4 hyphens and the NUL.
std::string Guid::str() const {
    const auto& b = bytes;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

bool Guid::is_zero() const {
    for (auto b : bytes)
        if (b != 0) return false;
    return true;
}

// ---- reading ----------------------------------------------------------------

void Contents::need(std::uint64_t n) const {
    // Comparing n with what is left, rather than pos + n with the size, keeps a huge n from
    // wrapping past the test. It relies on pos never exceeding size(), since remaining() is an
    // unsigned subtraction.
    if (n > remaining()) throw FormatError(read_message(n, pos, size()));
}

std::uint8_t Contents::u8() {
    need(1);
    return data[pos++];
}

std::uint16_t Contents::u16() {
    need(2);
    const std::uint16_t v = load_le16(data.data() + pos);
    pos += 2;
    return v;
}

std::uint32_t Contents::u32() {
    need(4);
    const std::uint32_t v = load_le32(data.data() + pos);
    pos += 4;
    return v;
}

float Contents::f32() { return std::bit_cast<float>(u32()); }

Guid Contents::guid() {
    need(16);
    Guid g;
    std::memcpy(g.bytes.data(), data.data() + pos, 16);
    pos += 16;
    return g;
}

// A first byte up to 0xFD is the value itself, 0xFE announces a u16 and 0xFF a u32: FE 2C 01 reads
// as 300. A small value in a wide form is accepted too.
std::uint32_t Contents::squeezed() {
    const std::uint8_t first = u8();
    if (first < 0xFE) return first;
    if (first == 0xFE) return u16();
    return u32();
}

Bytes Contents::block() {
    const std::uint32_t n = u32();
    need(n);
    // The result is a copy, so unlike the view from bytes() it stays valid when data changes.
    Bytes out(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + n));
    pos += n;
    return out;
}

// The stored length counts the NUL: 03 00 00 00 61 62 00 gives "ab". NULs further inside stay in
// the result, and pos moves by the full n whether or not one was dropped.
std::string Contents::string() {
    const std::uint32_t n = u32();
    need(n);
    const char* text = reinterpret_cast<const char*>(data.data() + pos);
    // Only the final byte is examined: the writer always adds exactly one NUL.
    const std::uint32_t length = (n >= 1 && text[n - 1] == '\0') ? n - 1 : n;
    std::string out(text, length);
    pos += n;
    return out;
}

ByteView Contents::bytes(std::uint64_t n) {
    need(n);
    ByteView view(data.data() + pos, std::size_t(n));
    pos += n;
    return view;
}

void Contents::skip(std::uint64_t n) {
    need(n);
    pos += n;
}

void Contents::seek(std::uint64_t p) {
    if (p > size()) throw FormatError("Contents: seek past end");
    pos = p;
}

// Unlike squeezed(), 0xFE is here a plain size of 254; only 0xFF announces a wider value, a u32.
static std::uint64_t read_size(Contents& in) {
    const std::uint8_t s = in.u8();
    if (s != 0xFF) return s;
    return in.u32();
}

ChunkHead begin_chunk(Contents& in) {
    ChunkHead head;
    head.id = in.u8();
    const std::uint64_t size = read_size(in);
    // The size counts from after the size field, so pos must be read once read_size() has moved
    // it. The end is not checked against the data here; a body that claims too much raises
    // FormatError only when a read or seek() goes past the end.
    head.end = in.pos + size;
    return head;
}

std::uint64_t begin_sized(Contents& in) {
    const std::uint64_t size = read_size(in);
    return in.pos + size;
}

Reference Reference::read(Contents& in) {
    const std::uint8_t k = in.u8();
    switch (k) {
    case 0: return {};
    case 1: return {kLocal, in.u16()};
    case 2: return {kPool, in.u8()};
    case 3: return {kPool, in.u16()};
    case 4: return {kPool, in.u32()};
    default: break;
    }
    // Small local indices share the kind byte: 50 is local object 0 and 255 is local object 205.
    if (k >= 50) return {kLocal, std::uint32_t(k - 50)};
    return {};  // kinds 5 to 49 carry nothing
}

// ---- writing ----------------------------------------------------------------

void ContentsWriter::u16(std::uint16_t v) {
    data.push_back(std::uint8_t(v));
    data.push_back(std::uint8_t(v >> 8));
}

void ContentsWriter::u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) data.push_back(std::uint8_t(v >> shift));
}

void ContentsWriter::f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }

static std::uint32_t checked_length(std::size_t n) {
    // Lengths are u32 on disk; a longer block would be silently cut.
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("ContentsWriter: block of 4 GiB or more");
    return std::uint32_t(n);
}

void ContentsWriter::block(ByteView bytes) {
    u32(checked_length(bytes.size()));
    data.insert(data.end(), bytes.begin(), bytes.end());
}

// Empty text is a bare zero length with no NUL, while "ab" is stored with length 3.
// Contents::string() restores both.
void ContentsWriter::string(std::string_view text) {
    if (text.empty()) {
        u32(0);
        return;
    }
    u32(checked_length(text.size() + 1));
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
}

void ContentsWriter::squeezed(std::uint32_t v) {
    // The game's own writer keeps 65535 out of the three-byte form; files
    // and digests compared byte for byte depend on doing the same.
    if (v <= 253) {
        data.push_back(std::uint8_t(v));
    } else if (v <= 65534) {
        data.push_back(0xFE);
        u16(std::uint16_t(v));
    } else {
        // 65535 thus takes five bytes, FF FF FF 00 00, while 65534 takes three, FE FE FF.
        data.push_back(0xFF);
        u32(v);
    }
}

void ContentsWriter::guid_pool(const std::vector<Guid>& guids) {
    // The count is stored as a u16. Testing it before the first push leaves data untouched when
    // this throws.
    if (guids.size() > 0xFFFF) throw std::length_error("ContentsWriter: GUID pool over 65535 entries");
    data.push_back(1);
    u16(std::uint16_t(guids.size()));
    for (const auto& g : guids) data.insert(data.end(), g.bytes.begin(), g.bytes.end());
}

// Returns where the body starts, to be passed to end_chunk() once the body is written. No room is
// reserved for the size, as its width depends on the body's length.
std::uint64_t ContentsWriter::begin_chunk(std::uint8_t id) {
    data.push_back(id);
    return data.size();
}

// Inserting the size shifts the body by one or five bytes, so positions saved inside it become
// stale. Nested chunks must therefore be closed innermost first. A body of 300 bytes gets FF 2C 01
// 00 00, and one of 254 still fits the single byte, because only 255 is the marker.
void ContentsWriter::end_chunk(std::uint64_t size_pos) {
    const std::uint64_t body = data.size() - size_pos;
    const auto at = data.begin() + std::ptrdiff_t(size_pos);
    if (body <= 254) {
        data.insert(at, std::uint8_t(body));
        return;
    }
    const std::uint32_t n = checked_length(body);
    const std::uint8_t wide[5] = {0xFF, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                  std::uint8_t(n >> 24)};
    data.insert(at, std::begin(wide), std::end(wide));
}

}  // namespace qb
