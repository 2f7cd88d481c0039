/*
 * Drives the slider and the scroll bar through the mouse calls of a Gui on a test host and checks
 * value, callbacks and painted items. A slider shares a float with its owner: layout reads it into
 * the value, and a drag writes it back and then reports the change. A scroll bar holds its own
 * position from 0 to 1, with a thumb as long as the page's share of the track. Both fixtures end
 * with a layout, since hits and drags are worked out from laid out rectangles.
 */
#include "ui/slider.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testkit/ui_kit.h"

namespace {

using game::ui::DrawItem;
using game::ui::Gui;
using game::ui::ScrollBar;
using game::ui::Slider;

// A slider whose knob travels from x = 108 to x = 308.
struct SliderFixture {
    testkit::UiHost host;
    Gui gui{host};
    // Outlives no layout untouched by chance: the slider keeps a pointer to it, so a test can
    // change it from outside and see what the next layout makes of it.
    float bound = 0.5f;
    Slider* slider;
    std::vector<float> changes;

    SliderFixture() {
        slider = gui.root->add<Slider>(&bound);
        slider->offset = {100, 100, -1, -1};
        // 216 wide from x = 100, less 8 at either end for the knob's centre, leaves 200 pixels of
        // travel, so one pixel is 0.005.
        slider->width = 216;
        slider->height = 20;
        slider->on_change = [this](float v) { changes.push_back(v); };
        gui.layout();
    }
};

// The zone is 20 pixels wide around the knob at 208, with its left end included and its right end
// not: 198 <= x < 218. A press elsewhere on the groove doesn't hit the slider at all.
TEST(Slider, GrabZone) {
    SliderFixture f;
    EXPECT_EQ(f.slider->value, 0.5f);
    EXPECT_EQ(f.slider->grab_x(), 208);
    const struct {
        float x;
        bool takes;
    } presses[] = {{197.9f, false}, {198, true}, {217.9f, true}, {218, false}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.x);
        EXPECT_EQ(f.gui.hit(p.x, 110), p.takes ? f.slider : nullptr);
    }
}

TEST(Slider, PressMovesTheKnobAtOnce) {
    SliderFixture f;
    testkit::move_to(f.gui, 200, 110);
    f.gui.mouse_button(true, 1);
    // The knob's centre jumps to the mouse: (200 - 108) / 200 = 0.46. Where in the knob it was
    // grabbed plays no part.
    EXPECT_FLOAT_EQ(f.slider->value, 0.46f);
    EXPECT_FLOAT_EQ(f.bound, 0.46f);
    ASSERT_EQ(f.changes.size(), 1u);

    testkit::move_to(f.gui, 50, 110);  // beyond the left end
    EXPECT_EQ(f.slider->value, 0);
    testkit::move_to(f.gui, 20, 110);  // no change: no call
    // The press and the move to 0 made one call each; the second move is clamped to the same 0 and
    // reports nothing.
    EXPECT_EQ(f.changes.size(), 2u);
    f.bound = 0.25f;  // others' changes wait while the knob is held
    f.gui.layout();
    EXPECT_EQ(f.slider->value, 0);
    testkit::move_to(f.gui, 600, 110);
    EXPECT_EQ(f.slider->value, 1);
    f.gui.mouse_button(false, 1);
    EXPECT_EQ(f.changes, (std::vector<float>{0.46f, 0, 1}));
    // With the button up, layout follows the shared value again.
    f.bound = 0.25f;
    f.gui.layout();
    EXPECT_EQ(f.slider->value, 0.25f);
    testkit::move_to(f.gui, 300, 110);  // a drag without the knob held
    EXPECT_EQ(f.slider->value, 0.25f);
}

TEST(Slider, Paints) {
    SliderFixture f;
    const auto quads = testkit::of_kind(testkit::paint(f.gui), DrawItem::kQuad);
    // Two bevels of five quads: the groove comes first, so that the knob is painted over it.
    ASSERT_EQ(quads.size(), 10u);
    EXPECT_FLOAT_EQ(quads[0].points[0] * 800, 105);  // the groove, vx(10) / 2 in
    EXPECT_FLOAT_EQ(quads[0].points[1] * 600, 105);
    EXPECT_FLOAT_EQ(quads[5].points[0] * 800, 204);  // the knob, 8 wide
    // Element 6 is the x of the top right corner: 204 + 8 = 212, centred on 208.
    EXPECT_FLOAT_EQ(quads[5].points[6] * 800, 212);
}

// A vertical bar whose track runs 200 pixels, from y = 1 to y = 201.
struct BarFixture {
    testkit::UiHost host;
    Gui gui{host};
    ScrollBar* bar;
    std::vector<float> changes;

    // The page is the visible share of the content, so the thumb is page x 200 pixels long and has
    // (1 - page) x 200 to travel.
    explicit BarFixture(float page, float pos = 0) {
        bar = gui.root->add<ScrollBar>(true);
        bar->offset = {0, 0, -1, -1};
        bar->width = 24;
        bar->height = 202;
        bar->page = page;
        bar->pos = pos;
        bar->on_change = [this](float v) { changes.push_back(v); };
        gui.layout();
    }
};

