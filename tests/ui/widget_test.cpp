/*
 * Checks how a tree of Ctl widgets is laid out, searched by point, painted and pre-drawn, under a
 * Gui built on a test host. Some tests place a widget directly through layout or place; the others
 * attach widgets to gui.root and run gui.layout or testkit::paint over the whole tree. Widget
 * rectangles hold left, top, right and bottom edges in pixels, while painted items come back as
 * fractions of the host's size.
 */
#include "ui/widget.h"

#include <gtest/gtest.h>

#include "testkit/ui_kit.h"
#include "ui/buttons.h"
#include "ui/gui.h"
#include "ui/painter.h"

namespace {

using game::ui::Ctl;
using game::ui::DrawItem;
using Rect = std::array<float, 4>;

// A widget that fills its rectangle with its own colour.
class Swatch : public Ctl {
public:
    // add<Swatch>(colour) passes just the colour; add itself supplies the gui as the first
    // argument.
    Swatch(game::ui::Gui& gui, game::ui::Rgba colour) : Ctl(gui), colour(colour) {}
    game::ui::Rgba colour;
    void paint_self(game::ui::Painter& p) override { p.rect(rect[0], rect[1], rect[2], rect[3], colour); }
};

// The parent is 400 wide and 300 high. Offsets count inwards from the edges, so a right offset of
// 10 and a width of 100 give 500 - 10 = 490 and 390. Anchors are fractions of the parent's size: a
// left anchor of 0.5 starts at 100 + 200 = 300. With offsets of 300 on both sides the left edge is
// 400 and the right would be 200, so the right is raised to 400.
TEST(Widget, Layout) {
    testkit::UiHost host(800, 600);
    game::ui::Gui gui(host);
    const struct {
        const char* name;
        void (*set)(Ctl&);
        Rect expected;
    } cases[] = {
        {"defaults fill the parent", [](Ctl&) {}, {100, 50, 500, 350}},
        {"hangs from the right", [](Ctl& c) { c.width = 100, c.offset[2] = 10; }, {390, 50, 490, 350}},
        {"centred", [](Ctl& c) { c.width = 100, c.flags = Ctl::kCentreX; }, {250, 50, 350, 350}},
        {"starts at the left anchor", [](Ctl& c) { c.width = 100, c.anchor[0] = 0.5f; }, {300, 50, 400, 350}},
        {"a zero offset counts as set", [](Ctl& c) { c.width = 50, c.offset[0] = 0, c.flags = Ctl::kCentreX; },
         {100, 50, 150, 350}},
        {"hangs from the bottom", [](Ctl& c) { c.height = 20, c.offset[3] = 5; }, {100, 325, 500, 345}},
        {"centred vertically", [](Ctl& c) { c.height = 100, c.flags = Ctl::kCentreY; }, {100, 150, 500, 250}},
        {"offsets larger than the parent collapse", [](Ctl& c) { c.offset = {300, 200, 300, 200}; },
         {400, 250, 400, 250}},
        {"anchors are not clamped", [](Ctl& c) { c.anchor = {1, 1, 2, 2}; }, {500, 350, 900, 650}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh widget for each case, so that one case's settings can't leak into the next.
        Ctl widget(gui);
        c.set(widget);
        widget.layout(100, 50, 500, 350);
        EXPECT_EQ(widget.rect, c.expected);
    }
}

TEST(Widget, ClientRectangle) {
    testkit::UiHost host;
    game::ui::Gui gui(host);
    Ctl panel(gui);
    panel.framed = true;
    panel.bevel_x = 4;
    panel.bevel_y = 3;
    panel.inset = 2;
    auto* child = panel.add<Ctl>();
    // Framed, the child loses bevel plus inset on each side: 4 + 2 = 6 across and 3 + 2 = 5 down.
    // Placing the panel lays out its child too, which is why each change below is followed by
    // another place.
    panel.place(0, 0, 100, 50);
    EXPECT_EQ(child->rect, (Rect{6, 5, 94, 45}));
    panel.framed = false;  // the bevel insets only a framed widget
    panel.place(0, 0, 100, 50);
    EXPECT_EQ(child->rect, (Rect{2, 2, 98, 48}));
    // The inset alone would put the right edge at 3 - 2 = 1, left of the left edge at 2, so it
    // stops at 2.
    panel.place(0, 0, 3, 3);  // never inverted
    EXPECT_EQ(child->rect, (Rect{2, 2, 2, 2}));
}

TEST(Widget, HitAndUnderEdges) {
    testkit::UiHost host;
    game::ui::Gui gui(host);
    auto* panel = gui.root->add<Ctl>();
    // The -1 entries leave the right and bottom offsets unset, so width and height decide those
    // edges: the panel spans 100 to 200 both ways, and the button fills it.
    panel->offset = {100, 100, -1, -1};
    panel->width = panel->height = 100;
    auto* button = panel->add<game::ui::Button>("b", game::ui::Button::Push);
    gui.layout();
    const struct {
        float x, y;
        bool hits;
    } points[] = {{100, 100, true}, {199.9f, 199.9f, true}, {200, 150, false}, {150, 200, false}, {99.9f, 150, false}};
    // Left and top edges belong to a widget, right and bottom edges do not: 100 hits, 200 misses.
    // On a miss hit gives null, while under falls back to the root.
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        EXPECT_EQ(gui.hit(p.x, p.y), p.hits ? button : nullptr);
        EXPECT_EQ(gui.root->under(p.x, p.y), p.hits ? static_cast<Ctl*>(button) : gui.root.get());
    }
    // A plain panel takes no press; a disabled one hides its subtree from
    // presses but not from the wheel's search.
    button->hidden = true;
    EXPECT_EQ(gui.hit(150, 150), nullptr);
    EXPECT_EQ(gui.root->under(150, 150), panel);
    button->hidden = false;
    panel->disabled = true;
    EXPECT_EQ(gui.hit(150, 150), nullptr);
    EXPECT_EQ(gui.root->under(150, 150), button);
}

TEST(Widget, PaintOrderHiddenAndVeil) {
    // With a host of 100 by 100, a pixel is 0.01 in the painted rectangles.
    testkit::UiHost host(100, 100);
    game::ui::Gui gui(host);
    auto* parent = gui.root->add<Swatch>(game::ui::Rgba{1, 0, 0, 1});
    parent->inset = 10;
    parent->add<Swatch>(game::ui::Rgba{0, 1, 0, 1});
    parent->add<Swatch>(game::ui::Rgba{0, 0, 1, 1});

    auto items = testkit::paint(gui);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].colour, (game::ui::Rgba{1, 0, 0, 1}));  // the parent's own content first
    EXPECT_EQ(items[1].colour, (game::ui::Rgba{0, 1, 0, 1}));  // then its children, first to last
    EXPECT_EQ(items[2].colour, (game::ui::Rgba{0, 0, 1, 1}));

    parent->disabled = true;
    items = testkit::paint(gui);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].colour, (game::ui::Rgba{0, 0, 0, 0.5f}));  // the veil over the client rectangle
    EXPECT_EQ(items[3].rect, (Rect{0.1f, 0.1f, 0.9f, 0.9f}));

    // The parent is still disabled here, yet hiding it drops its veil and its children along with
    // its own content.
    parent->hidden = true;
    EXPECT_TRUE(testkit::paint(gui).empty());
}

