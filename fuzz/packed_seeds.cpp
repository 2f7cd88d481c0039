/*
 * Gives the unpacking target small samples of stored, compressed and MD5-carrying contents, some
 * streams put together by hand, and an input of a single byte.
 */
#include "seeds.h"
#include "testkit/lzrw3a_encoder.h"
#include "testkit/packed_contents.h"

TARNEK_FUZZ_SEEDS(packed_fuzz) {
    const auto text = testkit::mixed_sample(3000, 7);
    // 400 equal bytes give the packer nothing but repeats.
    const std::vector<std::uint8_t> run(400, 'r');
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    return {
        testkit::pack_stored(abc),
        testkit::pack_lzrw3a(text),
        testkit::pack_lzrw3a(run),
        testkit::pack_lzrw3a_md5(text),
        testkit::pack_stream(3, testkit::lzrw3a::store(abc)),
        testkit::pack_stream(18, testkit::lzrw3a::StreamWriter().copy(0, 18).bytes()),
        {5},
    };
}
