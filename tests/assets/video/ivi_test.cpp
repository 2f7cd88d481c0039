// The decoder's interface and frame loop: bit reader, codebooks, result
// codes, reference tracking, block decoding and corrections.
#include "assets/video/ivi.h"

#include <gtest/gtest.h>

#include <cstring>

#include "assets/video/ivi_internal.h"
#include "testkit/indeo_writer.h"

namespace {

namespace indeo = testkit::indeo;
using testkit::indeo::Bytes;

struct Decoder {
    explicit Decoder(bool indeo4) : dec(oi_create(indeo::fourcc(indeo4))) {}
    ~Decoder() { oi_destroy(dec); }
    std::int32_t decode(const Bytes& b) { return oi_decode(dec, b.data(), b.size(), &frame); }
    std::int32_t step(const Bytes& b) { return oi_decode_frame(dec, b.data(), b.size()); }
    int y(int x, int row) const { return frame.y[row * frame.y_stride + x]; }
    oi_decoder* dec;
    oi_frame frame{};
};

// A 16 x 16 Indeo 4 frame whose luma band copies coefficients (transform 3,
// horizontal scan): block k's samples are its dequantised coefficients.
indeo::Frame copy_frame(int type = 0) {
    indeo::Frame f = indeo::frame(true, type, 16, 16);
    f.bands[0].transform_id = 3;
    f.bands[0].scan_index = 2;
    return f;
}

TEST(IndeoDecoder, AcceptsOnlyIv41AndIv50InEitherCase) {
    const struct {
        std::uint32_t code;
        bool accepted;
    } cases[] = {
        {0x31345649, true},   // IV41
        {0x30355649, true},   // IV50
        {0x30357669, true},   // iv50
        {0x31347649, true},   // Iv41
        {0x31355649, false},  // IV51
        {0x20424944, false},  // "DIB "
        {0, false},
    };
    for (const auto& c : cases) {
        oi_decoder* dec = oi_create(c.code);
        EXPECT_EQ(dec != nullptr, c.accepted) << std::hex << c.code;
        oi_destroy(dec);
    }
    oi_destroy(nullptr);
}

TEST(IndeoDecoder, ErrorStrings) {
    EXPECT_STREQ(oi_error_string(0), "ok");
    EXPECT_STREQ(oi_error_string(-1), "invalid data");
    EXPECT_STREQ(oi_error_string(-2), "unsupported feature");
    EXPECT_STREQ(oi_error_string(-3), "out of memory");
    EXPECT_STREQ(oi_error_string(-4), "no reference frame");
    EXPECT_STREQ(oi_error_string(1), "unknown error");
}

TEST(IndeoDecoder, BitReaderTakesLowBitsFirstAndReadsZerosPastTheEnd) {
    const std::uint8_t data[] = {0xB5, 0x03};  // 1011 0101, 0000 0011
    oi_bitreader r;
    oi_init_reader(&r, data, sizeof data);
    EXPECT_EQ(oi_read_bits(&r, 1), 1u);
    EXPECT_EQ(oi_read_bits(&r, 3), 0b010u);
    EXPECT_EQ(oi_read_bits(&r, 6), 0b111011u);  // four high bits of 0xB5, two low of 0x03
    oi_align(&r);
    EXPECT_EQ(r.pos, 16u);
    EXPECT_EQ(r.overread, 0u);
    EXPECT_EQ(oi_read_bits(&r, 5), 0u);
    EXPECT_EQ(r.overread, 1u);
    EXPECT_EQ(r.pos, 16u);
    oi_init_reader(&r, data, sizeof data);
    oi_skip_bits(&r, 14);
    EXPECT_EQ(oi_read_bits(&r, 8), 0u);  // the two bits left are 0, the rest past the end
    EXPECT_EQ(r.overread, 1u);
    oi_align(&r);
    EXPECT_EQ(r.pos, 16u);
}

TEST(IndeoDecoder, CodebookSymbolsAndDescriptors) {
    // Default block codebook: row 0 has 3 extra bits, so row 1 starts at 8 and
    // has 4 extra bits, read most significant first.
    indeo::BitWriter w;
    w.bits(0b01, 2);    // prefix 1, 0: row 1
    w.bits(0b0011, 4);  // stream order 1, 1, 0, 0: the value 0b1100
    oi_codebook cb;
    oi_build_codebook(&cb, oi_blk_huff_desc[7].num_rows, oi_blk_huff_desc[7].xbits);
    EXPECT_EQ(cb.offs[1], 8);
    oi_bitreader r;
    oi_init_reader(&r, w.bytes().data(), w.bytes().size());
    EXPECT_EQ(oi_read_symbol(&r, &cb), 8 + 12);

    // A custom descriptor of one row without extra bits: one bit per symbol, always 0.
    indeo::BitWriter custom;
    custom.bits(7, 3);
    custom.bits(1, 4);
    custom.bits(0, 4);
    custom.bits(0b101, 3);
    oi_init_reader(&r, custom.bytes().data(), custom.bytes().size());
    ASSERT_EQ(oi_dec_huff_desc(&r, 1, 1, &cb), OI_OK);
    EXPECT_EQ(cb.num_rows, 1);
    const std::uint64_t before = r.pos;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(oi_read_symbol(&r, &cb), 0);
    EXPECT_EQ(r.pos, before + 3);

    // Zero rows are refused; a descriptor that is not present is the default.
    indeo::BitWriter zero;
    zero.bits(7, 3);
    zero.bits(0, 4);
    oi_init_reader(&r, zero.bytes().data(), zero.bytes().size());
    EXPECT_EQ(oi_dec_huff_desc(&r, 1, 0, &cb), OI_INVALID_DATA);
    EXPECT_EQ(oi_dec_huff_desc(&r, 0, 0, &cb), OI_OK);
    EXPECT_EQ(cb.num_rows, oi_mb_huff_desc[7].num_rows);
}

TEST(IndeoDecoder, NullArgumentsAndEmptyInput) {
    Decoder d(true);
    EXPECT_EQ(oi_decode(nullptr, nullptr, 0, &d.frame), OI_INVALID_DATA);
    EXPECT_EQ(oi_decode(d.dec, nullptr, 0, nullptr), OI_INVALID_DATA);
    EXPECT_EQ(d.decode({}), OI_NO_REFERENCE);  // nothing decoded yet
    indeo::Frame f = copy_frame();
    f.bands[0].tiles[0].mbs[0].cbp = 1;
    f.bands[0].tiles[0].mbs[0].blocks = {indeo::Block{{{0, 9}}}};
    ASSERT_EQ(d.decode(indeo::write(f)), OI_OK);
    EXPECT_EQ(d.frame.new_picture, 1);
    EXPECT_EQ(d.frame.key_picture, 1);
    EXPECT_EQ(d.y(0, 0), 128 + 9);
    const std::uint8_t* y = d.frame.y;
    d.frame = oi_frame{};
    ASSERT_EQ(d.decode({}), OI_OK);  // the last picture again
    EXPECT_EQ(d.frame.new_picture, 0);
    EXPECT_EQ(d.frame.key_picture, 0);
    EXPECT_EQ(d.frame.y, y);
    EXPECT_EQ(d.frame.width, 16);
    EXPECT_EQ(d.frame.chroma_width, 4);
    EXPECT_EQ(d.frame.uv_stride, 4);
    EXPECT_EQ(d.frame.reserved_plane, nullptr);
}

TEST(IndeoDecoder, FirstFramesThatNeedAPicture) {
    {
        Decoder d(true);  // an Indeo 4 null frame: no planes yet
        EXPECT_EQ(d.decode(indeo::write(indeo::frame(true, 5, 16, 16))), OI_INVALID_DATA);
    }
    {
        Decoder d(true);  // an Indeo 4 inter frame builds the planes, then lacks a reference
        EXPECT_EQ(d.decode(indeo::write(indeo::frame(true, 2, 16, 16))), OI_NO_REFERENCE);
        EXPECT_EQ(d.dec->planes_ready, 1);
    }
    {
        Decoder d(false);  // Indeo 5 inter and null frames carry no group header
        EXPECT_EQ(d.decode(indeo::write(indeo::frame(false, 1, 16, 16))), OI_INVALID_DATA);
        EXPECT_EQ(d.decode(indeo::write(indeo::frame(false, 4, 16, 16))), OI_INVALID_DATA);
    }
}

TEST(IndeoDecoder, FailedFrameInvalidatesItsBuffer) {
    Decoder d(true);
    ASSERT_EQ(d.decode(indeo::write(copy_frame(0))), OI_OK);
    indeo::Frame broken = copy_frame(2);
    broken.bands[0].tiles[0].mbs[0].cbp = 1;
    broken.bands[0].tiles[0].mbs[0].type = 1;
    broken.bands[0].tiles[0].mbs[0].blocks = {indeo::Block{{{64, 1}}}};  // run past the block
    EXPECT_EQ(d.decode(indeo::write(broken)), OI_INVALID_DATA);
    // The next inter frame's reference is the failed frame's buffer.
    EXPECT_EQ(d.decode(indeo::write(copy_frame(2))), OI_NO_REFERENCE);
    EXPECT_EQ(d.decode(indeo::write(copy_frame(0))), OI_OK);  // intra needs no reference
    EXPECT_EQ(d.decode(indeo::write(copy_frame(2))), OI_OK);
}

TEST(IndeoDecoder, BlocksMustEndWithEndOfBlockInsideTheirLimit) {
    const struct {
        const char* name;
        indeo::Block block;
        std::int32_t result;
    } cases[] = {
        {"end-of-block first", indeo::Block{}, OI_INVALID_DATA},
        {"last position", indeo::Block{{{63, 2}}}, OI_OK},
        {"escaped last position", indeo::Block{{{63, 2}}, true}, OI_OK},
        {"past the limit", indeo::Block{{{0, 1}, {64, 2}}}, OI_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(true);
        indeo::Frame f = copy_frame();
        f.bands[0].tiles[0].mbs[0].cbp = 1;
        f.bands[0].tiles[0].mbs[0].blocks = {c.block};
        EXPECT_EQ(d.decode(indeo::write(f)), c.result);
    }
}

TEST(IndeoDecoder, DequantisationScalesFromQuantProduct1024AndNeverRoundsZero) {
    // Horizontal scan: position k is coefficient k. Matrix row 0: 43 at 0,
    // 1793 at 63. The copy transform shows the dequantised values.
    const struct {
        int quant, position, stored, expected;
    } cases[] = {
        {23, 63, 1, 120},   // q = 1793 * 23 = 41239, s = 80: 80 + ((81 - 1) >> 1)
        {23, 63, -1, -120},
        {23, 63, 0, 0},     // no rounding term for 0
        {10, 1, 3, 21},     // q = 342 * 10 = 3420, s = 6: 18 + ((7 - 1) >> 1)
        {2, 1, 3, 3},       // q = 684 < 1024: unchanged
        {23, 2, -1, -24},   // q = 385 * 23 = 8855, s = 17: -17 - ((16 - 1) >> 1)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "quant " << c.quant << " position " << c.position << " stored " << c.stored);
        Decoder d(true);
        indeo::Frame f = copy_frame();
        f.bands[0].glob_quant = c.quant;
        f.bands[0].tiles[0].mbs[0].cbp = 1;
        f.bands[0].tiles[0].mbs[0].blocks = {indeo::Block{{{c.position, c.stored}}, c.stored == 0}};
        ASSERT_EQ(d.decode(indeo::write(f)), OI_OK);
        EXPECT_EQ(d.y(c.position % 8, c.position / 8), 128 + c.expected);
    }
}

TEST(IndeoDecoder, OutputSamplesAreClipped) {
    Decoder d(true);
    indeo::Frame f = copy_frame();
    f.bands[0].tiles[0].mbs[0].cbp = 1;
    f.bands[0].tiles[0].mbs[0].blocks = {indeo::Block{{{0, -129}, {1, -128}, {2, 127}, {3, 128}}}};
    ASSERT_EQ(d.decode(indeo::write(f)), OI_OK);
    EXPECT_EQ(d.y(0, 0), 0);
    EXPECT_EQ(d.y(1, 0), 0);
    EXPECT_EQ(d.y(2, 0), 255);
    EXPECT_EQ(d.y(3, 0), 255);
}

TEST(IndeoDecoder, CorrectionsAreUndoneAfterTheBandEvenWhenItFails) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Decoder d(true);
        indeo::Frame f = copy_frame();
        f.bands[0].rvmap_sel = 0;
        // Map 0: end-of-block 5, escape 2. Move both, and two ordinary symbols.
        f.bands[0].corrections = {{5, 40}, {2, 7}, {3, 4}, {40, 9}};
        f.bands[0].tiles[0].mbs[0].cbp = 1;
        f.bands[0].tiles[0].mbs[0].blocks = {fail ? indeo::Block{} : indeo::Block{{{0, 3}, {5, -2}, {9, 300}}}};
        EXPECT_EQ(d.decode(indeo::write(f)), fail ? OI_INVALID_DATA : OI_OK);
        if (!fail) {
            EXPECT_EQ(d.y(0, 0), 131);
            EXPECT_EQ(d.y(5, 0), 126);
            EXPECT_EQ(d.y(1, 1), 255);
        }
        EXPECT_EQ(std::memcmp(d.dec->rvmap_tabs, oi_rvmap_tabs, sizeof oi_rvmap_tabs), 0);
    }
}

