/*
 * Builds packed test contents by appending their parts in the order a reader meets them, and
 * generates the plain sample data to put in them. The compressing functions only work out the
 * digest, size and stream, then hand them to the raw-stream functions, so well-formed and
 * deliberately wrong contents share one layout. No part refers to another by offset, so the order
 * of the append calls is the format.
 */
#include "testkit/packed_contents.h"

#include <string_view>

#include "data/contents.h"
#include "data/md5.h"
#include "testkit/lzrw3a_encoder.h"

namespace testkit {
namespace {

// The move matters: w.data is a member, so a plain return would copy it.
std::vector<std::uint8_t> header(std::uint32_t method) {
    qb::ContentsWriter w;
    w.squeezed(method);
    return std::move(w.data);
}

void append(std::vector<std::uint8_t>& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_size(std::vector<std::uint8_t>& out, std::uint32_t size) {
    qb::ContentsWriter w;
    w.squeezed(size);
    append(out, w.data);
}

}  // namespace

std::vector<std::uint8_t> pack_stored(ByteSpan contents) {
    qb::ContentsWriter w;
    w.squeezed(0);
    w.block(contents);
    return std::move(w.data);
}

std::vector<std::uint8_t> pack_stream(std::uint32_t unpacked_size, ByteSpan stream) {
    auto out = header(6);
    append_size(out, unpacked_size);
    append(out, stream);
    return out;
}

std::vector<std::uint8_t> pack_stream_md5(const std::array<std::uint8_t, 16>& digest,
                                          std::uint32_t unpacked_size, ByteSpan stream) {
    auto out = header(7);
    append(out, digest);
    append_size(out, unpacked_size);
    append(out, stream);
    return out;
}

std::vector<std::uint8_t> pack_lzrw3a(ByteSpan contents) {
    return pack_stream(std::uint32_t(contents.size()), lzrw3a::compress(contents));
}

std::vector<std::uint8_t> pack_lzrw3a_md5(ByteSpan contents) {
    return pack_stream_md5(qb::md5(contents), std::uint32_t(contents.size()), lzrw3a::compress(contents));
}

std::vector<std::uint8_t> mixed_sample(std::size_t size, std::uint32_t seed) {
    static constexpr std::string_view kWords[] = {
        "Mesh",  "Standard", "Actor",  "Image",    "\\",     "Value", "FLOAT", "Scene",
        "robot", "arena",    "the",    "fighter",  "Behavior", "void", "int",  "CObject",
        "{",     "}",        "return", "Material", "(",      ")",     ";",     "\r\n",
    };
    std::uint32_t state = seed * 2654435761u + 1;
    // An xorshift step over one shared state. Every draw depends on the ones before it, so adding,
    // removing or reordering a call changes all the bytes that follow for a given seed.
    const auto next = [&] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    std::vector<std::uint8_t> out;
    out.reserve(size + 64);
    while (out.size() < size) {
        if (next() % 2 == 0) {  // a line of text
            for (unsigned n = 4 + next() % 12; n > 0; --n) {
                const auto word = kWords[next() % std::size(kWords)];
                out.insert(out.end(), word.begin(), word.end());
                out.push_back(' ');
            }
        } else {  // binary records: floats near each other, small indices
            for (unsigned n = 2 + next() % 8; n > 0; --n) {
                // 0x3F800000 is 1.0f, and the largest step, 4095 * 64, gives 0x3F83FFC0, so the
                // floats run from 1.0 to just under 1.03125 and share their high bytes.
                const std::uint32_t value = 0x3F800000u + (next() % 4096) * 64;
                for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(value >> (8 * k)));
                out.push_back(std::uint8_t(next() % 16));
                out.push_back(0);
            }
        }
    }
    // The loop overshoots by up to one line or group of records; this cuts the last one off at
    // exactly size bytes.
    out.resize(size);
    return out;
}

}  // namespace testkit
