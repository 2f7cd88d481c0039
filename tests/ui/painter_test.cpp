/*
 * Checks the list of draw items that painter calls append, without drawing anything. Calls take
 * pixels, and the items hold fractions of the window size given to the painter, so the tests pick
 * sizes that make the division easy to follow. The first tests cover which calls add an item, the
 * conversion and the clip stack. The rest cover the bevel, a frame of four edge quads and a
 * centre, whose order in the list the expected tables rely on.
 */
#include "ui/painter.h"

#include <gtest/gtest.h>

#include "testkit/ui_kit.h"

namespace {

using game::ui::DrawItem;
using game::ui::Painter;
using game::ui::Rgba;

constexpr Rgba kRed{1, 0, 0, 1};
// The default bevel colours under short names, for the tables below: opaque white, a lighter and a
// darker half-transparent grey, and an opaque dark grey.
const Rgba W{1, 1, 1, 1}, A{0.6f, 0.6f, 0.6f, 0.5f}, B{0.4f, 0.4f, 0.4f, 0.5f}, D{64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1};

// The skipping is not uniform: alpha 0 drops a rectangle or a text, but an image with alpha 0
// still adds its item, and a quad is added even with all corners in one point and no alpha.
TEST(Painter, SkipsWhatDrawsNothing) {
    const testkit::ImageWorld images({"Picture"});
    const qb::ObjectRef picture = images.ref("COREImages", 0);
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas can't capture; the picture is handed to each as
        // an argument.
        void (*draw)(Painter&, const qb::ObjectRef&);
        std::size_t items;
    } cases[] = {
        {"rect", [](Painter& p, const qb::ObjectRef&) { p.rect(0, 0, 10, 10, kRed); }, 1},
        {"rect with alpha 0", [](Painter& p, const qb::ObjectRef&) { p.rect(0, 0, 10, 10, {1, 0, 0, 0}); }, 0},
        {"rect with right = left", [](Painter& p, const qb::ObjectRef&) { p.rect(5, 0, 5, 10, kRed); }, 0},
        {"rect with bottom = top", [](Painter& p, const qb::ObjectRef&) { p.rect(0, 5, 10, 5, kRed); }, 0},
        {"empty text", [](Painter& p, const qb::ObjectRef&) { p.text("", 0, 0, 14, kRed, false); }, 0},
        {"text with alpha 0", [](Painter& p, const qb::ObjectRef&) { p.text("a", 0, 0, 14, {1, 1, 1, 0}, false); }, 0},
        {"image with alpha 0", [](Painter& p, const qb::ObjectRef& i) { p.image(i, 0, 0, 10, 10, {1, 1, 1, 0}); }, 1},
        {"image of no object", [](Painter& p, const qb::ObjectRef&) { p.image({}, 0, 0, 10, 10, kRed); }, 0},
        {"image with right = left", [](Painter& p, const qb::ObjectRef& i) { p.image(i, 3, 0, 3, 10, kRed); }, 0},
        {"degenerate quad", [](Painter& p, const qb::ObjectRef&) {
             const float pts[8] = {};
             const Rgba cs[4] = {};
             p.quad(pts, cs);
         }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DrawItem> items;
        Painter painter(items, 800, 600);
        c.draw(painter, picture);
        EXPECT_EQ(items.size(), c.items);
    }
}

TEST(Painter, ItemsAreWindowFractions) {
    std::vector<DrawItem> items;
    Painter painter(items, 800, 600);
    painter.text("hi", 400, 300, 14, kRed, true);
    painter.rect(80, 60, 400, 300, kRed);
    ASSERT_EQ(items.size(), 2u);

    // Whole items are compared, so a field not set here must still have its default in the
    // painter's item.
    DrawItem text;
    text.kind = DrawItem::kText;
    text.rect = {0.5f, 0.5f, 0, 0};
    text.colour = kRed;
    text.text = "hi";
    // The text size is a fraction of the window height, not of its width.
    text.size = 14.0f / 600;
    text.centred = true;
    text.cell = true;
    EXPECT_EQ(items[0], text);

    DrawItem rect;
    rect.kind = DrawItem::kRect;
    rect.rect = {0.1f, 0.1f, 0.5f, 0.5f};
    rect.colour = kRed;
    EXPECT_EQ(items[1], rect);
}

// A pushed clip is intersected with the one below it, and a pop brings that one back. Each item
// keeps the clip in force when it was added.
TEST(Painter, ClipsNestAndAnEmptyIntersectionClipsEverything) {
    std::vector<DrawItem> items;
    Painter painter(items, 1000, 500);
    painter.rect(0, 0, 1, 1, kRed);  // no clip
    painter.push_clip(0, 0, 100, 100);
    painter.push_clip(200, 200, 300, 300);
    painter.rect(0, 0, 1, 1, kRed);
    painter.pop_clip();
    painter.rect(0, 0, 1, 1, kRed);
    painter.pop_clip();
    painter.pop_clip();  // on an empty stack: nothing
    painter.rect(0, 0, 1, 1, kRed);

    ASSERT_EQ(items.size(), 4u);
    // An all-zero clip means no clip, so an empty intersection can't be stored as zeros.
    const std::array<float, 4> none{};
    EXPECT_EQ(items[0].clip, none);
    // 0..100 and 200..300 don't meet. The clip starts at the larger left, 200, and ends 0.001
    // pixel further, too thin to show anything yet still a clip.
    EXPECT_EQ(items[1].clip, (std::array<float, 4>{200 / 1000.0f, 200 / 500.0f, 200.001f / 1000, 200.001f / 500}));
    // The sliver must survive the division in float; with equal edges it would have no width.
    EXPECT_GT(items[1].clip[2], items[1].clip[0]);
    EXPECT_EQ(items[2].clip, (std::array<float, 4>{0, 0, 0.1f, 0.2f}));
    EXPECT_EQ(items[3].clip, none);
}

// Each item's four corners as x, y pairs, in the order top left, bottom left, bottom right, top
// right.
std::vector<std::array<float, 8>> corners(const std::vector<DrawItem>& items) {
    std::vector<std::array<float, 8>> out;
    for (const auto& i : items) out.push_back(i.points);
    return out;
}

// Edges are limited to half the rectangle: 8 x 8 becomes 5 x 2 in a 10 x 4 frame, so all the inner
// corners fall on (5, 2) and the quads never cross over.
TEST(Painter, BevelGeometry) {
    std::vector<DrawItem> items;
    Painter painter(items, 1, 1);  // pixels stay pixels
    // 10 x 4 with edges 8 x 8: the edges meet in the middle.
    painter.bevel(0, 0, 10, 4, 8, 8, false, nullptr, nullptr);
    ASSERT_EQ(items.size(), 5u);
    const std::vector<std::array<float, 8>> expected = {
        {0, 0, 5, 2, 5, 2, 10, 0},   // top
        {5, 2, 0, 4, 10, 4, 5, 2},   // bottom
        {0, 0, 0, 4, 5, 2, 5, 2},    // left
        {5, 2, 5, 2, 10, 4, 10, 0},  // right
        {5, 2, 5, 2, 5, 2, 5, 2},    // centre, of zero size
    };
    EXPECT_EQ(corners(items), expected);
    for (const auto& item : items) {
        EXPECT_EQ(item.kind, DrawItem::kQuad);
        // The single colour stays white, as a quad carries its colours per corner.
        EXPECT_EQ(item.colour, game::ui::kWhite);
    }
}

// Rows are top, bottom, left, right, centre, and the colours in a row follow the corner order.
// Sunken swaps W with D throughout, but A with B only in the side quads and the centre; the inner
// colours of top and bottom stay.
TEST(Painter, BevelColourTables) {
    const Rgba face[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    const Rgba edge{0.1f, 0.2f, 0.3f, 0.4f};
    using Table = std::vector<std::array<Rgba, 4>>;
    const Rgba F0 = face[0], F1 = face[1], F2 = face[2], F3 = face[3], E = edge;
    const struct {
        const char* name;
        bool sunken;
        const Rgba* face;
        const Rgba* edge;
        Table colours;
    } cases[] = {
        {"raised", false, nullptr, nullptr, {{W, W, B, A}, {A, B, D, D}, {W, A, A, W}, {B, D, D, B}, {A, B, B, A}}},
        {"sunken", true, nullptr, nullptr, {{D, D, B, A}, {A, B, W, W}, {D, B, B, D}, {A, W, W, A}, {B, A, A, B}}},
        // Face colours are used as given, also in a sunken frame.
        {"sunken with face", true, face, nullptr,
         {{D, D, B, A}, {A, B, W, W}, {D, B, B, D}, {A, W, W, A}, {F0, F1, F2, F3}}},
        {"edge and face", false, face, &edge, {{E, E, E, E}, {E, E, E, E}, {E, E, E, E}, {E, E, E, E}, {F0, F1, F2, F3}}},
        // An edge-only frame leaves its inside alone.
        {"edge only", true, nullptr, &edge, {{E, E, E, E}, {E, E, E, E}, {E, E, E, E}, {E, E, E, E}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DrawItem> items;
        Painter painter(items, 100, 100);
        painter.bevel(10, 10, 50, 50, 3, 3, c.sunken, c.face, c.edge);
        Table colours;
        for (const auto& item : items) colours.push_back(item.colours);
        // Comparing whole tables checks the number of quads too: four for an edge-only frame, five
        // for the others.
        EXPECT_EQ(colours, c.colours);
    }
}

// With edges of width 0 the four edge quads are left out. An edge colour without a face drops the
// centre as well, so nothing remains.
TEST(Painter, BevelWithoutEdgesDrawsOnlyItsCentre) {
    const Rgba edge{0, 0, 0, 1};
    const struct {
        const char* name;
        const Rgba* edge;
        std::size_t items;
    } cases[] = {{"default colours", nullptr, 1}, {"edge colour and no face", &edge, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DrawItem> items;
        Painter painter(items, 100, 100);
        painter.bevel(10, 10, 50, 50, 0, 0, false, nullptr, c.edge);
        EXPECT_EQ(items.size(), c.items);
    }
}

// Unlike bevel, bevel_colors adds the edge quads even at width 0, so its callers can count on five
// items with the centre last.
TEST(Painter, BevelColorsDrawsEveryQuad) {
    Rgba table[5][4] = {};
    table[4][2] = kRed;
    std::vector<DrawItem> items;
    Painter painter(items, 100, 100);
    painter.bevel_colors(10, 10, 50, 50, 0, 0, table);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[4].colours[2], kRed);
    // An empty rectangle adds nothing, so the count stays at the five from before.
    painter.bevel(10, 10, 10, 50, 2, 2, false, nullptr, nullptr);  // empty rectangle
    EXPECT_EQ(items.size(), 5u);
}

}  // namespace
