#pragma once
// The MD5 message digest (RFC 1321): checks contents packed with method 7 and
// fingerprints the game data for network play.
#include <array>
#include <cstdint>
#include <span>

namespace qb {

using Md5Digest = std::array<std::uint8_t, 16>;

// The 16 digest bytes in the order RFC 1321 prints them.
Md5Digest md5(std::span<const std::uint8_t> bytes);

}  // namespace qb
