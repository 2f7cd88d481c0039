// The Indeo 5 dialect: group-of-pictures and picture headers, band headers,
// buffer rotation.
#include <gtest/gtest.h>

#include "assets/video/ivi.h"
#include "assets/video/ivi_internal.h"
#include "testkit/indeo_writer.h"

namespace {

namespace indeo = testkit::indeo;
using testkit::indeo::Bytes;

struct Decoder {
    Decoder() : dec(oi_create(indeo::fourcc(false))) {}
    ~Decoder() { oi_destroy(dec); }
    std::int32_t decode(const Bytes& b) { return oi_decode(dec, b.data(), b.size(), &frame); }
    int y(int x, int row) const { return frame.y[row * frame.y_stride + x]; }
    oi_decoder* dec;
    oi_frame frame{};
};

indeo::Frame flat(int type, int dc) {
    indeo::Frame f = indeo::frame(false, type, 32, 16);
    indeo::Macroblock& mb = f.bands[0].tiles[0].mbs[0];
    mb.cbp = 1;
    mb.blocks = {indeo::Block{{{0, dc}}}};
    return f;
}

// A type 0 frame header up to the band descriptions: group flags, optional
// tile code, band counts and the picture size index.
indeo::BitWriter group_start(std::uint32_t flags, int tile_code, int size_index) {
    indeo::BitWriter w;
    w.bits(0x1F, 5);
    w.bits(0, 3);
    w.bits(0, 8);
    w.bits(flags, 8);
    if (tile_code >= 0) w.bits(std::uint32_t(tile_code), 2);
    w.bits(0, 3);
    w.bits(std::uint32_t(size_index), 4);
    return w;
}

Bytes finish_group(indeo::BitWriter w) {
    w.bits(0, 6);         // luma band: half-pel, 16x16, 8x8, no extended transform, 2 zero bits
    w.bits(0b000110, 6);  // chroma band: 4x4 blocks and macroblocks
    w.align();
    w.bits(0, 24);
    w.align();
    w.bits(0, 8);  // frame flags
    w.bits(0, 3);
    w.align();
    for (int i = 0; i < 3; ++i) w.bits(1, 8);  // three empty bands
    return w.bytes();
}

TEST(Indeo5, GroupHeaderSizesAndTiles) {
    const struct {
        const char* name;
        std::uint32_t flags;
        int tile_code, size_index;
        std::int32_t result;
        int width, height, tile;
    } cases[] = {
        {"table size", 0, -1, 10, OI_OK, 80, 60, 80},
        {"tile code 0", 0x40, 0, 1, OI_OK, 320, 240, 64},
        {"tile code 2", 0x40, 2, 1, OI_OK, 320, 240, 256},
        {"tile code 3 is 512", 0x40, 3, 1, OI_INVALID_DATA, 0, 0, 0},
        {"size index 12 is zero", 0, -1, 12, OI_INVALID_DATA, 0, 0, 0},
        {"unsupported format flag", 0x02, -1, 1, OI_UNSUPPORTED, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        EXPECT_EQ(d.decode(finish_group(group_start(c.flags, c.tile_code, c.size_index))), c.result);
        if (c.result != OI_OK) {
            EXPECT_EQ(d.dec->gop_invalid, 1);
            continue;
        }
        EXPECT_EQ(d.frame.width, c.width);
        EXPECT_EQ(d.frame.height, c.height);
        EXPECT_EQ(d.dec->config.tile_width, c.tile);
    }
}

TEST(Indeo5, ExplicitSizesAreBounded) {
    for (auto [w, h, result] : {std::tuple{4096, 8, OI_OK}, std::tuple{4097, 8, OI_UNSUPPORTED}, std::tuple{8, 8191, OI_UNSUPPORTED}}) {
        indeo::BitWriter b = group_start(0, -1, 15);
        b.bits(std::uint32_t(h), 13);
        b.bits(std::uint32_t(w), 13);
        Decoder d;
        EXPECT_EQ(d.decode(finish_group(b)), result) << w << "x" << h;
    }
}

TEST(Indeo5, FailedGroupHeaderBlocksFramesUntilTheNextGoodOne) {
    Decoder d;
    ASSERT_EQ(d.decode(indeo::write(flat(0, 20))), OI_OK);
    EXPECT_EQ(d.decode(finish_group(group_start(0x02, -1, 1))), OI_UNSUPPORTED);
    EXPECT_EQ(d.decode(indeo::write(flat(1, 4))), OI_INVALID_DATA);
    EXPECT_EQ(d.decode(indeo::write(flat(0, 20))), OI_OK);
    EXPECT_EQ(d.decode(indeo::write(flat(1, 4))), OI_OK);
}

TEST(Indeo5, GroupHeaderThatFailsAfterChangingBandSizesLeavesNoStaleTiles) {
    // An 8 x 8 picture has one macroblock in every band with 16x16 or 8x8
    // luma macroblocks alike.
    auto picture = [](int luma_mb_bit) {
        indeo::Frame f = indeo::frame(false, 0, 8, 8);
        f.luma_mb_bit = luma_mb_bit;
        f.bands[0].tiles = indeo::layout(8, 8, 8, 8, luma_mb_bit ? 8 : 16);
        f.bands[0].tiles[0].mbs[0].cbp = 1;
        f.bands[0].tiles[0].mbs[0].blocks = {indeo::Block{{{0, 20}}}};
        return indeo::write(f);
    };
    Decoder d;
    ASSERT_EQ(d.decode(picture(0)), OI_OK);
    // Start code, type and number (16 bits), group flags (8), band counts (3),
    // size index (4) and the explicit size (26), the luma description (6):
    // bit 66 is the chroma band's extended-transform bit.
    Bytes failing = picture(1);
    failing[66 >> 3] |= std::uint8_t(1 << (66 & 7));
    EXPECT_EQ(d.decode(failing), OI_UNSUPPORTED);
    ASSERT_EQ(d.dec->planes[0].bands[0].mb_size, 8);  // changed before the failure
    // The same sizes again are no change to the bands, but the tiles were
    // built for the old ones.
    ASSERT_EQ(d.decode(picture(1)), OI_OK);
    EXPECT_EQ(d.y(7, 7), 138);
}

TEST(Indeo5, NullFrameRepeatsThePicture) {
    Decoder d;
    ASSERT_EQ(d.decode(indeo::write(flat(0, 20))), OI_OK);
    const Bytes null_frame = indeo::write(indeo::frame(false, 4, 32, 16));
    EXPECT_EQ(oi_decode_frame(d.dec, null_frame.data(), null_frame.size()), OI_NO_PICTURE);
    ASSERT_EQ(d.decode(null_frame), OI_OK);
    EXPECT_EQ(d.frame.new_picture, 0);
    EXPECT_EQ(d.y(0, 0), 138);
}

TEST(Indeo5, EmptyBandHeaderIsEightBitsWithoutAlignment) {
    Decoder d;
    ASSERT_EQ(d.decode(indeo::write(flat(0, 20))), OI_OK);
    indeo::Frame f = flat(1, 4);
    f.bands[0].tiles[0].mbs[0].type = 1;
    f.bands[1].empty = true;  // the chroma band copies its reference
    f.bands[2].glob_quant = 3;
    f.bands[2].tiles[0].mbs[0].cbp = 1;
    f.bands[2].tiles[0].mbs[0].blocks = {indeo::Block{{{0, 30}}}};
    const Bytes bytes = indeo::write(f);
    ASSERT_EQ(d.decode(bytes), OI_OK);
    EXPECT_EQ(d.frame.u[0], 128 + 15);  // plane 2 is u
    EXPECT_EQ(d.frame.v[0], 128);
}

TEST(Indeo5, ScalableInterFramesAreInvalidAndRotateAsType2) {
    Decoder d;
    ASSERT_EQ(d.decode(indeo::write(flat(0, 20))), OI_OK);
    EXPECT_EQ(d.decode(indeo::write(indeo::frame(false, 2, 32, 16))), OI_INVALID_DATA);
    EXPECT_EQ(d.dec->frame_type, 2);
    // The next frame rotates by the previous-type-2 rule: the first time,
    // buffer 2 becomes the destination.
    oi_decoder* dec = d.dec;
    const std::int32_t dst = dec->dst_buf;
    dec->prev_frame_type = 2;
    dec->frame_type = 3;
    oi_ivi5_switch_buffers(dec);
    EXPECT_EQ(dec->dst_buf, 2);
    EXPECT_EQ(dec->ref_buf, dst);
    EXPECT_EQ(dec->ref2_buf, dst);
    EXPECT_EQ(dec->ref2_ready, 1);
}

TEST(Indeo5, BufferRotation) {
    oi_decoder* dec = oi_create(indeo::fourcc(false));
    const struct {
        int prev, type, dst, ref, buf_switch;
    } steps[] = {
        {0, 0, 0, 1, 0},  // a new group always starts at buffer 0
        {0, 1, 1, 0, 1},
        {1, 1, 0, 1, 0},
        {1, 3, 1, 0, 1},  // a non-reference frame after a reference one
        {3, 1, 1, 0, 1},  // nothing for the previous type 3: the reference stays
    };
    for (const auto& s : steps) {
        dec->prev_frame_type = s.prev;
        dec->frame_type = s.type;
        oi_ivi5_switch_buffers(dec);
        EXPECT_EQ(dec->dst_buf, s.dst);
        EXPECT_EQ(dec->ref_buf, s.ref);
        EXPECT_EQ(dec->buf_switch, s.buf_switch);
    }
    oi_destroy(dec);
}

TEST(Indeo5, BandHeaderFaults) {
    const struct {
        const char* name;
        void (*edit)(indeo::Frame&);
        std::int32_t result;
    } cases[] = {
        {"62 corrections", [](indeo::Frame& f) { f.bands[0].corrections.assign(62, {1, 2}); }, OI_INVALID_DATA},
        {"inherited vectors without a reference", [](indeo::Frame& f) { f.bands[0].inherit_mv = true; }, OI_INVALID_DATA},
        {"custom codebook", [](indeo::Frame& f) { f.bands[0].codebook = indeo::Codebook{2, {}}; }, OI_OK},
        {"map 0", [](indeo::Frame& f) { f.bands[2].rvmap_sel = 0; }, OI_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        indeo::Frame f = flat(0, 8);
        c.edit(f);
        Decoder d;
        EXPECT_EQ(d.decode(indeo::write(f)), c.result);
    }
}

}  // namespace
