// The Indeo branch of the AVI reader and its two dithered conversions.
#include <gtest/gtest.h>

#include <array>

#include "assets/avi.h"
#include "assets/video/ivi.h"
#include "testkit/avi_writer.h"
#include "testkit/indeo_writer.h"

namespace {

namespace indeo = testkit::indeo;
using testkit::Bytes;
using Rgb = std::array<int, 3>;

using Planes = indeo::FlatPicture;
constexpr auto flat = indeo::flat_picture;

// Converts the whole picture and then picks one pixel, because both conversions depend on where a
// pixel lies. The output is packed RGB without row padding, so pixel (2, 1) of a picture 4 wide
// starts at byte (4 + 2) * 3 = 18.
Rgb pixel(void (*convert)(const oi_frame&, std::uint8_t*), const Planes& p, int x, int y) {
    Bytes out(std::size_t(p.width) * p.height * 3);
    convert(p.frame(), out.data());
    const std::uint8_t* px = out.data() + (std::size_t(y) * p.width + x) * 3;
    return {px[0], px[1], px[2]};
}

TEST(AviIndeo, TableConversionWithDither) {
    const Planes grey = flat(4, 4, 128, 128, 128);
    // (112 * 76608) >> 16 = 130 with dither 0 for red, -1 for green and blue.
    EXPECT_EQ(pixel(qb::intel_rgb24_table, grey, 0, 0), (Rgb{130, 129, 129}));
    // The same grey one pixel to the right comes out 2, 5 and 4 higher, since the dither goes by
    // position.
    EXPECT_EQ(pixel(qb::intel_rgb24_table, grey, 1, 0), (Rgb{132, 134, 133}));
    EXPECT_EQ(pixel(qb::intel_rgb24_table, flat(4, 4, 16, 128, 128), 2, 0), (Rgb{0, 0, 0}));
    // (219 * 76608) >> 16 = 255, then the same dither of 0, -1 and -1 as for the grey at (0, 0).
    EXPECT_EQ(pixel(qb::intel_rgb24_table, flat(4, 4, 235, 128, 128), 0, 0), (Rgb{255, 254, 254}));
    // No interpolation: a pixel takes its own 4 x 4 cell's chroma.
    Planes two = flat(8, 4, 128, 128, 128);
    // v[1] holds the chroma of x = 4 to 7, so x = 3 must stay grey while x = 4 turns red.
    two.v[1] = 200;
    EXPECT_EQ(pixel(qb::intel_rgb24_table, two, 3, 0), pixel(qb::intel_rgb24_table, grey, 3, 0));
    EXPECT_GT(pixel(qb::intel_rgb24_table, two, 4, 0)[0], 200);
}

// Luma 128 gives l = 16688, so red is 16548 >> 7 = 129, green 16856 >> 7 = 131 and blue 16752 >> 7
// = 130.
TEST(AviIndeo, MmxConversionWithDither) {
    // l = 112 * 149; red (204 * 128 + l - 26252) >> 7, green (19880 + l - 154 * 128) >> 7,
    // blue (258 * 128 + l - 32960) >> 7.
    EXPECT_EQ(pixel(qb::intel_rgb24_mmx, flat(4, 4, 128, 128, 128), 0, 0), (Rgb{129, 131, 130}));
    // Luma below 16 counts as 16, so l is 0 and not -894. Red is then -140 >> 7, which clamps to
    // 0, and blue is 64 >> 7 = 0.
    EXPECT_EQ(pixel(qb::intel_rgb24_mmx, flat(4, 4, 10, 128, 128), 0, 0), (Rgb{0, 1, 0}));  // 168 >> 7
    // Saturated chroma: green's chroma term stops at 32767.
    EXPECT_EQ(pixel(qb::intel_rgb24_mmx, flat(4, 4, 255, 255, 255), 1, 1), (Rgb{255, (19676 + 239 * 149 - 32767) >> 7, 255}));
}

TEST(AviIndeo, MmxConversionBlendsNeighbouringChroma) {
    // Chroma 2 x 2: u = 100, 140 / 60, 20. Each pixel must match a picture of
    // uniform chroma equal to the blend the conversion makes for it.
    Planes p = flat(8, 8, 120, 128, 128);
    p.u = {100, 140, 60, 20};
    p.v = {128, 128, 128, 128};
    // The first two pixels of a cell, across or down, keep its own chroma, and the last two
    // average with the next cell. At (3, 3) the two rows blend to 120 and 40 first, and those then
    // to 80.
    const struct {
        int x, y, u;
    } cases[] = {
        {0, 0, 100},
        {2, 0, (100 + 140) >> 1},
        {1, 2, (100 + 60) >> 1},
        {3, 3, (((100 + 140) >> 1) + ((60 + 20) >> 1)) >> 1},
        {6, 0, (140 + 140) >> 1},  // the last column blends with itself
        {6, 6, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // Both sides are read at the same position, so anything that goes by position cancels out
        // and a difference must come from the chroma.
        EXPECT_EQ(pixel(qb::intel_rgb24_mmx, p, c.x, c.y), pixel(qb::intel_rgb24_mmx, flat(8, 8, 120, std::uint8_t(c.u), 128), c.x, c.y));
    }
}

std::vector<Bytes> frames_of(bool indeo4, int width, int height, int count) {
    indeo::SequenceOptions o;
    o.indeo4 = indeo4;
    o.width = width;
    o.height = height;
    o.frames = count;
    return indeo::random_sequence(o);
}

// What decode_avi must give: each frame decoded and converted in turn.
std::vector<Bytes> expected_pictures(bool indeo4, const std::vector<Bytes>& frames, void (*convert)(const oi_frame&, std::uint8_t*)) {
    // One decoder serves the whole sequence, since an Indeo frame may be predicted from the ones
    // before it.
    oi_decoder* dec = oi_create(indeo::fourcc(indeo4));
    std::vector<Bytes> out;
    Bytes picture;
    for (const Bytes& f : frames) {
        oi_frame frame{};
        // A frame that fails leaves the picture as it was, and the push below then repeats it. The
        // first frame has to decode, or an empty picture would be pushed.
        if (oi_decode(dec, f.data(), f.size(), &frame) == OI_OK) {
            picture.resize(std::size_t(frame.width) * frame.height * 3);
            convert(frame, picture.data());
        }
        out.push_back(picture);
    }
    oi_destroy(dec);
    return out;
}

TEST(AviIndeo, ConversionIsChosenByCompressionAndWidth) {
    const struct {
        const char* name;
        bool indeo4;
        std::uint32_t fourcc;
        int width, height;
        void (*convert)(const oi_frame&, std::uint8_t*);
    } cases[] = {
        {"IV50 of width 320", false, testkit::fourcc("IV50"), 320, 240, qb::intel_rgb24_mmx},
        {"iv50 of width 64", false, testkit::fourcc("iv50"), 64, 48, qb::intel_rgb24_mmx},
        {"IV41 of width 320", true, testkit::fourcc("IV41"), 320, 240, qb::intel_rgb24_table},
        {"iv41 of width 64", true, testkit::fourcc("iv41"), 64, 48, qb::intel_rgb24_table},
        {"IV50 of width 100", false, testkit::fourcc("IV50"), 100, 48, qb::intel_rgb24_table},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> frames = frames_of(c.indeo4, c.width, c.height, 3);
        const qb::AviVideo video = qb::decode_avi(testkit::make_avi({std::uint32_t(c.width), c.height, c.fourcc, 24, {}}, frames));
        EXPECT_EQ(video.frames, expected_pictures(c.indeo4, frames, c.convert));
        // The other conversion must give different pictures, or the check above could not tell
        // which one was used.
        EXPECT_NE(video.frames, expected_pictures(c.indeo4, frames, c.convert == qb::intel_rgb24_mmx ? qb::intel_rgb24_table : qb::intel_rgb24_mmx));
    }
}

TEST(AviIndeo, FramesThatFailRepeatThePreviousPicture) {
    // After the insertions the order is: three junk bytes, first real frame, one zero byte, second
    // real frame, frame of 32 x 16.
    std::vector<Bytes> frames = frames_of(false, 64, 48, 2);
    const Bytes other_size = frames_of(false, 32, 16, 1)[0];
    frames.insert(frames.begin(), Bytes{1, 2, 3});  // fails before any picture: black
    frames.insert(frames.begin() + 2, Bytes{0x00});  // fails after one (no start code)
    frames.push_back(other_size);                    // decodes, but to another size
    const qb::AviVideo video = qb::decode_avi(testkit::make_avi({64, 48, testkit::fourcc("IV50"), 24, {}}, frames));
    ASSERT_EQ(video.frames.size(), 5u);
    EXPECT_EQ(video.frames[0], Bytes(64 * 48 * 3, 0));
    EXPECT_NE(video.frames[1], video.frames[0]);
    EXPECT_EQ(video.frames[2], video.frames[1]);
    // The second real frame still decodes, so a failure in between does not end the stream.
    EXPECT_NE(video.frames[3], video.frames[2]);
    EXPECT_EQ(video.frames[4], video.frames[3]);
}

// The chunks are well-formed Indeo 4 frames, so it is the compression code alone that leaves the
// list empty. The code is still reported.
TEST(AviIndeo, UnknownCompressionGivesNoPictures) {
    const qb::AviVideo video = qb::decode_avi(testkit::make_avi({64, 48, testkit::fourcc("IV32"), 24, {}}, frames_of(true, 64, 48, 1)));
    EXPECT_TRUE(video.frames.empty());
    EXPECT_EQ(video.compression, "IV32");
}

}  // namespace
