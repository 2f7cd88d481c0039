// Contents::decompress: packed contents of methods 0, 5, 6 and 7.
#include <gtest/gtest.h>

#include "data/contents.h"
#include "data/md5.h"
#include "testkit/expect.h"
#include "testkit/lzrw3a_encoder.h"
#include "testkit/packed_contents.h"

namespace {

using qb::Contents;
using qb::FormatError;
using testkit::bytes;
using testkit::expect_error;

// Taking the first vector by value lets it be extended and returned without changing the caller's
// copy, so a header can be glued to a body inside one expression.
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Method 0 is followed by a length of fixed width, four bytes with the lowest first: 03 00 00 00
// means three bytes of content. Decoding stops after that many, so the trailing 'd' is dropped
// without an error.
TEST(Packed, StoredBlockIgnoresWhatFollows) {
    EXPECT_EQ(testkit::pack_stored(bytes("abc")), bytes({0x00, 0x03, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(Contents::decompress(bytes({0x00, 0x03, 0, 0, 0, 'a', 'b', 'c'})), bytes("abc"));
    EXPECT_EQ(Contents::decompress(bytes({0x00, 0x03, 0, 0, 0, 'a', 'b', 'c', 'd'})), bytes("abc"));
}

TEST(Packed, MethodMayUseALongerSqueezedForm) {
    const auto copy_mode = testkit::lzrw3a::store(bytes("abc"));
    // The marker 0xFE announces a two-byte number, so FE 06 00 is method 6. The next 00 is the
    // unpacked size, and the copy-mode stream starts right after it.
    EXPECT_EQ(Contents::decompress(cat(bytes({0xFE, 0x06, 0x00, 0x00}), copy_mode)), bytes("abc"));
    // The marker 0xFF announces a four-byte number, here method 0. The block length 03 00 00 00
    // follows in its usual fixed form, which is not squeezed.
    EXPECT_EQ(Contents::decompress(cat(bytes({0xFF, 0x00, 0x00, 0x00, 0x00, 0x03, 0, 0, 0}), bytes("abc"))),
              bytes("abc"));
}

// The header claims 1000 bytes but three come back, because the size check that fails in
// EmptyCompressedStream does not apply to a stream stored in copy mode.
TEST(Packed, CopyModeStreamIgnoresTheUnpackedSize) {
    EXPECT_EQ(Contents::decompress(testkit::pack_stream(1000, testkit::lzrw3a::store(bytes("abc")))),
              bytes("abc"));
}

TEST(Packed, EmptyCompressedStream) {
    EXPECT_EQ(Contents::decompress(testkit::pack_stream(0, bytes({0, 0, 0, 0}))), bytes({}));
    expect_error<FormatError>([] { Contents::decompress(testkit::pack_stream(1, bytes({0, 0, 0, 0}))); },
                              "LZRW3-A: decoded 0 bytes, expected 1");
}

TEST(Packed, RoundTripsEveryMethod) {
    // The empty sample covers a length of zero. The 70000-byte one does not fit in 16 bits, so its
    // squeezed size needs the 0xFF form with four bytes.
    const std::vector<std::vector<std::uint8_t>> samples = {
        {}, bytes("a"), bytes("hello hello hello hello"), testkit::mixed_sample(70000, 3)};
    for (const auto& contents : samples) {
        SCOPED_TRACE(contents.size());
        EXPECT_EQ(Contents::decompress(testkit::pack_stored(contents)), contents);
        EXPECT_EQ(Contents::decompress(testkit::pack_lzrw3a(contents)), contents);
        EXPECT_EQ(Contents::decompress(testkit::pack_lzrw3a_md5(contents)), contents);
    }
}

TEST(Packed, Method7ChecksTheDigestAfterTheLength) {
    const auto contents = testkit::mixed_sample(5000);
    const auto stream = testkit::lzrw3a::compress(contents);
    // The first, a middle and the last of the 16 digest bytes are spoiled in turn, so a comparison
    // that covered only part of the digest would be noticed. Flipping one bit guarantees that the
    // byte differs.
    for (std::size_t at : {0u, 7u, 15u}) {
        SCOPED_TRACE(at);
        auto digest = qb::md5(contents);
        digest[at] ^= 0x01;
        expect_error<FormatError>(
            [&] { Contents::decompress(testkit::pack_stream_md5(digest, 5000, stream)); },
            "Contents: decompressed block checksum mismatch");
    }
    // A wrong length is found first, by the decoder.
    expect_error<FormatError>(
        [&] { Contents::decompress(testkit::pack_stream_md5(qb::md5(contents), 4999, stream)); },
        "LZRW3-A: decoded 5000 bytes, expected 4999");
}

// The method number alone decides the outcome: a bare 5, a 5 with extra bytes and the longer form
// FE 05 00 give the same error.
TEST(Packed, Method5IsObsolete) {
    // Nothing after the method number is examined.
    for (const auto& packed : {bytes({5}), bytes({5, 1, 2, 3}), bytes({0xFE, 5, 0})}) {
        expect_error<qb::ObsoleteCompression>(
            [&] { Contents::decompress(packed); },
            "Contents: obsolete Vorpak compression (unreadable by the original engine)");
    }
    // It is a kind of FormatError.
    expect_error<FormatError>([] { Contents::decompress(bytes({5})); },
                              "Contents: obsolete Vorpak compression (unreadable by the original engine)");
}

TEST(Packed, RejectsUnsupportedMethods) {
    // The message must carry the decoded number, not the first byte: FE 2C 01 is 0x2C + 256 * 0x01
    // = 300. 253 is the largest method that fits in a single byte, since 0xFE and 0xFF are
    // markers.
    const struct {
        std::vector<std::uint8_t> packed;
        std::string_view message;
    } cases[] = {
        {bytes({1, 0, 0, 0, 0}), "Contents: unsupported compression method 1"},
        {bytes({4}), "Contents: unsupported compression method 4"},
        {bytes({8, 0, 0, 0, 0}), "Contents: unsupported compression method 8"},
        {bytes({0xFD}), "Contents: unsupported compression method 253"},
        {bytes({0xFE, 0x2C, 0x01}), "Contents: unsupported compression method 300"},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "Contents: unsupported compression method 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expect_error<FormatError>([&] { Contents::decompress(c.packed); }, c.message);
    }
}

TEST(Packed, TruncatedHeadersFailWithTheReadMessage) {
    // Offsets in the messages count from the start of the packed data. With a cut digest, the
    // method byte and 10 digest bytes make 11, and the read of 16 starts at 1. The last case has a
    // complete header, so the error comes from the decoder, which gets only two bytes.
    const struct {
        const char* name;
        std::vector<std::uint8_t> packed;
        std::string_view message;
    } cases[] = {
        {"empty", bytes({}), "Contents: read of 1 bytes at 0 exceeds size 0"},
        {"method cut", bytes({0xFE, 0x06}), "Contents: read of 2 bytes at 1 exceeds size 2"},
        {"block length cut", bytes({0, 3, 0}), "Contents: read of 4 bytes at 1 exceeds size 3"},
        {"block body cut", bytes({0, 3, 0, 0, 0, 'a'}), "Contents: read of 3 bytes at 5 exceeds size 6"},
        {"unpacked size missing", bytes({6}), "Contents: read of 1 bytes at 1 exceeds size 1"},
        {"unpacked size cut", bytes({6, 0xFF, 1, 2}), "Contents: read of 4 bytes at 2 exceeds size 4"},
        {"digest cut", cat(bytes({7}), std::vector<std::uint8_t>(10, 0xAB)),
         "Contents: read of 16 bytes at 1 exceeds size 11"},
        {"size after digest missing", cat(bytes({7}), std::vector<std::uint8_t>(16, 0xAB)),
         "Contents: read of 1 bytes at 17 exceeds size 17"},
        {"stream too short", bytes({6, 0, 0, 0}), "LZRW3-A: stream too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<FormatError>([&] { Contents::decompress(c.packed); }, c.message);
    }
}

}  // namespace
