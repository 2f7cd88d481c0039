#pragma once
// The MD5 message digest (RFC 1321): checks contents packed with method 7 and
// fingerprints the game data for network play.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qb {

using Md5Digest = std::array<std::uint8_t, 16>;

// The 16 digest bytes in the order RFC 1321 prints them.
Md5Digest md5(std::span<const std::uint8_t> bytes);

// The same digest of a message given in pieces: what md5() gives for the
// pieces joined, without joining them.
class Md5 {
public:
    void update(std::span<const std::uint8_t> bytes);
    Md5Digest finish();  // once; the object is spent after it

private:
    std::uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint8_t block_[64] = {};
    std::size_t held_ = 0;    // bytes waiting in block_
    std::uint64_t total_ = 0;  // bytes given so far
};

}  // namespace qb