TEST(IndeoDecoder, PicturesLargerThan4096AreRefusedWithoutTouchingThePlanes) {
    Decoder d(true);
    ASSERT_EQ(d.decode(indeo::write(copy_frame())), OI_OK);
    for (auto [w, h] : {std::pair{4097, 16}, std::pair{16, 65535}}) {
        indeo::Frame big = indeo::frame(true, 0, w, h);
        big.bands[0].tiles.clear();
        big.bands[1].tiles.clear();
        big.bands[2].tiles.clear();
        EXPECT_EQ(d.decode(indeo::write(big)), OI_UNSUPPORTED);
    }
    EXPECT_EQ(d.dec->config.luma_width, 16);
    ASSERT_EQ(d.decode({}), OI_OK);
    EXPECT_EQ(d.frame.width, 16);
}

// An Indeo 5 luma band with quantiser deltas is not cleared by an empty tile:
// its macroblocks keep the vectors of their last decode, which must still keep
// each macroblock inside the band.
TEST(IndeoDecoder, EmptyTileChecksVectorsKeptFromTheLastDecode) {
    auto make = [](int type) {
        indeo::Frame f = indeo::frame(false, type, 32, 32);
        f.bands[0].qdelta_present = true;
        return f;
    };
    for (int mv_x : {0, 1, -1}) {
        SCOPED_TRACE(mv_x);
        Decoder d(false);
        ASSERT_EQ(d.decode(indeo::write(make(0))), OI_OK);
        // Row 1, column 0: one sample to the left is the end of the row above,
        // a prediction inside the buffer but a macroblock outside the band.
        indeo::Frame moved = make(1);
        moved.bands[0].tiles[0].mbs[2].type = 1;
        moved.bands[0].tiles[0].mbs[2].mv_x = mv_x;
        ASSERT_EQ(d.decode(indeo::write(moved)), OI_OK);
        indeo::Frame empty = make(1);
        empty.bands[0].tiles[0].empty = true;
        EXPECT_EQ(d.decode(indeo::write(empty)), mv_x < 0 ? OI_INVALID_DATA : OI_OK);
    }
}

