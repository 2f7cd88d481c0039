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

// Moves past one chunk whole.
inline void skip_chunk(Contents& in) { in.seek(begin_chunk(in).end); }

}  // namespace qb
