/*
 * Pins down the byte forms of integers, strings, blocks, chunks, references and GUIDs in the
 * binary data. Contents moves a position through its bytes and throws FormatError when a read
 * would pass the end; ContentsWriter appends to a growing byte vector. The tests feed hand-written
 * bytes to the reader, or write values and read them back, and at_end() then shows that a value
 * took exactly the bytes it should.
 */
#include "data/contents.h"

#include <gtest/gtest.h>

#include <limits>

#include "testkit/expect.h"

namespace {

using qb::Contents;
using qb::ContentsWriter;
using qb::FormatError;
using testkit::bytes;
using testkit::expect_error;

Contents reader(std::vector<std::uint8_t> data) { return Contents{std::move(data)}; }

// Up to 253 the value is its own byte. 0xFE announces a 16-bit value and 0xFF a 32-bit one, low
// byte first, so 254 is stored as FE, FE 00. 65535 would fit 16 bits but is written in the
// five-byte form; 65534 is the largest in three.
TEST(Contents, SqueezedWritesTheShortestFormAndReadsEveryForm) {
    const struct {
        std::uint32_t value;
        std::vector<std::uint8_t> stored;
    } cases[] = {
        {0, bytes({0x00})},
        {253, bytes({0xFD})},
        {254, bytes({0xFE, 0xFE, 0x00})},
        {65534, bytes({0xFE, 0xFE, 0xFF})},
        {65535, bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00})},
        {0xFFFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ContentsWriter w;
        w.squeezed(c.value);
        EXPECT_EQ(w.data, c.stored);
        auto in = reader(c.stored);
        EXPECT_EQ(in.squeezed(), c.value);
        EXPECT_TRUE(in.at_end());
    }
    EXPECT_EQ(reader(bytes({0xFE, 0x05, 0x00})).squeezed(), 5u);  // a longer form than needed
}

// The position in the message is where the failing part begins, not the whole value: a squeezed
// integer has already taken its marker byte, so its missing 16 bits fail at 1, and a block or
// string fails at 4, after its length.
TEST(Contents, ReadsPastTheEndFailWithPositionAndSize) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        void (*read)(Contents&);
        std::string_view message;
        std::uint64_t pos_after;
    } cases[] = {
        {"u16 of a squeezed integer", bytes({0xFE, 0x01}), [](Contents& c) { c.squeezed(); },
         "Contents: read of 2 bytes at 1 exceeds size 2", 1},
        {"u8 at the end", bytes({1, 2, 3, 4, 5}), [](Contents& c) { c.skip(5), c.u8(); },
         "Contents: read of 1 bytes at 5 exceeds size 5", 5},
        {"u32", bytes({1, 2, 3}), [](Contents& c) { c.u32(); },
         "Contents: read of 4 bytes at 0 exceeds size 3", 0},
        {"guid", bytes({1, 2, 3}), [](Contents& c) { c.guid(); },
         "Contents: read of 16 bytes at 0 exceeds size 3", 0},
        {"block body", bytes({3, 0, 0, 0, 'a'}), [](Contents& c) { c.block(); },
         "Contents: read of 3 bytes at 4 exceeds size 5", 4},
        {"string body", bytes({9, 0, 0, 0}), [](Contents& c) { c.string(); },
         "Contents: read of 9 bytes at 4 exceeds size 4", 4},
        {"bytes", bytes({1, 2}), [](Contents& c) { c.bytes(3); },
         "Contents: read of 3 bytes at 0 exceeds size 2", 0},
        {"need", bytes({}), [](Contents& c) { c.need(1); },
         "Contents: read of 1 bytes at 0 exceeds size 0", 0},
        {"seek", bytes({1, 2}), [](Contents& c) { c.seek(3); }, "Contents: seek past end", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = reader(c.data);
        expect_error<FormatError>([&] { c.read(in); }, c.message);
        // A failed read does not move past the part it could not get, and what came before it
        // stays consumed.
        EXPECT_EQ(in.pos, c.pos_after);
        EXPECT_EQ(in.data, c.data);
    }
}

