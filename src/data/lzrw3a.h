#pragma once
// The LZRW3-A decompressor used by packed contents (methods 6 and 7).
#include <cstdint>

#include "data/contents.h"

namespace qb::lzrw3a {

// Decodes a whole LZRW3-A stream: a 4-byte flag word (first byte 1: the rest
// is stored as it is) and groups of a u16 control word and up to 16 literal
// or copy items. A compressed stream must decode to exactly `expected` bytes.
// Throws FormatError.
Bytes decompress(ByteView stream, std::uint64_t expected);

}  // namespace qb::lzrw3a
