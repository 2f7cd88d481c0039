/*
 * Gives the decoder target a packed sample behind its size, the same sample unpacked, and a run of
 * 300 zero bytes.
 */
#include "seeds.h"
#include "testkit/lzrw3a_encoder.h"
#include "testkit/packed_contents.h"

TARNEK_FUZZ_SEEDS(lzrw3a_fuzz) {
    // Only the two low size bytes are filled in below, so the sample must stay under 65536 bytes.
    const auto text = testkit::mixed_sample(2000, 11);
    // The expected size (u32), then the stream.
    std::vector<std::uint8_t> sized = {std::uint8_t(text.size()), std::uint8_t(text.size() >> 8), 0, 0};
    const auto stream = testkit::lzrw3a::compress(text);
    sized.insert(sized.end(), stream.begin(), stream.end());
    return {sized, text, std::vector<std::uint8_t>(300, 0)};
}