TEST(Widget, FramedWidgetPaintsBevelThenImage) {
    // Declared before the host and the gui, so it is destroyed after both.
    const testkit::ImageWorld images({"Picture"});
    testkit::UiHost host(100, 100);
    host.data = images.get();
    game::ui::Gui gui(host);
    auto* panel = gui.root->add<Ctl>();
    panel->framed = true;
    panel->bevel_x = 4;
    panel->bevel_y = 2;
    panel->image = gui.image("Picture");
    const auto items = testkit::paint(gui);
    // The bevel makes up the first five items and the image is the sixth, drawn inside the bevel:
    // 4 of 100 pixels across is 0.04, 2 down is 0.02.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[5].kind, DrawItem::kImage);
    EXPECT_EQ(items[5].rect, (Rect{0.04f, 0.02f, 0.96f, 0.98f}));
}

// Counts its pre_draw calls, so a test can tell a skipped visit from a repeated one.
class Counter : public Ctl {
public:
    using Ctl::Ctl;
    int visits = 0;
    void pre_draw() override { ++visits; }
};

// Appends a child the first time it is pre-drawn.
class Grower : public Ctl {
public:
    using Ctl::Ctl;
    // Grows the child list while the pre-draw pass is under way, so that pass must pick up
    // children that were not there when it reached this widget.
    void pre_draw() override {
        if (children.empty()) add<Counter>();
    }
};

TEST(Widget, ChildAddedDuringPreDrawIsPreDrawn) {
    testkit::UiHost host;
    game::ui::Gui gui(host);
    auto* grower = gui.root->add<Grower>();
    gui.layout();
    ASSERT_EQ(grower->children.size(), 1u);
    // One layout gives exactly one visit: the new child is neither left for the next pass nor
    // visited twice.
    EXPECT_EQ(static_cast<Counter&>(*grower->children[0]).visits, 1);
}

TEST(Widget, AddSetsParentAndLayer) {
    testkit::UiHost host;
    game::ui::Gui gui(host);
    auto* text = gui.root->add<game::ui::Text>("t", 14.0f, game::ui::kWhite, 0);
    EXPECT_EQ(text->parent, gui.root.get());
    EXPECT_EQ(&text->gui, &gui);
    // inside looks upwards through the parents, so it holds for the child in the root and not the
    // other way round.
    EXPECT_TRUE(text->inside(gui.root.get()));
    EXPECT_FALSE(gui.root->inside(text));
}

TEST(Widget, ShownAndEnabledFollowAncestors) {
    testkit::UiHost host;
    game::ui::Gui gui(host);
    auto* a = gui.root->add<Ctl>();
    auto* b = a->add<Ctl>();
    EXPECT_TRUE(b->shown() && b->enabled());
    // Both flags are set on the parent alone; the child's own stay clear, so its answers below
    // must come from its ancestor.
    a->hidden = true;
    a->disabled = true;
    EXPECT_FALSE(b->shown());
    EXPECT_FALSE(b->enabled());
}

}  // namespace
