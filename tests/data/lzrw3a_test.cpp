#include "data/lzrw3a.h"

#include <gtest/gtest.h>

#include "testkit/expect.h"
#include "testkit/lzrw3a_encoder.h"
#include "testkit/packed_contents.h"

namespace {

using qb::FormatError;
using testkit::bytes;
using testkit::expect_error;
using testkit::lzrw3a::StreamWriter;

// The table row of three history bytes, as the format defines it.
unsigned row_of(std::uint8_t x, std::uint8_t y, std::uint8_t z) {
    const std::uint32_t h = (std::uint32_t(x) << 8) ^ (std::uint32_t(y) << 4) ^ z;
    return ((40543u * h) >> 4) & 511u;
}

TEST(Lzrw3a, CopyModeReturnsTheBodyWhateverTheSize) {
    EXPECT_EQ(qb::lzrw3a::decompress(bytes({1, 0, 0, 0, 'a', 'b', 'c'}), 99), bytes("abc"));
    // Only the first byte of the flag word is examined.
    EXPECT_EQ(qb::lzrw3a::decompress(bytes({1, 7, 7, 7}), 5), bytes({}));
}

TEST(Lzrw3a, BareFlagWordDecodesToNothing) {
    EXPECT_EQ(qb::lzrw3a::decompress(bytes({0, 0, 0, 0}), 0), bytes({}));
    expect_error<FormatError>([] { qb::lzrw3a::decompress(bytes({0, 0, 0, 0}), 1); },
                              "LZRW3-A: decoded 0 bytes, expected 1");
}

TEST(Lzrw3a, FirstTableEntriesPointAtThePrefix) {
    const auto stream = StreamWriter().copy(0, 18).bytes();
    EXPECT_EQ(stream, bytes({0, 0, 0, 0, 0x01, 0x00, 0x0F, 0x00}));
    EXPECT_EQ(qb::lzrw3a::decompress(stream, 18), bytes("123456789012345678"));
    // Any untouched entry does the same; a shorter copy takes the start.
    EXPECT_EQ(qb::lzrw3a::decompress(StreamWriter().copy(4095, 3).bytes(), 3), bytes("123"));
}

TEST(Lzrw3a, CopiesRepeatWhatTheyHaveJustWritten) {
    // Three literals enter the position of the first into row(abc), entry 0
    // of the row (the cycle starts at 0); a copy of 9 from there overlaps itself.
    const unsigned index = row_of('a', 'b', 'c') * 8;
    const auto stream = StreamWriter().literal('a').literal('b').literal('c').copy(index, 9).bytes();
    EXPECT_EQ(qb::lzrw3a::decompress(stream, 12), bytes("abcabcabcabc"));
}

TEST(Lzrw3a, CopyEntersPendingLiteralsThenItsOwnPosition) {
    // "xy" are two pending literals when the copy comes: the copy enters
    // position 18 (x) and 19 (y) by their hashes, then writes its own position
    // 20 into its index's row. Later copies find each of them.
    const unsigned prefix_copy = 5 * 8 + 3;  // an untouched entry: the prefix "123"
    StreamWriter w;
    w.literal('x').literal('y').copy(prefix_copy, 3);  // "xy123"
    const auto decoded = [&](StreamWriter s, std::size_t size) { return qb::lzrw3a::decompress(s.bytes(), size); };
    // Entries: row(xy1) cycle 0 = 18, row(y12) cycle 1 = 19, row 5 cycle 2 = 20.
    EXPECT_EQ(decoded(StreamWriter(w).copy(row_of('x', 'y', '1') * 8 + 0, 3), 8), bytes("xy123xy1"));
    EXPECT_EQ(decoded(StreamWriter(w).copy(row_of('y', '1', '2') * 8 + 1, 4), 9), bytes("xy123y123"));
    EXPECT_EQ(decoded(StreamWriter(w).copy(5 * 8 + 2, 3), 8), bytes("xy123123"));
}

TEST(Lzrw3a, StreamMayEndRightAfterAControlWord) {
    EXPECT_EQ(qb::lzrw3a::decompress(StreamWriter().control_word().bytes(), 0), bytes({}));
    auto full_group = StreamWriter();
    for (int k = 0; k < 16; ++k) full_group.literal(std::uint8_t('a' + k));
    full_group.control_word();
    EXPECT_EQ(qb::lzrw3a::decompress(full_group.bytes(), 16), bytes("abcdefghijklmnop"));
}

TEST(Lzrw3a, RejectsMalformedStreams) {
    auto sixteen_literals = StreamWriter();
    for (int k = 0; k < 16; ++k) sixteen_literals.literal('z');
    auto one_byte_after_group = sixteen_literals.bytes();
    one_byte_after_group.push_back(0);
    auto cut_copy = StreamWriter().literal('a').copy(0, 3).bytes();
    cut_copy.pop_back();

    const struct {
        const char* name;
        std::vector<std::uint8_t> stream;
        std::uint64_t expected;
        std::string_view message;
    } cases[] = {
        {"empty", bytes({}), 0, "LZRW3-A: stream too short"},
        {"three bytes", bytes({0, 0, 0}), 0, "LZRW3-A: stream too short"},
        {"copy mode in three bytes", bytes({1, 0, 0}), 0, "LZRW3-A: stream too short"},
        {"one byte of control word", bytes({0, 0, 0, 0, 0}), 0, "LZRW3-A: truncated control word"},
        {"one byte after a full group", one_byte_after_group, 16, "LZRW3-A: truncated control word"},
        {"copy item cut", cut_copy, 4, "LZRW3-A: truncated copy item"},
        {"too long", StreamWriter().copy(0, 18).bytes(), 17, "LZRW3-A: decoded 18 bytes, expected 17"},
        {"too short", StreamWriter().copy(0, 18).bytes(), 19, "LZRW3-A: decoded 18 bytes, expected 19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<FormatError>([&] { qb::lzrw3a::decompress(c.stream, c.expected); }, c.message);
    }
}

TEST(Lzrw3a, OutputPastTheExpectedSizeIsCountedNotKept) {
    // 1000 copies of 18 bytes: the message still gives the whole length, and
    // a truncation after the expected size is reached is still reported.
    StreamWriter w;
    for (int k = 0; k < 1000; ++k) w.copy(0, 18);
    for (std::uint64_t expected : {0ull, 17ull, 100ull, 17999ull}) {
        SCOPED_TRACE(expected);
        expect_error<FormatError>([&] { qb::lzrw3a::decompress(w.bytes(), expected); },
                                  "LZRW3-A: decoded 18000 bytes, expected " + std::to_string(expected));
    }
    auto literals = StreamWriter();
    for (int k = 0; k < 40; ++k) literals.literal('q');
    expect_error<FormatError>([&] { qb::lzrw3a::decompress(literals.bytes(), 39); },
                              "LZRW3-A: decoded 40 bytes, expected 39");
    auto cut = w.bytes();
    cut.pop_back();
    expect_error<FormatError>([&] { qb::lzrw3a::decompress(cut, 100); }, "LZRW3-A: truncated copy item");
    // A stated size far beyond what the stream could hold allocates nothing for it.
    expect_error<FormatError>([&] { qb::lzrw3a::decompress(w.bytes(), 0xFFFFFFFFull); },
                              "LZRW3-A: decoded 18000 bytes, expected 4294967295");
}

TEST(Lzrw3a, RoundTripsThroughTheTestCompressor) {
    std::vector<std::uint8_t> run(5000, 'r');
    std::vector<std::uint8_t> noise;
    std::uint32_t x = 12345;
    for (int k = 0; k < 3000; ++k) noise.push_back(std::uint8_t((x = x * 1103515245u + 12345u) >> 24));
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"one byte", bytes("a")},
        {"two bytes", bytes("ab")},
        {"the prefix itself", bytes("123456789012345678123456789012345678")},
        {"a long run", run},
        {"noise", noise},
        {"mixed 300 KiB", testkit::mixed_sample(300 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = testkit::lzrw3a::compress(c.data);
        EXPECT_EQ(qb::lzrw3a::decompress(stream, c.data.size()), c.data);
    }
    // The round trip proves something only if copies were made.
    const auto mixed = testkit::mixed_sample(300 * 1024);
    EXPECT_LT(testkit::lzrw3a::compress(mixed).size(), mixed.size() / 2);
    EXPECT_LT(testkit::lzrw3a::compress(run).size(), run.size() / 8);
}

}  // namespace
