#include "render/paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using render::Paint;

// A picture of the given size with the given planes, each filled with one byte.
qb::Image picture(int width, int height, const std::vector<std::pair<std::int32_t, std::uint8_t>>& planes) {
    qb::Image image;
    image.name = "Mask";
    image.width = width;
    image.height = height;
    for (const auto& [plane, value] : planes)
        image.planes[plane] = std::vector<std::uint8_t>(std::size_t(width * height), value);
    return image;
}

std::vector<std::uint8_t> pixel(const qb::Image& image, std::size_t i) {
    std::vector<std::uint8_t> out;
    for (std::int32_t ch = 0; ch < 3; ++ch) out.push_back(image.planes.at(ch)[i]);
    return out;
}

constexpr Paint kBlack{};
constexpr Paint kWhite{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};

TEST(Paint, MixesThePaintByTheMaskPlanes) {
    const struct {
        const char* name;
        std::vector<std::pair<std::int32_t, std::uint8_t>> mask;
        Paint paint;
        bool reflection;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"red mask takes paint 1", {{0, 255}, {1, 0}, {2, 0}}, {{{1, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}}}, false, {255, 127, 0}},
        {"a full white mix is clamped", {{0, 255}, {1, 255}, {2, 255}}, kWhite, false, {255, 255, 255}},
        {"half of paint 2", {{0, 0}, {1, 128}, {2, 0}}, {{{0, 0, 0}, {1, 1, 0.5f}, {0, 0, 0}}}, false, {128, 128, 64}},
        // (1, 1, 1) lifts to 0.577 each: 255 x 0.57735 x 256 >> 8 = 147.
        {"a reflection mask mixes unit colours", {{0, 255}, {1, 0}, {2, 0}}, kWhite, true, {147, 147, 147}},
        {"a NaN paint mixes as black", {{0, 255}, {1, 0}, {2, 0}}, {{{NAN, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::Image out = render::paint_image(picture(2, 2, c.mask), c.paint, c.reflection, {});
        EXPECT_EQ(pixel(out, 3), c.expected);
    }
}

TEST(Paint, OverlaysAddScaledByTheBrightness) {
    const qb::Image mask = picture(2, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 77}});
    // All-black paint: brightness 0.3, an overlay byte 200 adds 60.
    const qb::Image full = picture(2, 1, {{0, 200}, {1, 200}, {2, 200}});
    EXPECT_EQ(pixel(render::paint_image(mask, kBlack, false, {full}), 1), (std::vector<std::uint8_t>{60, 60, 60}));
    // White paint: brightness 0.7 x (0.35 + 0.1 + 0.05) x 2.0 + 0.3 = 1.0,
    // taken from the paint as given even for a reflection mask.
    EXPECT_EQ(pixel(render::paint_image(mask, kWhite, true, {full}), 1), (std::vector<std::uint8_t>{200, 200, 200}));

    const struct {
        const char* name;
        qb::Image overlay;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"another size is ignored", picture(1, 1, {{0, 200}, {1, 200}, {2, 200}}), {0, 0, 0}},
        {"only a red plane adds to red", picture(2, 1, {{0, 200}}), {60, 0, 0}},
        {"a missing green plane stops before blue", picture(2, 1, {{0, 100}, {2, 200}}), {30, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::Image out = render::paint_image(mask, kBlack, false, {c.overlay});
        EXPECT_EQ(pixel(out, 1), c.expected);
        EXPECT_EQ(out.planes.at(3), mask.planes.at(3));  // alpha passes through
    }
}

TEST(Paint, AMaskWithoutItsColourPlanesComesBackUnchanged) {
    const qb::Image mask = picture(2, 2, {{0, 10}, {1, 20}});
    const qb::Image out = render::paint_image(mask, kWhite, false, {picture(2, 2, {{0, 1}, {1, 1}, {2, 1}})});
    EXPECT_EQ(out.planes, mask.planes);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.name, "Mask");
}

// Malformed pictures: planes shorter than the picture, or than plane 0, bound
// the pixels painted; nothing is read or written past any plane (the
// sanitizers watch).
TEST(Paint, ShortPlanesBoundThePaintedPixels) {
    const struct {
        const char* name;
        std::size_t red, green, blue;
        std::size_t painted;
        std::uint8_t value;  // of a painted pixel
    } cases[] = {
        // 255 x 0.5 x 256 >> 8 = 127, and the overlay's 100 x 0.38575 = 38.
        {"green shorter than red", 16, 4, 16, 4, 127 + 38},
        {"blue empty", 16, 16, 0, 0, 0},
        // The overlay is shorter than the mask's plane 0: it adds nothing.
        {"every plane longer than the picture", 40, 40, 40, 16, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qb::Image mask = picture(4, 4, {});
        mask.planes[0].assign(c.red, 255);
        mask.planes[1].assign(c.green, 0);
        mask.planes[2].assign(c.blue, 0);
        const qb::Image overlay = picture(4, 4, {{0, 100}, {1, 100}, {2, 100}});
        const qb::Image out = render::paint_image(mask, {{{0.5f, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, false, {overlay});
        ASSERT_EQ(out.planes.at(0).size(), c.red);
        for (std::size_t i = 0; i < c.red; ++i) EXPECT_EQ(out.planes.at(0)[i], i < c.painted ? c.value : 255) << i;
    }
}

}  // namespace
