/*
 * Checks the Cinepak decoder by building small frames with the test kit's writer, decoding them
 * and reading colours back from the picture. A frame holds strips, a strip holds codebook chunks
 * followed by a block chunk, and blocks pick codebook entries by index. The picture and the
 * codebooks live in the decoder and outlast a frame, so several tests decode twice on one decoder
 * and depend on the order of those calls. A new decoder starts with a black picture and zeroed
 * codebooks, which the expected zeros rely on.
 */
#include "assets/video/cinepak.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "testkit/cinepak_writer.h"

namespace {

using qb::CinepakDecoder;
using testkit::CinepakFrame;
using Block = CinepakFrame::Block;
using Entry = CinepakFrame::Entry;
using Rgb = std::array<int, 3>;

// Rows are packed without padding at 3 bytes per pixel, so width must be the width the decoder was
// made with. In an 8 wide picture, pixel (7, 3) starts at byte (3 * 8 + 7) * 3 = 93.
Rgb pixel(const CinepakDecoder& d, int width, int x, int y) {
    const std::uint8_t* p = d.picture().data() + (std::size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
}

// A grey entry whose four colours are all g.
Entry flat(std::uint8_t g) { return {g, g, g, g, 0, 0}; }

TEST(Cinepak, ShortFramesAndFramesWithoutStripsRepeatThePicture) {
    CinepakDecoder d(8, 4);
    // Strip bounds are top, left, bottom, right: 4 rows by 8 columns make two 4 x 4 blocks.
    d.decode(CinepakFrame(8, 4).strip(0, 0, 4, 8).codebook(0x26, {flat(50)}).blocks(0x32, {Block::v1(0), Block::v1(0)}).bytes());
    const auto before = d.picture();
    // Makes sure the picture is not blank, or the comparisons below would also hold for a decoder
    // that draws nothing.
    ASSERT_EQ(pixel(d, 8, 7, 3), (Rgb{50, 50, 50}));
    // One byte short of the 10 byte frame header.
    d.decode(std::vector<std::uint8_t>(9, 0));
    EXPECT_EQ(d.picture(), before);
    d.decode(CinepakFrame(8, 4).bytes());  // 10 bytes, strip count 0
    EXPECT_EQ(d.picture(), before);
}

// decode says whether the picture may have changed, so that a video can share
// an unchanged picture with the frame before.
TEST(Cinepak, DecodeTellsWhetherItDrew) {
    // The last row draws from a codebook that was never loaded, so it paints black over black. The
    // result is still true: it reports that a block was drawn, not that a pixel differs.
    const struct {
        const char* name;
        std::vector<std::uint8_t> frame;
        bool drawn;
    } cases[] = {
        {"short", std::vector<std::uint8_t>(9, 0), false},
        {"no strips", CinepakFrame(8, 4).bytes(), false},
        {"codebook only", CinepakFrame(8, 4).strip(0, 0, 4, 8).codebook(0x26, {flat(50)}).bytes(), false},
        {"every block skipped", CinepakFrame(8, 4).strip(0, 0, 4, 8).blocks(0x31, {Block::skip(), Block::skip()}).bytes(), false},
        {"blocks outside the picture", CinepakFrame(8, 4).strip(8, 8, 12, 16).blocks(0x32, {Block::v1(0), Block::v1(0)}).bytes(), false},
        {"one block", CinepakFrame(8, 4).strip(0, 0, 4, 4).blocks(0x32, {Block::v1(0)}).bytes(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder per row keeps the codebook loaded by one case from reaching the next.
        CinepakDecoder d(8, 4);
        EXPECT_EQ(d.decode(c.frame), c.drawn);
    }
}

// An entry is four Y values, then signed U and V. The expected colours follow R = Y + 2V, G = Y -
// U/2 - V, B = Y + 2U, each clamped to 0..255. In the clamped row U is 100 and V is -100 (0x9C): Y
// = 250 gives 50, 300 and 450, stored as 50, 255, 255, and Y = 5 gives -195, 55 and 205, stored as
// 0, 55, 205.
TEST(Cinepak, EntriesConvertToRgbWhenLoaded) {
    const struct {
        const char* name;
        std::uint8_t id;
        Entry entry;
        std::array<Rgb, 4> colours;
    } cases[] = {
        {"grey", 0x24, {10, 20, 30, 40, 0, 0}, {{{10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}}}},
        // U / 2 rounds toward zero: -1 / 2 is 0.
        {"colour, U = V = -1", 0x20, {100, 100, 100, 100, 0xFF, 0xFF}, {{{98, 101, 98}, {98, 101, 98}, {98, 101, 98}, {98, 101, 98}}}},
        {"clamped", 0x20, {250, 5, 250, 5, 100, 0x9C}, {{{50, 255, 255}, {0, 55, 205}, {50, 255, 255}, {0, 55, 205}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CinepakDecoder d(4, 4);
        // With a V4 block each colour of the entry covers one pixel, so the top left 2 x 2 pixels
        // show all four, in the order top left, top right, bottom left, bottom right.
        d.decode(CinepakFrame(4, 4).strip(0, 0, 4, 4).codebook(c.id, {c.entry}).blocks(0x30, {Block::v4(0, 0, 0, 0)}).bytes());
        EXPECT_EQ(pixel(d, 4, 0, 0), c.colours[0]);
        EXPECT_EQ(pixel(d, 4, 1, 0), c.colours[1]);
        EXPECT_EQ(pixel(d, 4, 0, 1), c.colours[2]);
        EXPECT_EQ(pixel(d, 4, 1, 1), c.colours[3]);
    }
}

// V1 and V4 blocks index separate codebooks, filled here by chunks 0x26 and 0x24. Index 0
// therefore means colour 10 and up in the first block but colour 1 in the second.
TEST(Cinepak, V1BlocksStretchAnEntryAndV4BlocksTileFour) {
    CinepakDecoder d(8, 4);
    d.decode(CinepakFrame(8, 4)
                 .strip(0, 0, 4, 8)
                 .codebook(0x26, {{10, 20, 30, 40, 0, 0}})
                 .codebook(0x24, {flat(1), flat(2), flat(3), {4, 5, 6, 7, 0, 0}})
                 .blocks(0x30, {Block::v1(0), Block::v4(0, 1, 2, 3)})
                 .bytes());
    // V1: each 2 x 2 quarter takes one colour of the entry.
    EXPECT_EQ(pixel(d, 8, 1, 1), (Rgb{10, 10, 10}));
    EXPECT_EQ(pixel(d, 8, 2, 1), (Rgb{20, 20, 20}));
    EXPECT_EQ(pixel(d, 8, 0, 2), (Rgb{30, 30, 30}));
    EXPECT_EQ(pixel(d, 8, 3, 3), (Rgb{40, 40, 40}));
    // V4: quarters from four entries; each pixel of a quarter one colour of its entry.
    EXPECT_EQ(pixel(d, 8, 4, 0), (Rgb{1, 1, 1}));
    // The second block starts at x = 4, so (7, 1) lies in its top right quarter, which uses the
    // second index.
    EXPECT_EQ(pixel(d, 8, 7, 1), (Rgb{2, 2, 2}));
    EXPECT_EQ(pixel(d, 8, 5, 2), (Rgb{3, 3, 3}));
    // The last quarter uses entry 3, the only one here with four different colours, so these four
    // checks also pin the order of pixels inside a quarter.
    EXPECT_EQ(pixel(d, 8, 6, 2), (Rgb{4, 4, 4}));
    EXPECT_EQ(pixel(d, 8, 7, 2), (Rgb{5, 5, 5}));
    EXPECT_EQ(pixel(d, 8, 6, 3), (Rgb{6, 6, 6}));
    EXPECT_EQ(pixel(d, 8, 7, 3), (Rgb{7, 7, 7}));
}

// A later strip whose top is 0 starts where the strip before it ended, and its bottom field then
// acts as a height: 0 to 60 becomes 60 to 120.
TEST(Cinepak, RelativeStripFollowsThePreviousStrip) {
    std::vector<Block> row(2, Block::v1(0));
    std::vector<Block> rows;
    // 60 rows of 8 pixels are 15 block rows of 2 blocks, 30 blocks per strip.
    for (int i = 0; i < 15; ++i) rows.insert(rows.end(), row.begin(), row.end());
    CinepakDecoder d(8, 120);
    d.decode(CinepakFrame(8, 120)
                 .strip(0, 0, 60, 8)
                 .codebook(0x26, {flat(10)})
                 .blocks(0x32, rows)
                 .strip(0, 0, 60, 8)  // rows 60 to 119
                 .codebook(0x26, {flat(20)})
                 .blocks(0x32, rows)
                 .bytes());
    EXPECT_EQ(pixel(d, 8, 0, 59), (Rgb{10, 10, 10}));
    EXPECT_EQ(pixel(d, 8, 0, 60), (Rgb{20, 20, 20}));
    EXPECT_EQ(pixel(d, 8, 7, 119), (Rgb{20, 20, 20}));
}

// A flag word covers 32 entries, highest bit first, and only flagged entries have bytes in the
// chunk. A decoder that miscounts the flags would read the second word as colours, which entry 32
// would reveal.
TEST(Cinepak, PartialCodebookReplacesFlaggedEntriesOnly) {
    CinepakDecoder d(4, 16);
    // Gives every entry used below a known old value, so that one left alone (7) can be told from
    // one cleared to 0.
    std::vector<Entry> all(64, flat(7));
    std::vector<std::optional<Entry>> update(33);
    update[0] = flat(100);   // highest bit of the first flag word
    update[31] = flat(131);  // lowest bit
    update[32] = flat(132);  // after a second flag word
    d.decode(CinepakFrame(4, 16)
                 .strip(0, 0, 16, 4)
                 .codebook(0x26, all)
                 .update_codebook(0x27, update)
                 .blocks(0x32, {Block::v1(0), Block::v1(1), Block::v1(31), Block::v1(32)})
                 .bytes());
    EXPECT_EQ(pixel(d, 4, 0, 0), (Rgb{100, 100, 100}));
    // Entry 1 had no flag and keeps the value from the full codebook.
    EXPECT_EQ(pixel(d, 4, 0, 4), (Rgb{7, 7, 7}));
    EXPECT_EQ(pixel(d, 4, 0, 8), (Rgb{131, 131, 131}));
    EXPECT_EQ(pixel(d, 4, 0, 12), (Rgb{132, 132, 132}));
}

TEST(Cinepak, UpdateChunkWithoutCodedBlocksChangesNothing) {
    CinepakDecoder d(8, 8);
    d.decode(CinepakFrame(8, 8).strip(0, 0, 8, 8).codebook(0x26, {flat(9)}).blocks(0x32, std::vector<Block>(4, Block::v1(0))).bytes());
    const auto before = d.picture();
    // Nothing is drawn, but the new codebook is still loaded: the next frame brings none and finds
    // 200 in entry 0.
    d.decode(CinepakFrame(8, 8).strip(0, 0, 8, 8).codebook(0x26, {flat(200)}).blocks(0x31, std::vector<Block>(4, Block::skip())).bytes());
    EXPECT_EQ(d.picture(), before);
    // A coded block among skipped ones changes only its own pixels.
    d.decode(CinepakFrame(8, 8).strip(0, 0, 8, 8).blocks(0x31, {Block::skip(), Block::skip(), Block::skip(), Block::v1(0)}).bytes());
    EXPECT_EQ(pixel(d, 8, 3, 3), (Rgb{9, 9, 9}));
    EXPECT_EQ(pixel(d, 8, 4, 4), (Rgb{200, 200, 200}));
}

// The strip holds four blocks at x and y of 4 and 8. Only the first touches the 6 x 6 picture, and
// just its top left 2 x 2 pixels fall inside.
TEST(Cinepak, StripsPastThePictureDrawOnlyInside) {
    CinepakDecoder d(6, 6);
    d.decode(CinepakFrame(6, 6).strip(4, 4, 12, 12).codebook(0x26, {flat(77)}).blocks(0x32, std::vector<Block>(4, Block::v1(0))).bytes());
    EXPECT_EQ(pixel(d, 6, 3, 3), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(d, 6, 4, 4), (Rgb{77, 77, 77}));
    EXPECT_EQ(pixel(d, 6, 5, 5), (Rgb{77, 77, 77}));
}

TEST(Cinepak, CodebookAfterTheBlockChunkIsNotRead) {
    CinepakDecoder d(4, 8);
    d.decode(CinepakFrame(4, 8)
                 .strip(0, 0, 4, 4)
                 .codebook(0x26, {flat(1)})
                 .blocks(0x32, {Block::v1(0)})
                 .codebook(0x26, {flat(2)})
                 .strip(0, 0, 4, 4)  // starts from strip 0's codebooks
                 .blocks(0x32, {Block::v1(0)})
                 .bytes());
    // Checked in the second strip because the first would show 1 either way. Had the late codebook
    // been read, the second strip would have inherited 2.
    EXPECT_EQ(pixel(d, 4, 0, 4), (Rgb{1, 1, 1}));
}

TEST(Cinepak, StripsInheritCodebooksUnlessTheFrameFlagSaysNot) {
    for (std::uint8_t flags : {0, 1}) {
        SCOPED_TRACE(int(flags));
        CinepakDecoder d(4, 8);
        d.decode(CinepakFrame(4, 8, flags)
                     .strip(0, 0, 4, 4)
                     .codebook(0x26, {flat(60)})
                     .blocks(0x32, {Block::v1(0)})
                     .strip(0, 0, 4, 4)
                     .blocks(0x32, {Block::v1(0)})
                     .bytes());
        // Strip 1 was never given a codebook of its own: zeros when not inherited.
        EXPECT_EQ(pixel(d, 4, 0, 4), flags ? (Rgb{0, 0, 0}) : (Rgb{60, 60, 60}));
    }
}

// The first frame has no block chunk, so its only lasting effect is the codebook kept with strip
// 0.
TEST(Cinepak, CodebooksCarryOverBetweenFrames) {
    CinepakDecoder d(4, 4);
    d.decode(CinepakFrame(4, 4).strip(0, 0, 4, 4).codebook(0x26, {flat(33)}).bytes());
    d.decode(CinepakFrame(4, 4).strip(0, 0, 4, 4).blocks(0x32, {Block::v1(0)}).bytes());
    EXPECT_EQ(pixel(d, 4, 2, 2), (Rgb{33, 33, 33}));
}

TEST(Cinepak, StripStatesAreMadeOnlyForStripsReached) {
    CinepakDecoder d(4, 4);
    // The header claims 65535 strips but the data holds one. State is made as strips are met, so a
    // large claim does not cost memory.
    d.decode(CinepakFrame(4, 4).strip(0, 0, 4, 4).codebook(0x26, {flat(5)}).blocks(0x32, {Block::v1(0)}).claim_strips(65535).bytes());
    EXPECT_EQ(d.strip_count(), 1u);
    EXPECT_EQ(pixel(d, 4, 0, 0), (Rgb{5, 5, 5}));
}

TEST(Cinepak, TruncatedDataStopsWhereItEnds) {
    CinepakDecoder d(8, 4);
    // Two V4 blocks, the second one's indices cut short: the first is drawn.
    auto frame = CinepakFrame(8, 4).strip(0, 0, 4, 8).codebook(0x24, {flat(44)}).blocks(0x30, {Block::v4(0, 0, 0, 0), Block::v4(0, 0, 0, 0)}).bytes();
    // Removes the last two index bytes while the sizes written in the headers stay as they were,
    // so the decoder has to stop at the real end of the data.
    frame.resize(frame.size() - 2);
    d.decode(frame);
    EXPECT_EQ(pixel(d, 8, 3, 3), (Rgb{44, 44, 44}));
    EXPECT_EQ(pixel(d, 8, 4, 0), (Rgb{0, 0, 0}));
    // A strip size below 12 ends the frame.
    d.decode(CinepakFrame(8, 4).strip(0, 0, 4, 8).codebook(0x24, {flat(99)}).blocks(0x32, {Block::v1(0), Block::v1(0)}).claim_strip_size(11).bytes());
    EXPECT_EQ(pixel(d, 8, 4, 0), (Rgb{0, 0, 0}));
}

}  // namespace