// With page 0.25 the thumb is 50 long and travels 150: at position 0.5 it covers 76 to 126. A
// press outside it moves the position by one page, 0.25, within 0 to 1, and starts no drag.
TEST(ScrollBar, TrackPressesPage) {
    const struct {
        const char* name;
        float pos, y, after;
    } cases[] = {
        {"before the thumb pages back", 0.5f, 5, 0.25f},
        {"after the thumb pages forward", 0.5f, 195, 0.75f},
        {"stops at the start", 0.1f, 2, 0},
        {"stops at the end", 0.9f, 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BarFixture f(0.25f, c.pos);
        testkit::click(f.gui, 10, c.y);
        EXPECT_FLOAT_EQ(f.bar->pos, c.after);
        EXPECT_FALSE(f.bar->dragging);
    }
}

TEST(ScrollBar, DragsTheThumb) {
    BarFixture f(0.5f);  // thumb from 1 to 101
    testkit::move_to(f.gui, 10, 21);
    f.gui.mouse_button(true, 1);
    EXPECT_TRUE(f.bar->dragging);
    // The distance from the thumb's start at 1 to the press at 21. It is kept during the drag, so
    // the thumb doesn't jump: at y = 71 it starts at 51, half of its 100 pixels of travel.
    EXPECT_EQ(f.bar->grab, 20);
    testkit::move_to(f.gui, 10, 71);
    EXPECT_FLOAT_EQ(f.bar->pos, 0.5f);
    testkit::move_to(f.gui, 10, 500);
    EXPECT_EQ(f.bar->pos, 1);
    f.gui.mouse_button(false, 1);
    EXPECT_FALSE(f.bar->dragging);
}

TEST(ScrollBar, Wheel) {
    BarFixture f(0.5f, 0.5f);
    EXPECT_TRUE(f.bar->wheel(1));  // toward the start by 14 / 200 / 0.5
    EXPECT_FLOAT_EQ(f.bar->pos, 0.5f - 0.14f);
    // Steps add up from the current position: 0.36 + 2 x 0.14 = 0.64.
    EXPECT_TRUE(f.bar->wheel(-2));
    EXPECT_FLOAT_EQ(f.bar->pos, 0.5f + 0.14f);

    // A page of 1 leaves no travel to divide by. The bar still reports the wheel as handled and
    // makes no callback.
    BarFixture full(1, 0);  // nothing to scroll, yet the wheel stops here
    EXPECT_TRUE(full.bar->wheel(-3));
    EXPECT_EQ(full.bar->pos, 0);
    EXPECT_TRUE(full.changes.empty());
}

TEST(ScrollBar, TinyChangesAreIgnored) {
    BarFixture f(0.5f, 0.5f);
    // The sum does differ from 0.5 in float, so it is the bar's tolerance that drops it, not
    // rounding.
    f.bar->set_pos(0.5f + 0.0000005f);
    EXPECT_EQ(f.bar->pos, 0.5f);
    // NaN must not get into the position, from which the thumb is computed.
    f.bar->set_pos(std::nanf(""));
    EXPECT_EQ(f.bar->pos, 0.5f);
    EXPECT_TRUE(f.changes.empty());
    f.bar->set_pos(0.6f);
    EXPECT_EQ(f.changes, (std::vector<float>{0.6f}));
}

TEST(ScrollBar, PaintsThumbAndGrip) {
    const testkit::ImageWorld images = testkit::toolkit_images();
    // Both directions use the same long side of 202, so the same pixel numbers hold along y and
    // along x.
    for (const bool vertical : {true, false}) {
        SCOPED_TRACE(vertical);
        testkit::UiHost host;
        host.data = images.get();
        Gui gui(host);
        auto* bar = gui.root->add<ScrollBar>(vertical);
        bar->offset = {0, 0, -1, -1};
        bar->width = vertical ? 24 : 202;
        bar->height = vertical ? 202 : 24;
        bar->page = 0.5f;
        bar->pos = 1;
        const auto items = testkit::paint(gui);
        const auto images_drawn = testkit::of_kind(items, DrawItem::kImage);
        ASSERT_EQ(images_drawn.size(), 2u);
        EXPECT_EQ(images_drawn[0].image, gui.image(vertical ? "CI.VertTile" : "CI.HorTile"));
        EXPECT_EQ(images_drawn[1].image, gui.image(vertical ? "CI.VertStatic" : "CI.HorStatic"));
        // The thumb fills the second half of the track, 2 pixels in.
        const auto& tile = images_drawn[0].rect;
        // At position 1 with page 0.5 the thumb runs from 101 to 201; 2 pixels in from both ends
        // gives 103 and 199.
        EXPECT_FLOAT_EQ(vertical ? tile[1] * 600 : tile[0] * 800, 103);
        EXPECT_FLOAT_EQ(vertical ? tile[3] * 600 : tile[2] * 800, 199);
        EXPECT_EQ(images_drawn[0].colour, (game::ui::Rgba{1, 1, 1, 0.8f}));
        // The grip is 32 design units long around the thumb's middle.
        const auto& grip = images_drawn[1].rect;
        EXPECT_FLOAT_EQ(vertical ? grip[1] * 600 : grip[0] * 800, 151 - 16);
        EXPECT_EQ(testkit::of_kind(items, DrawItem::kQuad).size(), 5u);
    }
}

}  // namespace