// Headers that fail half-way can leave a band's block size and scan out of
// step; such a band is refused instead of indexing past its tables.
TEST(IndeoDecoder, BandWithMismatchedScanIsRefused) {
    Decoder d(true);
    ASSERT_EQ(d.decode(indeo::write(indeo::frame(true, 0, 16, 16))), OI_OK);
    // Type 4 frames keep the reference valid whatever happens to them.
    indeo::Frame a = indeo::frame(true, 4, 16, 16);
    a.bands[1].size_index = 0;  // 8x8 blocks, transform and scan: the header passes, the tile fails
    a.bands[1].transform_id = 4;
    a.bands[1].scan_index = 0;
    EXPECT_EQ(d.decode(indeo::write(a)), OI_INVALID_DATA);
    indeo::Frame b = indeo::frame(true, 4, 16, 16);
    b.bands[1].transform_id = 11;  // 4x4 blocks and transform, then an 8x8 scan: refused
    b.bands[1].scan_index = 0;
    EXPECT_EQ(d.decode(indeo::write(b)), OI_INVALID_DATA);
    indeo::Frame c = indeo::frame(true, 4, 16, 16);
    c.bands[1].keep_transform = true;  // keeps the 4x4 transform with the 8x8 scan
    for (indeo::Macroblock& mb : c.bands[1].tiles[0].mbs) {
        mb.cbp = 1;
        mb.blocks = {indeo::Block{{{15, 1}}}};
    }
    EXPECT_EQ(d.decode(indeo::write(c)), OI_INVALID_DATA);
}

}  // namespace
