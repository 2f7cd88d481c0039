/*
 * Drives buttons, the button overlay and text labels through a real Gui and checks what comes out.
 * Mouse moves and presses go in through the test host, or click() and layout() are called
 * directly, and painting returns a list of draw items. Those items hold positions and sizes as
 * fractions of the screen, so the checks multiply by the host's width or height to compare pixels.
 * The table-driven tests build a new Gui for each case, so that no press, hover or layout state
 * carries over.
 */
#include "ui/buttons.h"

#include <gtest/gtest.h>

#include "testkit/ui_kit.h"
#include "ui/painter.h"

namespace {

using game::ui::Button;
using game::ui::DrawItem;
using game::ui::Gui;

// The order of the members matters: gui is built on host, so host has to come first. The image
// data is attached in the constructor body, when both exist, and before a test can paint.
struct Fixture {
    testkit::ImageWorld images = testkit::toolkit_images();
    testkit::UiHost host{1024, 768};
    Gui gui{host};
    Fixture() { host.data = images.get(); }

    // A button at (100, 100) to (200, 140).
    Button* button(const std::string& label, Button::Type type, float size = -1) {
        // With the default size of -1 the button uses its own caption size; a positive size asks
        // for that height. The position comes from the first two offsets and the extent from width
        // and height.
        auto* b = gui.root->add<Button>(label, type, size);
        b->offset = {100, 100, -1, -1};
        b->width = 100;
        b->height = 40;
        return b;
    }
};

// A click counts only if the button is released over the control and its parent is still enabled.
// Leaving and coming back while holding does not cancel it.
TEST(Button, ClickFollowsTheRelease) {
    const struct {
        const char* name;
        std::vector<std::array<float, 2>> drags;
        std::array<float, 2> release;
        bool disable_parent;
        int clicks;
    } cases[] = {
        {"out and back in", {{300, 300}, {150, 120}}, {150, 120}, false, 1},
        {"released outside", {{300, 300}}, {300, 300}, false, 0},
        {"parent disabled meanwhile", {}, {150, 120}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The button sits in a panel so that the parent can be disabled between press and release
        // without touching the button itself.
        auto* panel = f.gui.root->add<game::ui::Ctl>();
        auto* b = panel->add<Button>("b", Button::Push);
        b->offset = {100, 100, -1, -1};
        b->width = 100;
        b->height = 40;
        int clicks = 0;
        b->on_click = [&] { ++clicks; };
        testkit::move_to(f.gui, 150, 120);
        f.gui.mouse_button(true, 1);
        EXPECT_TRUE(b->pressed && b->hover);
        for (const auto& d : c.drags) testkit::move_to(f.gui, d[0], d[1]);
        if (c.disable_parent) panel->disabled = true;
        testkit::move_to(f.gui, c.release[0], c.release[1]);
        f.gui.mouse_button(false, 1);
        EXPECT_EQ(clicks, c.clicks);
        // Both flags must be cleared after the release in the cases without a click too, or the
        // button would stay stuck down.
        EXPECT_FALSE(b->pressed || b->hover);
    }
}

// Dragging away ends hover but keeps pressed, which is how the button remembers that it owns the
// drag. The return point (199, 139) is just inside the lower right corner at (200, 140).
TEST(Button, DragOutsideLooksRaised) {
    Fixture f;
    auto* b = f.button("b", Button::Push);
    testkit::move_to(f.gui, 150, 120);
    f.gui.mouse_button(true, 1);
    testkit::move_to(f.gui, 300, 300);
    EXPECT_TRUE(b->pressed);
    EXPECT_FALSE(b->hover);
    testkit::move_to(f.gui, 199, 139);
    EXPECT_TRUE(b->hover);
}

// click() is called directly, so only the state change is tested. A radio that is already on does
// nothing, not even the callback. A check flips and writes its new state to the bound variable,
// while a push button writes 1 each time and leaves its own on flag alone.
TEST(Button, ClickStates) {
    const struct {
        const char* name;
        Button::Type type;
        bool toggle, on;
        int bound_before;
        bool on_after;
        int bound_after, callbacks;
    } cases[] = {
        {"radio that is on ignores clicks", Button::Radio, true, true, 1, true, 1, 0},
        {"radio that is off turns on", Button::Radio, true, false, 0, true, 1, 1},
        {"toggling check turns off", Button::Check, true, true, 1, false, 0, 1},
        {"bound push writes 1", Button::Push, false, false, 0, false, 1, 1},
        {"bound push never writes 0", Button::Push, false, false, 1, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto* b = f.button("b", c.type);
        int bound = c.bound_before, callbacks = 0;
        b->toggle = c.toggle;
        b->on = c.on;
        b->bound = &bound;
        b->on_click = [&] { ++callbacks; };
        b->click();
        EXPECT_EQ(b->on, c.on_after);
        EXPECT_EQ(bound, c.bound_after);
        EXPECT_EQ(callbacks, c.callbacks);
    }
}

// The button keeps a pointer to the variable and copies it into on during layout(), in both
// directions. A change from outside therefore shows only after the next layout, and the variable
// must live as long as layouts run.
TEST(Button, FollowsItsBoundVariable) {
    Fixture f;
    auto* b = f.button("b", Button::Check);
    int bound = 1;
    b->bound = &bound;
    f.gui.layout();
    EXPECT_TRUE(b->on);
    bound = 0;
    f.gui.layout();
    EXPECT_FALSE(b->on);
}

TEST(Button, Captions) {
    const struct {
        const char* name;
        // A requested caption size is cut to the room available. From 100 a push button gets 40 -
        // 2 - 3 = 35, since its frame takes part of the height, while a plain button gets the full
        // 40.
        Button::Type type;
        bool picture;
        float size;
        std::size_t texts, images;
        float caption_size;
    } cases[] = {
        {"plain with picture shows both", Button::Plain, true, -1, 1, 1, 20},  // vy(16) at 768
        {"push with picture shows no caption", Button::Push, true, -1, 0, 1, 0},
        {"push caption fits its content box", Button::Push, false, 100, 1, 0, 40 - 2 - 3},
        {"caption taller than the button", Button::Plain, false, 100, 1, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto* b = f.button("caption", c.type, c.size);
        if (c.picture) b->icon = f.gui.image("Circle");
        const auto items = testkit::paint(f.gui);
        const auto texts = testkit::of_kind(items, DrawItem::kText);
        EXPECT_EQ(texts.size(), c.texts);
        EXPECT_EQ(testkit::of_kind(items, DrawItem::kImage).size(), c.images);
        // The push button with a picture draws no text, so its caption size of 0 in the table is
        // never compared.
        if (texts.empty()) continue;
        EXPECT_FLOAT_EQ(texts[0].size * 768, c.caption_size);
        EXPECT_TRUE(texts[0].centred);
        // For centred text rect[0] is the middle, not the left edge. The content of a push button
        // runs from 102 to 197, which gives 149.5; a plain one uses the full 100 to 200, which
        // gives 150.
        EXPECT_FLOAT_EQ(texts[0].rect[0] * 1024, c.type == Button::Push ? 149.5f : 150);
    }
}

TEST(Button, PushContentShiftsWhenDown) {
    Fixture f;
    auto* b = f.button("x", Button::Push, 10);
    // Paints afresh at each call, so a changed flag shows up in the next reading.
    const auto caption_left = [&] { return testkit::find_text(testkit::paint(f.gui), "x")->rect[0] * 1024; };
    // Raised: (l + 2, t + 3, r - 3, b - 2); sunken: (l + 3, t + 2, r - 2, b - 3).
    EXPECT_FLOAT_EQ(caption_left(), (102 + 197) / 2.0f);
    b->on = true;
    EXPECT_FLOAT_EQ(caption_left(), (103 + 198) / 2.0f);
    // The button is still on here, so this is the thin sunken frame: its content runs from 101.5
    // to 199, with the middle at 150.25.
    b->thin = true;
    EXPECT_FLOAT_EQ(caption_left(), (101.5f + 199) / 2);
}

TEST(Button, BoxLooks) {
    const struct {
        const char* name;
        Button::Type type;
        float box_side;
        const char* mark;
    } cases[] = {{"radio", Button::Radio, 16, "Circle"}, {"check", Button::Check, 23, "CheckMark"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto* b = f.button("label", c.type);
        auto items = testkit::paint(f.gui);
        const auto quads = testkit::of_kind(items, DrawItem::kQuad);
        // Five quads make up the frame of the box; the control itself adds no frame of its own.
        ASSERT_EQ(quads.size(), 5u);
        EXPECT_FLOAT_EQ(quads[0].points[0] * 1024, 102);                 // the box's left
        EXPECT_FLOAT_EQ(quads[0].points[6] * 1024, 102 + c.box_side);  // and right
        // The label starts at 130 for both kinds. The radio's box is only 16 wide, but the full 23
        // is reserved, so labels of radios and checks line up.
        EXPECT_FLOAT_EQ(testkit::find_text(items, "label")->rect[0] * 1024, 100 + 2 + 5 + 23);
        EXPECT_TRUE(testkit::of_kind(items, DrawItem::kImage).empty());

        b->on = true;
        items = testkit::paint(f.gui);
        const auto marks = testkit::of_kind(items, DrawItem::kImage);
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].image, f.gui.image(c.mark));
        // The mark begins one pixel inside the box, whose left edge is at 102.
        EXPECT_FLOAT_EQ(marks[0].rect[0] * 1024, 103);
    }
}

TEST(ButtonOverlay, GlowsWhileHovered) {
    Fixture f;
    auto* overlay = f.gui.root->add<game::ui::ButtonOverlay>();
    overlay->offset = {100, 100, -1, -1};
    overlay->width = overlay->height = 100;
    overlay->add<Button>("OK", Button::Push);

    // Without edges its frame is one quad: the darkened face.
    auto items = testkit::paint(f.gui);
    EXPECT_EQ(testkit::of_kind(items, DrawItem::kQuad).size(), 1u + 5);  // its face and the button's frame
    EXPECT_EQ(items[0].colours[0], (game::ui::Rgba{0, 0, 0, 0.2f}));

    testkit::move_to(f.gui, 150, 150);  // over the button inside it
    items = testkit::paint(f.gui);
    // Hovering the inner button also counts as hovering the overlay, which adds five glow quads.
    // Stopping here on a wrong count also keeps the size() - 5 below from running under zero.
    ASSERT_EQ(testkit::of_kind(items, DrawItem::kQuad).size(), 1u + 5 + 5);
    EXPECT_EQ(items[0].colours[0], (game::ui::Rgba{0, 0, 0, 0}));
    // Both colours are the same blue and differ only in alpha, so the four edge bands fade out
    // without changing hue. The fifth quad, the middle, is fully transparent.
    const game::ui::Rgba A{0, 0, 1, 0.4f}, B{0, 0, 1, 0};
    const std::vector<std::array<game::ui::Rgba, 4>> glow = {
        {A, A, B, B}, {B, B, A, A}, {A, B, B, A}, {B, A, A, B}, {B, B, B, B}};
    std::vector<std::array<game::ui::Rgba, 4>> last;
    // The glow is expected at the end of the list, after the button's own frame, so it is painted
    // over the children.
    for (std::size_t i = items.size() - 5; i < items.size(); ++i) last.push_back(items[i].colours);
    EXPECT_EQ(last, glow);
    EXPECT_FLOAT_EQ(items[items.size() - 5].points[2] * 1024, 100 + 10);  // vx(8) at 1024
}

// Hiding the overlay must suppress the button inside it as well, although that button is not
// hidden itself.
TEST(ButtonOverlay, HiddenPaintsNothing) {
    Fixture f;
    auto* overlay = f.gui.root->add<game::ui::ButtonOverlay>();
    overlay->add<Button>("OK", Button::Push);
    overlay->hidden = true;
    EXPECT_TRUE(testkit::paint(f.gui).empty());
}

// With flags 0 the text stands on the bottom edge: 140 - 14 = 126. With 6 it is centred on (150,
// 120), so its top is at 120 - 7 = 113. Text taller than the control shrinks to fit, from 14 to
// 10, but a shortfall of 0.4 is tolerated: at height 13.6 the size stays 14 and the top rises to
// 99.6, slightly above the control.
TEST(Text, Placement) {
    const struct {
        const char* name;
        int flags;
        float height;
        float x, y, size;
        bool centred;
    } cases[] = {
        {"on the bottom edge", 0, 40, 100, 140 - 14, 14, false},
        {"centred both ways", 6, 40, 150, 120 - 7, 14, true},
        {"squeezed to its height", 2, 10, 100, 100, 10, false},
        {"half a pixel short still fits", 0, 13.6f, 100, 113.6f - 14, 14, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiHost host(1000, 1000);
        Gui gui(host);
        auto* t = gui.root->add<game::ui::Text>("label", 14.0f, game::ui::kWhite, c.flags);
        t->offset = {100, 100, -1, -1};
        t->width = 100;
        t->height = c.height;
        const auto items = testkit::paint(gui);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FLOAT_EQ(items[0].rect[0] * 1000, c.x);
        EXPECT_FLOAT_EQ(items[0].rect[1] * 1000, c.y);
        EXPECT_FLOAT_EQ(items[0].size * 1000, c.size);
        EXPECT_EQ(items[0].centred, c.centred);
    }
}

TEST(Text, Hug) {
    testkit::UiHost host;
    Gui gui(host);
    auto* t = gui.root->add<game::ui::Text>("", 14.0f, game::ui::kWhite, 0);
    t->hug();
    EXPECT_EQ(t->width, 0);
    EXPECT_EQ(t->height, 14);
    t->text = "abc";
    // hug() is called again after the text changes, and the width it sets must agree with
    // pixel_len().
    t->hug();
    EXPECT_EQ(t->width, 37.5f);
    EXPECT_EQ(t->pixel_len(), 37.5f);
}

}  // namespace
