#pragma once
// Small helpers the asset readers share for walking object data.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/contents.h"
#include "data/objects_file.h"

namespace qb {

// Texts taken from blocks inside object data lose every trailing zero byte,
// not only the one that the string rule drops.
inline std::string trim_trailing_zeros(ByteView bytes) {
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
}

// Reads a u32-length block as text with its trailing zero bytes removed.
inline std::string read_trimmed_text(Contents& in) {
    const std::uint32_t n = in.u32();
    return trim_trailing_zeros(in.bytes(n));
}

// The children of an object that name an entry of its file's object table.
// Stored child indices are not checked by the file reader, so every walk over
// children goes through here. Errors name the file and the object.
inline std::vector<std::uint32_t> valid_children(const ObjectsFile& file, const ObjectInfo& info) {
    std::vector<std::uint32_t> out = file.children(info);
    std::erase_if(out, [&](std::uint32_t i) { return i >= file.objects.size(); });
    return out;
}

struct ChunkSpan {
    std::uint8_t id = 0;
    std::uint64_t end = 0;    // just past the body
    std::uint64_t start = 0;  // the body, just after the head
};

// The chunks from the position on; stops quietly at the first head whose end
// lies beyond the data. Only a head cut short raises.
inline std::vector<ChunkSpan> chunks_of(Contents& in) {
    std::vector<ChunkSpan> spans;
    while (in.remaining() > 1) {
        const ChunkHead head = begin_chunk(in);
        if (head.end > in.size() || head.end < in.pos) break;
        spans.push_back({head.id, head.end, in.pos});
        in.seek(head.end);
    }
    return spans;
}

// Moves past one chunk whole.
inline void skip_chunk(Contents& in) { in.seek(begin_chunk(in).end); }

}  // namespace qb
