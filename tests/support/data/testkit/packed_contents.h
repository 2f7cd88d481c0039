#pragma once
// Packed contents as objects files store them: a squeezed method number, then
// method 0 a block, method 6 the unpacked size and an LZRW3-A stream, method 7
// the MD5 digest of the contents before that.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace testkit {

using ByteSpan = std::span<const std::uint8_t>;

std::vector<std::uint8_t> pack_stored(ByteSpan contents);          // method 0
std::vector<std::uint8_t> pack_lzrw3a(ByteSpan contents);          // method 6, compressed
std::vector<std::uint8_t> pack_lzrw3a_md5(ByteSpan contents);      // method 7, compressed

// Method 6 or 7 around any stream and any stated size, for streams that do
// not decode to their size or digests that do not match.
std::vector<std::uint8_t> pack_stream(std::uint32_t unpacked_size, ByteSpan stream);
std::vector<std::uint8_t> pack_stream_md5(const std::array<std::uint8_t, 16>& digest,
                                          std::uint32_t unpacked_size, ByteSpan stream);

// Deterministic test contents that compress the way game data does: runs of
// text with repeated words, and binary records of small varying numbers.
std::vector<std::uint8_t> mixed_sample(std::size_t size, std::uint32_t seed = 1);

}  // namespace testkit
