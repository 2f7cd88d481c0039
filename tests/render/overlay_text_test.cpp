// Text layout and the menus' text measures, over fonts read by the project's
// font reader from the test kit's bitmap fonts. No GL.
#include "render/overlay_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testkit/overlay_fonts.h"
#include "testkit/ui_kit.h"

namespace {

using render::GlyphQuad;
using render::TextPlacement;
using testkit::kBitmapAdvance;

qb::Font read(const testkit::FontWorld& world, const char* name = "Font_Ariel") { return qb::read_font(*world, name); }

const qb::Font& ariel() {
    static const testkit::FontWorld world;
    static const qb::Font font = read(world);
    return font;
}

// The rectangles of the drawn glyphs, from the vertices.
struct Box {
    float left, right, bottom, top;
};
std::vector<Box> boxes(const std::vector<float>& v) {
    std::vector<Box> out;
    EXPECT_EQ(v.size() % render::kGlyphFloats, 0u);
    for (std::size_t i = 0; i + render::kGlyphFloats <= v.size(); i += render::kGlyphFloats)
        out.push_back({v[i], v[i + 4], v[i + 9], v[i + 1]});  // (left, top), (right, top), (right, bottom)
    return out;
}

TEST(TextLayout, PlacesGlyphsByAdvance) {
    // Letters are 0.75 wide and 1 high; scales 0.1 across and 0.2 up.
    const float a = kBitmapAdvance * 0.1f;
    const struct {
        const char* name;
        TextPlacement placement;
        float x_offset, y_offset;
        std::vector<Box> expected;
    } cases[] = {
        {"one letter at its position", {.text = "A", .x = 0.25f, .y = 0.5f}, 0, 0, {{0.25f, 0.25f + a, 0.5f, 0.7f}}},
        {"offsets move it", {.text = "A", .x = 0.25f, .y = 0.5f}, 0.01f, -0.02f,
         {{0.26f, 0.26f + a, 0.48f, 0.68f}}},
        {"a space advances without drawing", {.text = "A B"}, 0, 0, {{0, a, 0, 0.2f}, {2 * a, 3 * a, 0, 0.2f}}},
        {"a carriage return neither draws nor advances", {.text = "A\rB"}, 0, 0, {{0, a, 0, 0.2f}, {a, 2 * a, 0, 0.2f}}},
        {"centred: half the width to the left", {.text = "AB", .x = 0.5f, .centred = true}, 0, 0,
         {{0.5f - a, 0.5f, 0, 0.2f}, {0.5f, 0.5f + a, 0, 0.2f}}},
        {"snapped right: the whole width", {.text = "AB", .x = 0.5f, .snap_right = true}, 0, 0,
         {{0.5f - 2 * a, 0.5f - a, 0, 0.2f}, {0.5f - a, 0.5f, 0, 0.2f}}},
        {"centred wins over snapped", {.text = "AB", .x = 0.5f, .centred = true, .snap_right = true}, 0, 0,
         {{0.5f - a, 0.5f, 0, 0.2f}, {0.5f, 0.5f + a, 0, 0.2f}}},
        {"lines 1.2 heights apart, each centred on its own",
         {.text = "AB\nC", .x = 0.5f, .centred = true}, 0, 0,
         {{0.5f - a, 0.5f, 0, 0.2f}, {0.5f, 0.5f + a, 0, 0.2f}, {0.5f - a / 2, 0.5f + a / 2, -0.24f, -0.04f}}},
        {"a newline alone: two empty lines", {.text = "\n"}, 0, 0, {}},
        {"a newline at the end opens an empty line", {.text = "A\n"}, 0, 0, {{0, a, 0, 0.2f}}},
        {"empty", {.text = ""}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = boxes(render::text_vertices(ariel(), c.placement, 0.1f, 0.2f, c.x_offset, c.y_offset));
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(got[i].left, c.expected[i].left);
            EXPECT_FLOAT_EQ(got[i].right, c.expected[i].right);
            EXPECT_NEAR(got[i].bottom, c.expected[i].bottom, 1e-6f);
            EXPECT_NEAR(got[i].top, c.expected[i].top, 1e-6f);
        }
    }
}

TEST(TextLayout, VerticesCarryTheGlyphsTextureRectangle) {
    const std::vector<float> v = render::text_vertices(ariel(), {.text = "A"}, 1, 1, 0, 0);
    ASSERT_EQ(v.size(), render::kGlyphFloats);
    const qb::Font::Glyph& g = ariel().glyphs['A'];
    // (left, top), (right, top), (right, bottom), (left, top), (right, bottom), (left, bottom)
    const float expected[] = {0, 1, g.u_min, g.v_min, kBitmapAdvance, 1, g.u_max, g.v_min,
                              kBitmapAdvance, 0, g.u_max, g.v_max, 0, 1, g.u_min, g.v_min,
                              kBitmapAdvance, 0, g.u_max, g.v_max, 0, 0, g.u_min, g.v_max};
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], expected[i]) << i;
    EXPECT_LT(g.v_min, g.v_max);  // v grows downwards in the image
}

TEST(TextLayout, BytesWithoutGlyphAdvanceHalfAUnit) {
    // A font mesh of 66 letters has codes 0 to 65 ('A'); every later byte,
    // Latin-1 letters above 127 among them, has no glyph: nothing is drawn
    // and nothing is read past the letters, and the pen moves 0.5.
    const testkit::FontWorld world({.letters = 66});
    const qb::Font font = read(world);
    const auto got = boxes(render::text_vertices(font, {.text = "B\xE9\xFF" "A"}, 0.1f, 0.1f, 0, 0));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FLOAT_EQ(got[0].left, 3 * 0.05f);
    EXPECT_FLOAT_EQ(render::advance(font, 0xE9), 0.5f);
    EXPECT_FLOAT_EQ(render::advance(font, 'A'), kBitmapAdvance);
    // With the full font, 'B' has its glyph again.
    EXPECT_EQ(boxes(render::text_vertices(ariel(), {.text = "B\xE9"}, 0.1f, 0.1f, 0, 0)).size(), 1u);
}

