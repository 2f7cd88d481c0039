#pragma once
// An LZRW3-A compressor for tests: the engine only decompresses, so round
// trips need one. It keeps the decoder's hash table step by step, so every
// copy item it writes names a table entry that holds, when decoded, exactly
// the position it matched against.
#include <cstdint>
#include <span>
#include <vector>

namespace testkit::lzrw3a {

// Writes a stream item by item, for tests that need a particular one: a given
// table index, a stream that ends after a control word, a cut copy item.
class StreamWriter {
public:
    // The flag word: 0 for a compressed stream (1 would mean copy mode).
    explicit StreamWriter(std::uint8_t flag = 0);

    StreamWriter& literal(std::uint8_t byte);
    // A copy of `length` (3 to 18) bytes from the position in table entry `index` (0 to 4095).
    StreamWriter& copy(unsigned index, unsigned length);
    // Starts a new group now: a control word whose bits are all 0 until items follow.
    StreamWriter& control_word();

    const std::vector<std::uint8_t>& bytes() const { return out_; }

private:
    void next_item(bool is_copy);

    std::vector<std::uint8_t> out_;
    std::size_t control_at_ = 0;
    unsigned items_in_group_ = 16;
};

// A compressed stream (flag word 0) that decodes to `input`. Greedy: at each
// position the longest match among the 8 entries of the position's row.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input);

// A stream in copy mode: the flag word 1, then the bytes as they are.
std::vector<std::uint8_t> store(std::span<const std::uint8_t> input);

}  // namespace testkit::lzrw3a