// 1.0f is 0x3F800000, hence the bytes 00 00 80 3F.
TEST(Contents, FixedSizeValuesAreLittleEndian) {
    auto in = reader(bytes({0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F, 0xAB}));
    EXPECT_EQ(in.u16(), 0x1234);
    EXPECT_EQ(in.u32(), 0x12345678u);
    EXPECT_EQ(in.f32(), 1.0f);
    EXPECT_EQ(in.u8(), 0xAB);

    ContentsWriter w;
    w.u16(0x1234);
    w.u32(0x12345678);
    w.f32(1.0f);
    EXPECT_EQ(w.data, bytes({0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F}));
}

// The end itself is a legal position, so seek(3) works on three bytes, while the same call on two
// bytes fails in the table above. Seeking backwards is allowed too.
TEST(Contents, SeekToTheEndLeavesNothing) {
    auto in = reader(bytes({1, 2, 3}));
    in.seek(3);
    EXPECT_TRUE(in.at_end());
    in.seek(0);
    EXPECT_EQ(in.u8(), 1);
}

// The stored length counts the final NUL, so "ab" may have length 3 or 2. Inner NULs and a second
// final one belong to the text, which is why the expected strings give their length.
TEST(Contents, StringsDropOnlyOneFinalNul) {
    const struct {
        std::vector<std::uint8_t> stored;
        std::string text;
    } cases[] = {
        {bytes({3, 0, 0, 0, 'a', 'b', 0}), "ab"},
        {bytes({2, 0, 0, 0, 'a', 'b'}), "ab"},
        {bytes({4, 0, 0, 0, 'a', 'b', 0, 0}), std::string("ab\0", 3)},
        {bytes({4, 0, 0, 0, 'a', 0, 'b', 0}), std::string("a\0b", 3)},
        {bytes({1, 0, 0, 0, 0}), ""},
        {bytes({0, 0, 0, 0}), ""},
    };
    for (const auto& c : cases) {
        auto in = reader(c.stored);
        EXPECT_EQ(in.string(), c.text);
        EXPECT_TRUE(in.at_end());
    }
    // The writer adds the NUL to "ab" and counts it, giving length 3, but stores an empty string
    // as a bare length 0.
    ContentsWriter w;
    w.string("ab");
    w.string("");
    EXPECT_EQ(w.data, bytes({3, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0}));
}

TEST(Contents, BlocksCopyAndBytesView) {
    ContentsWriter w;
    w.block(bytes("xyz"));
    w.block({});
    auto in = reader(w.data);
    EXPECT_EQ(in.block(), bytes("xyz"));
    EXPECT_EQ(in.block(), bytes({}));
    EXPECT_TRUE(in.at_end());

    auto view_in = reader(bytes("hello"));
    auto view = view_in.bytes(4);
    // bytes() points into the reader's own data, so the view is good only as long as that data
    // stays in place.
    EXPECT_EQ(view.data(), view_in.data.data());
    EXPECT_EQ(view.size(), 4u);
}