TEST(TextLayout, AFontWithoutHeightLaysOutNothing) {
    const qb::Font empty;
    EXPECT_TRUE(render::text_vertices(empty, {.text = "abc"}, 1, 1, 0, 0).empty());
    EXPECT_TRUE(render::text_extent(empty, {.text = "abc"}, 1, 1).empty);
}

TEST(TextLayout, ExtentSpansTheDrawnGlyphs) {
    const render::TextExtent e = render::text_extent(ariel(), {.text = " AB\nC", .x = 1}, 0.1f, 0.2f);
    ASSERT_FALSE(e.empty);
    EXPECT_FLOAT_EQ(e.left, 1);  // the second line's C; the first line's space draws nothing
    EXPECT_FLOAT_EQ(e.right, 1 + 3 * kBitmapAdvance * 0.1f);
    EXPECT_NEAR(e.bottom, -0.24f, 1e-6f);
    EXPECT_FLOAT_EQ(e.top, 0.2f);
    EXPECT_TRUE(render::text_extent(ariel(), {.text = "   "}, 0.1f, 0.2f).empty);
}

// A long text streams glyph by glyph: the layout itself keeps nothing.
TEST(TextLayout, StreamsAMegabyteOfText) {
    const std::string text(1 << 20, 'x');
    std::size_t glyphs = 0, backwards = 0;
    float last_left = -1;
    render::layout_text(ariel(), {.text = text}, 1e-6f, 0.05f, 0, 0, [&](const GlyphQuad& q) {
        ++glyphs;
        if (q.left < last_left) ++backwards;
        last_left = q.left;
    });
    EXPECT_EQ(glyphs, text.size());
    EXPECT_EQ(backwards, 0u);
}

// ---- the menus' measures ---------------------------------------------------------

TEST(MenuMeasures, TextWidth) {
    // 800 x 600: font units become size * 600 / 800 of the width.
    const float unit = 0.1f * 600 / 800;
    const struct {
        const char* name;
        std::string text;
        int width, height;
        float expected;
    } cases[] = {
        {"empty", "", 800, 600, 0},
        {"two letters", "AB", 800, 600, 2 * kBitmapAdvance * unit},
        {"spaces around do not count", " AB ", 800, 600, 2 * kBitmapAdvance * unit},
        {"the widest line", "A\nABC", 800, 600, 3 * kBitmapAdvance * unit},
        {"a window 0 wide counts as 1 pixel", "A", 0, 600, kBitmapAdvance * 0.1f * 600},
        {"and 0 high as 1 pixel", "A", 800, -5, kBitmapAdvance * 0.1f / 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(render::text_width(&ariel(), c.text, 0.1f, c.width, c.height), c.expected);
    }
    EXPECT_EQ(render::text_width(nullptr, "AB", 0.1f, 800, 600), 0);
}

TEST(MenuMeasures, CharOffsets) {
    const float unit = 0.1f * 600 / 800;
    const std::vector<float> ab = render::char_offsets(&ariel(), "ab", 0.1f, 800, 600);
    ASSERT_EQ(ab.size(), 3u);
    EXPECT_EQ(ab[0], 0);
    EXPECT_FLOAT_EQ(ab[1], kBitmapAdvance * unit);
    EXPECT_FLOAT_EQ(ab[2], 2 * kBitmapAdvance * unit);

    // '\n' is no line break here: it advances as its glyph does (a control
    // code's small blank letter), and a byte past the font's letters 0.5.
    const std::vector<float> special = render::char_offsets(&ariel(), "a\n\xE9", 0.1f, 800, 600);
    ASSERT_EQ(special.size(), 4u);
    EXPECT_FLOAT_EQ(special[2] - special[1], testkit::kControlAdvance * unit);
    EXPECT_FLOAT_EQ(special[3] - special[2], 0.5f * unit);

    EXPECT_EQ(render::char_offsets(nullptr, "abc", 0.1f, 800, 600), std::vector<float>(4, 0.0f));
    EXPECT_EQ(render::char_offsets(&ariel(), "", 0.1f, 800, 600), std::vector<float>{0.0f});
    const qb::Font flat;  // line height 0
    EXPECT_EQ(render::char_offsets(&flat, "ab", 0.1f, 800, 600), std::vector<float>(3, 0.0f));
}

// The menus' measure hook, as their tests fill it, gives the same offsets
// as the overlay: the front end can fill the hook with char_offsets.
TEST(MenuMeasures, MatchTheMenuToolkitsHook) {
    const auto font = std::make_shared<const qb::Font>(ariel());
    for (const auto& [w, h] : {std::pair{800, 600}, {1024, 768}, {0, 0}, {1920, 1080}}) {
        testkit::UiHost host(w, h);
        const game::ui::CharOffsets hook = testkit::font_offsets(host, font);
        for (const std::string text : {"Start game", "a\n\xE9\xFF", ""})
            for (const float size : {0.02f, 16.0f / 600})
                EXPECT_EQ(hook(text, size), render::char_offsets(&ariel(), text, size, w, h)) << text << " " << w;
    }
}

}  // namespace
