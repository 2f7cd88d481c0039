// The LZRW3-A decoder two ways: the input as a u32 expected size and a
// stream, and the input as contents that the test compressor packs, which
// must decode back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "data/lzrw3a.h"
#include "testkit/lzrw3a_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (size >= 4) {
        const std::uint32_t expected = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                       std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
        try {
            (void)qb::lzrw3a::decompress(input.subspan(4), expected);
        } catch (const qb::FormatError&) {
        }
    }
    const auto stream = testkit::lzrw3a::compress(input);
    const auto back = qb::lzrw3a::decompress(stream, size);
    if (!std::equal(back.begin(), back.end(), input.begin(), input.end())) std::abort();
    return 0;
}