// Chunk sizes switch form later than squeezed integers: 254 still fits one byte, and from 255 on
// the size is 0xFF and 32 bits. The head is thus 2 or 6 bytes long, and which one is known only
// when the body is complete.
TEST(Contents, ChunkSizesUseOneOrFiveBytes) {
    const struct {
        std::size_t body;
        std::vector<std::uint8_t> head;
    } cases[] = {
        {0, bytes({7, 0x00})},
        {254, bytes({7, 0xFE})},
        {255, bytes({7, 0xFF, 0xFF, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ContentsWriter w;
        auto at = w.begin_chunk(7);
        w.data.insert(w.data.end(), c.body, 0xAA);
        w.end_chunk(at);
        ASSERT_EQ(w.data.size(), c.head.size() + c.body);
        EXPECT_EQ(std::vector<std::uint8_t>(w.data.begin(), w.data.begin() + c.head.size()), c.head);

        auto in = reader(w.data);
        auto head = qb::begin_chunk(in);
        EXPECT_EQ(head.id, 7);
        EXPECT_EQ(head.end, w.data.size());
    }
}

TEST(Contents, NestedChunksSeeTheirFinalSizes) {
    ContentsWriter w;
    auto outer = w.begin_chunk(1);
    auto inner = w.begin_chunk(2);
    w.data.insert(w.data.end(), 300, 0x55);
    // The inner chunk is closed first, since its 6-byte head counts towards the outer size: 6 +
    // 300 = 306.
    w.end_chunk(inner);
    w.end_chunk(outer);
    // outer: id, FF + u32 (1 + 5 + 300), inner: id, FF + u32 300, body
    auto in = reader(w.data);
    auto o = qb::begin_chunk(in);
    EXPECT_EQ(o.end, w.data.size());
    auto i = qb::begin_chunk(in);
    EXPECT_EQ(i.id, 2);
    EXPECT_EQ(i.end, w.data.size());
    EXPECT_EQ(in.pos, 12u);
}

// Reading a head does not compare its size with the data: id 5 and size 200 end at 2 + 200 = 202
// although three bytes exist. A sized head has no id, so its end is 5 + 16.
TEST(Contents, ChunkPastTheEndFailsOnlyWhenRead) {
    auto in = reader(bytes({5, 200, 1}));
    auto head = qb::begin_chunk(in);
    EXPECT_EQ(head.end, 202u);
    EXPECT_EQ(in.u8(), 1);
    expect_error<FormatError>([&] { in.u8(); }, "Contents: read of 1 bytes at 3 exceeds size 3");

    auto sized = reader(bytes({0xFF, 0x10, 0, 0, 0}));
    EXPECT_EQ(qb::begin_sized(sized), 5u + 16u);
}

// Kind 1 is a local index in 16 bits; kinds 2, 3 and 4 are pool indexes in 8, 16 and 32 bits.
// Kinds 5 to 49 are empty and take no further bytes. From 50 on the kind byte holds the local
// index itself, so 255 means 255 - 50 = 205.
TEST(Contents, ReferencesByKindByte) {
    using qb::Reference;
    const struct {
        std::vector<std::uint8_t> stored;
        Reference ref;
    } cases[] = {
        {bytes({0}), {}},
        {bytes({1, 0x34, 0x12}), {Reference::kLocal, 0x1234}},
        {bytes({2, 7}), {Reference::kPool, 7}},
        {bytes({3, 0x00, 0x01}), {Reference::kPool, 256}},
        {bytes({4, 1, 0, 0, 1}), {Reference::kPool, 0x01000001}},
        {bytes({5}), {}},
        {bytes({49}), {}},
        {bytes({50}), {Reference::kLocal, 0}},
        {bytes({255}), {Reference::kLocal, 205}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.stored[0]));
        auto in = reader(c.stored);
        EXPECT_EQ(Reference::read(in), c.ref);
        EXPECT_TRUE(in.at_end());
    }
}

// The first three groups of the text are little-endian numbers, so bytes 0 to 3 print as 03020100;
// the last eight bytes print in stored order.
TEST(Contents, GuidTextAndPool) {
    qb::Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[i] = std::uint8_t(i);
    EXPECT_EQ(g.str(), "03020100-0504-0706-0809-0a0b0c0d0e0f");
    EXPECT_EQ(qb::Guid{}.str(), "00000000-0000-0000-0000-000000000000");

    ContentsWriter w;
    w.guid_pool({g, qb::Guid{}});
    auto in = reader(w.data);
    EXPECT_EQ(in.u8(), 1);
    EXPECT_EQ(in.u16(), 2);
    EXPECT_EQ(in.guid(), g);
    EXPECT_EQ(in.guid(), qb::Guid{});
    EXPECT_TRUE(in.at_end());
}

// Byte 0 decides before byte 15, so b is smaller despite its 0xFF.
TEST(Contents, GuidsOrderBytewise) {
    qb::Guid a, b;
    a.bytes[0] = 1;
    b.bytes[15] = 0xFF;
    EXPECT_LT(b, a);
    EXPECT_NE(a, b);
}

}  // namespace
