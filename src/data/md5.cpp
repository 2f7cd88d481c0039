/*
 * Computes MD5 digests, either in one call or over input that arrives in pieces. Both ways feed
 * 64-byte blocks to transform(), which mixes each into four state words, and then hash a padded
 * tail of one or two blocks. Between update() calls the object carries the state, the total length
 * and any bytes that do not yet fill a block. finish() pads into that same state and resets
 * nothing, so it must come once, after the last update().
 */
#include "data/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "data/byte_order.h"

namespace qb {
namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), four rounds of sixteen steps.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row per round; the four amounts in a row repeat over its sixteen steps.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Which message word step i of each round takes.
constexpr std::size_t word_of(std::size_t i) {
    // Using the full i instead of i % 16 changes nothing, because multiples of 16 vanish in the
    // remainder: step 17 takes word (1 + 85) % 16 = 6.
    switch (i / 16) {
    case 0: return i;
    case 1: return (1 + 5 * i) % 16;
    case 2: return (5 + 3 * i) % 16;
    default: return (7 * i) % 16;
    }
}

template <std::size_t round>
constexpr std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Here x picks, bit by bit, between y and z; in the next round z picks between x and y.
    if constexpr (round == 0) return (x & y) | (~x & z);
    if constexpr (round == 1) return (x & z) | (y & ~z);
    if constexpr (round == 2) return x ^ y ^ z;
    return y ^ (x | ~z);
}

// One step a = b + ((a + mix(b, c, d) + X[k] + T[i]) <<< s). The roles of the
// four state words rotate by one each step (ABCD, DABC, CDAB, BCDA), so each
// step names its words by index and the compiler keeps them in registers.
template <std::size_t i>
inline void step(std::uint32_t (&s)[4], const std::uint32_t (&x)[16]) {
    // Step 1 gives a = 3, b = 0, c = 1, d = 2. The outer % 4 brings a back to 0 when i % 4 is 0.
    constexpr std::size_t a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
    s[a] = s[b] + std::rotl(s[a] + mix<i / 16>(s[b], s[c], s[d]) + x[word_of(i)] + kSine[i],
                            kShift[i / 16][i % 4]);
}

// A fold over the comma operator runs the steps strictly left to right, which matters because each
// step reads the word the one before it wrote.
template <std::size_t... i>
inline void all_steps(std::uint32_t (&s)[4], const std::uint32_t (&x)[16], std::index_sequence<i...>) {
    (step<i>(s, x), ...);
}

void transform(std::uint32_t (&state)[4], const std::uint8_t* block) {
    std::uint32_t x[16];
    for (std::size_t k = 0; k < 16; ++k) x[k] = load_le32(block + 4 * k);
    // The steps work on a copy because the block's starting state is still needed for the sum at
    // the end.
    std::uint32_t s[4] = {state[0], state[1], state[2], state[3]};
    all_steps(s, x, std::make_index_sequence<64>());
    for (std::size_t k = 0; k < 4; ++k) state[k] += s[k];
}

}  // namespace

void Md5::update(std::span<const std::uint8_t> bytes) {
    total_ += bytes.size();
    if (held_) {
        // With 60 bytes held and 100 arriving, 4 complete the block, 64 are hashed straight from
        // the input and 32 are held for the next call.
        const std::size_t take = std::min(bytes.size(), sizeof block_ - held_);
        std::memcpy(block_ + held_, bytes.data(), take);
        held_ += take;
        bytes = bytes.subspan(take);
        // Without this return, the code below would set held_ to 0 and lose the bytes just stored.
        if (held_ < sizeof block_) return;
        transform(state_, block_);
        held_ = 0;
    }
    const std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) transform(state_, bytes.data() + at);
    held_ = bytes.size() - whole;
    if (held_) std::memcpy(block_, bytes.data() + whole, held_);
}

Md5Digest Md5::finish() {
    // The padding of md5() below, after what is held.
    std::uint8_t tail[128] = {};
    if (held_) std::memcpy(tail, block_, held_);
    tail[held_] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes after the rest: 55 + 9 fills one block
    // exactly, while 56 needs a second.
    const std::size_t tail_size = held_ < 56 ? 64 : 128;
    const std::uint64_t bits = total_ * 8;
    for (std::size_t k = 0; k < 8; ++k) tail[tail_size - 8 + k] = std::uint8_t(bits >> (8 * k));
    for (std::size_t at = 0; at < tail_size; at += 64) transform(state_, tail + at);
    Md5Digest digest;
    // Each state word goes out low byte first, so digest[5] is bits 8 to 15 of state_[1].
    for (std::size_t k = 0; k < 16; ++k) digest[k] = std::uint8_t(state_[k / 4] >> (8 * (k % 4)));
    return digest;
}

// Whole blocks are hashed in place and only the last partial one is copied. Empty input still
// hashes one block, made of padding alone.
Md5Digest md5(std::span<const std::uint8_t> bytes) {
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) transform(state, bytes.data() + at);

    // Padding: one 1 bit, zeros up to 56 bytes modulo 64, then the length in
    // bits as a little-endian u64 (modulo 2^64).
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() - whole;
    if (rest) std::memcpy(tail, bytes.data() + whole, rest);
    tail[rest] = 0x80;
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(bytes.size()) * 8;
    for (std::size_t k = 0; k < 8; ++k) tail[tail_size - 8 + k] = std::uint8_t(bits >> (8 * k));
    for (std::size_t at = 0; at < tail_size; at += 64) transform(state, tail + at);

    Md5Digest digest;
    for (std::size_t k = 0; k < 16; ++k) digest[k] = std::uint8_t(state[k / 4] >> (8 * (k % 4)));
    return digest;
}

}  // namespace qb
