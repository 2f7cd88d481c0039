/*
 * Checks the conversion of planar Indeo pictures to packed RGB and RGBA. Small flat pictures from
 * the test kit are turned into frames, edited where a case needs it, and converted into a local
 * buffer whose bytes are compared.
 */
#include "assets/video/convert.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "testkit/indeo_writer.h"

namespace {

using Picture = testkit::indeo::FlatPicture;
constexpr auto flat = testkit::indeo::flat_picture;

std::array<int, 3> rgb_of(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    const Picture p = flat(1, 1, y, u, v);
    const oi_frame f = p.frame();
    std::uint8_t out[3];
    oi_to_rgb24(&f, out, 3);
    return {out[0], out[1], out[2]};
}

// Luma 16 maps to 0 and 235 to 255 in 16.16 fixed point, with 32768 added to round; values outside
// that range clamp. The mixed colour at the end works out to 50, 107, 178.
TEST(IndeoConvert, VideoRangeEndsAndClamping) {
    EXPECT_EQ(rgb_of(16, 128, 128), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb_of(235, 128, 128), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb_of(255, 128, 128), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb_of(0, 128, 128), (std::array<int, 3>{0, 0, 0}));
    // u is Cb (blue difference), v is Cr (red difference).
    // Y' = (100 - 16) * 76309 = 6409956; Cb = 40, Cr = -30.
    EXPECT_EQ(rgb_of(100, 168, 98), (std::array<int, 3>{(6409956 - 104597 * 30 + 32768) >> 16,
                                                        (6409956 - 25675 * 40 + 53279 * 30 + 32768) >> 16,
                                                        (6409956 + 132201 * 40 + 32768) >> 16}));
}

TEST(IndeoConvert, ChromaCoversFourByFourPixels) {
    Picture p = flat(5, 5, 128, 128, 128);
    // The 5 x 5 picture has 2 x 2 chroma samples, so index 3 is the last one.
    p.v[3] = 255;  // chroma row 1, column 1: pixels from (4, 4) on
    const oi_frame f = p.frame();
    // A row uses 15 of its 16 bytes, which leaves byte 15 as padding.
    std::vector<std::uint8_t> out(5 * 16, 0);
    oi_to_rgb24(&f, out.data(), 16);
    EXPECT_EQ(out[4 * 16 + 4 * 3], 255);  // red of the last pixel
    EXPECT_EQ(out[4 * 16 + 3 * 3], out[0]);  // its neighbour keeps neutral chroma
    EXPECT_EQ(out[3 * 16 + 4 * 3], out[0]);
    EXPECT_EQ(out[15], 0);  // the row's padding is left alone
}

TEST(IndeoConvert, AlphaComesFromTheReservedPlane) {
    Picture p = flat(2, 1, 235, 128, 128);
    oi_frame f = p.frame();
    std::uint8_t out[8];
    oi_to_rgba32(&f, out, 8);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[7], 255);
    // Without an alpha plane both pixels were opaque; with one, its bytes are copied and the
    // colours stay.
    const std::uint8_t alpha[2] = {7, 9};
    f.reserved_plane = alpha;
    oi_to_rgba32(&f, out, 8);
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(out[7], 9);
    EXPECT_EQ(out[4], 255);
}

TEST(IndeoConvert, EmptyPicturesWriteNothing) {
    Picture p = flat(1, 1, 0, 0, 0);
    oi_frame f = p.frame();
    // Nonzero marks that any write would be likely to disturb.
    std::uint8_t out[4] = {1, 2, 3, 4};
    f.width = 0;
    oi_to_rgb24(&f, out, 3);
    f.width = 1;
    f.height = -1;
    oi_to_rgba32(&f, out, 4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}

}  // namespace
