/*
 * Builds scrolling viewers, canvases, stacks and self-sizing boxes under a Gui on a test host,
 * runs a layout or fit pass, and compares the rectangles, scroll values and hits that come out.
 * Rectangles are left, top, right, bottom in pixels of an 800 x 600 window, while painted items
 * carry fractions of the window. A size or offset of -1 means it is not set. Bar positions run
 * from 0 to 1 and become pixel scrolls only through the viewer's own calculation, so the tests
 * change an input first and read results afterwards.
 */
#include "ui/containers.h"

#include <gtest/gtest.h>

#include "testkit/ui_kit.h"
#include "ui/painter.h"

namespace {

using game::ui::Ctl;
using game::ui::DrawItem;
using game::ui::Gui;
using game::ui::PageViewer;
using Rect = std::array<float, 4>;

// A 400 x 300 viewer at the window's top-left; bars are 24 pixels.
struct Viewer {
    testkit::UiHost host;
    Gui gui{host};
    PageViewer* viewer;
    Viewer() {
        viewer = gui.root->add<PageViewer>();
        viewer->offset = {0, 0, -1, -1};
        viewer->width = 400;
        viewer->height = 300;
    }
    void content(float width, float height) {
        viewer->height_for = [height](float) { return height; };
        // Cleared first because a test may call content() twice: after content(800, 1200),
        // content(-1, 100) must not keep the old width of 800. A negative width leaves the
        // callback unset.
        viewer->width_for = nullptr;
        if (width >= 0) viewer->width_for = [width](float) { return width; };
        gui.layout();
    }
};

TEST(PageViewer, BarsAppearWhenNeeded) {
    // Half a pixel of overflow is tolerated. For 500 x 290 the width needs a horizontal bar, which
    // leaves 300 - 24 = 276 pixels of height; 290 no longer fits, so a vertical bar comes too and
    // cuts the width to 376.
    const struct {
        const char* name;
        float width, height;
        bool vbar, hbar;
        Rect viewport;
    } cases[] = {
        {"half a pixel over: no bar", -1, 300.5f, false, false, {0, 0, 400, 300}},
        {"0.6 pixel over: a bar", -1, 300.6f, true, false, {0, 0, 376, 300}},
        {"wide content", 500, 100, false, true, {0, 0, 400, 276}},
        // Fits the full height, but not what the horizontal bar leaves.
        {"the second pass gives both bars", 500, 290, true, true, {0, 0, 376, 276}},
        {"as wide as the view: no bar", 400, 100, false, false, {0, 0, 400, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer v;
        v.content(c.width, c.height);
        EXPECT_EQ(!v.viewer->vbar->hidden, c.vbar);
        EXPECT_EQ(!v.viewer->hbar->hidden, c.hbar);
        EXPECT_EQ(v.viewer->viewport, c.viewport);
        // The bars' rectangles are checked even when hidden: without a vertical bar the viewport
        // reaches 400, so that bar's rectangle has no width.
        EXPECT_EQ(v.viewer->vbar->rect, (Rect{c.viewport[2], 0, 400, c.viewport[3]}));
        EXPECT_EQ(v.viewer->hbar->rect, (Rect{0, c.viewport[3], c.viewport[2], 300}));
    }
}

TEST(PageViewer, ScrollsByTheBarsPositions) {
    Viewer v;
    v.content(800, 1200);
    // A position is a fraction of the overflow, not of the content. Both bars show, so the
    // viewport is 376 x 276: position 1 scrolls 1200 - 276 = 924 down, and 0.5 scrolls half of 800
    // - 376, which is 212.
    v.viewer->vbar->pos = 1;
    v.viewer->hbar->pos = 0.5f;
    v.gui.layout();
    EXPECT_EQ(v.viewer->vbar->page, 276.0f / 1200);
    EXPECT_EQ(v.viewer->scroll_y, 1200 - 276);
    EXPECT_EQ(v.viewer->scroll_x, (800 - 376) * 0.5f);
    EXPECT_EQ(v.viewer->content->rect, (Rect{-212, -924, -212 + 800, -924 + 1200}));

    // Content that shrinks below the view: the bar goes and the top shows.
    v.content(-1, 100);
    EXPECT_TRUE(v.viewer->vbar->hidden);
    EXPECT_EQ(v.viewer->scroll_y, 0);
    EXPECT_EQ(v.viewer->vbar->pos, 0);
    // The content is stretched to the viewport, though its callback asks for a height of only 100.
    EXPECT_EQ(v.viewer->content->rect, (Rect{0, 0, 400, 300}));
}

TEST(PageViewer, ScrollTo) {
    Viewer v;
    v.content(-1, 1000);  // viewport 376 x 300
    v.viewer->scroll_to(100, 200);  // visible already
    EXPECT_EQ(v.viewer->vbar->pos, 0);
    v.viewer->scroll_to(500, 600);  // below: its bottom on the viewport's bottom
    EXPECT_EQ(v.viewer->scroll_y, 300);
    // The scrollable range is 1000 - 300 = 700. Bringing 600 to the bottom edge needs a scroll of
    // 600 - 300 = 300, hence 300 / 700.
    EXPECT_FLOAT_EQ(v.viewer->vbar->pos, 300.0f / 700);
    v.viewer->scroll_to(50, 80);  // above: its top on the viewport's top
    EXPECT_FLOAT_EQ(v.viewer->scroll_y, 50);
    v.viewer->scroll_top();
    EXPECT_EQ(v.viewer->vbar->pos, 0);

    v.content(-1, 100);  // nothing to scroll
    v.viewer->scroll_to(500, 600);
    EXPECT_EQ(v.viewer->vbar->pos, 0);
}

TEST(PageViewer, HitsAndUnder) {
    Viewer v;
    int presses = 0;
    v.viewer->content->on_mouse_down = [&](float, float, int) { ++presses; };
    v.content(-1, 1000);
    // Half of the 700 pixels of overflow puts the content at -350 to 650, so y = 350 below lies
    // inside its rectangle but outside the viewer.
    v.viewer->vbar->pos = 0.5f;
    v.gui.layout();
    EXPECT_EQ(v.gui.hit(100, 100), v.viewer->content);
    EXPECT_EQ(v.gui.hit(390, 100), v.viewer->vbar);
    EXPECT_EQ(v.gui.hit(100, 350), nullptr);  // scrolled-out content below the viewer
    // Over the bar, under() gives the viewer where hit() gives the bar itself.
    EXPECT_EQ(v.gui.root->under(390, 100), v.viewer);
    EXPECT_EQ(v.gui.root->under(100, 100), v.viewer->content);
    v.viewer->disabled = true;
    EXPECT_EQ(v.gui.hit(100, 100), nullptr);
}

TEST(PageViewer, ContentOutsideTheViewportTakesNoPress) {
    Viewer v;
    v.viewer->offset = {100, 100, -1, -1};
    auto* above = v.viewer->content->add<game::ui::Canvas>();
    int presses = 0;
    above->on_mouse_down = [&](float, float, int) { ++presses; };
    above->height = 50;
    v.content(-1, 1000);
    // The viewer's top is at 100, so a scroll of 70 places the 50 pixel canvas at 30 to 80. Back
    // at position 0 it covers 100 to 150, and the press at 110 reaches it.
    v.viewer->vbar->pos = 0.1f;  // the first 70 pixels are scrolled out above
    testkit::click(v.gui, 150, 90);  // where the canvas would be, above the viewer
    testkit::click(v.gui, 150, 110);  // the canvas ends above the viewport
    EXPECT_EQ(presses, 0);
    v.viewer->vbar->pos = 0;
    testkit::click(v.gui, 150, 110);
    EXPECT_EQ(presses, 1);
}

TEST(PageViewer, WheelPassesWhenNothingScrolls) {
    testkit::UiHost host;
    Gui gui(host);
    auto* outer = gui.root->add<PageViewer>();
    outer->height_for = [](float) { return 5000.0f; };
    auto* inner = outer->content->add<PageViewer>();
    inner->offset = {0, 0, -1, -1};
    inner->width = 100;
    inner->height = 100;
    inner->height_for = [](float) { return 50.0f; };
    gui.layout();
    // wheel() takes only an amount, so the pointer has to be over the inner viewer beforehand.
    testkit::move_to(gui, 50, 50);
    ASSERT_EQ(gui.root->under(50, 50), inner->content);
    EXPECT_TRUE(gui.wheel(-1));  // the inner viewer has no bar: the outer one scrolls
    EXPECT_GT(outer->vbar->pos, 0);
}

TEST(PageViewer, PaintsContentClippedThenBars) {
    Viewer v;
    v.viewer->content->on_paint = [](game::ui::Painter& p) { p.rect(0, 0, 10, 10, game::ui::kWhite); };
    v.content(-1, 1000);
    v.viewer->disabled = true;  // a viewer draws no veil
    const auto items = testkit::paint(v.gui);
    // One rectangle comes from on_paint and five items from the vertical bar.
    ASSERT_EQ(items.size(), 1u + 5);
    EXPECT_EQ(items[0].clip, (Rect{0, 0, 376 / 800.0f, 300 / 600.0f}));
    EXPECT_EQ(items[1].clip, (Rect{}));  // the bar is not clipped
    v.viewer->hidden = true;
    EXPECT_TRUE(testkit::paint(v.gui).empty());
}

TEST(Canvas, TakesTheMouseOnlyForPressesReleasesOrMoves) {
    testkit::UiHost host;
    Gui gui(host);
    game::ui::Canvas canvas(gui);
    // Drag and leave handlers alone do not make a canvas a mouse target; adding a move handler
    // does.
    canvas.on_mouse_drag = [](float, float) {};
    canvas.on_mouse_leave = [] {};
    EXPECT_FALSE(canvas.takes_mouse());
    canvas.on_mouse_move = [](float, float) {};
    EXPECT_TRUE(canvas.takes_mouse());
    canvas.mouse_down(0, 0, 1);  // no handler: nothing
}

TEST(Stack, LinesUpChildren) {
    testkit::UiHost host;
    Gui gui(host);
    auto* stack = gui.root->add<game::ui::Stack>();
    stack->inset = 5;
    stack->spacing = 4;
    const float sizes[] = {10, 30, 20, -1};
    for (const float s : sizes) stack->add<Ctl>()->height = s;
    // A hidden child takes neither space nor spacing: the first ends at 15 and the third starts at
    // 15 + 4 = 19. The unsized last child still gets its spacing, 39 + 4 = 43, but no extent.
    stack->children[1]->hidden = true;
    gui.layout();
    EXPECT_EQ(stack->children[0]->rect, (Rect{5, 5, 795, 15}));
    EXPECT_EQ(stack->children[2]->rect, (Rect{5, 19, 795, 39}));
    EXPECT_EQ(stack->children[3]->rect, (Rect{5, 43, 795, 43}));  // no size: an empty slot

    stack->horizontal = true;
    for (auto& c : stack->children) {
        c->width = c->height;
        c->height = -1;
    }
    gui.layout();
    EXPECT_EQ(stack->children[0]->rect, (Rect{5, 5, 15, 595}));
    EXPECT_EQ(stack->children[2]->rect, (Rect{19, 5, 39, 595}));
}

TEST(AutoSize, Modes) {
    // Mode 0 leaves the size unset and 1 takes the largest child, both without touching offsets.
    // Modes 2 and 3 line the children up from offset 1, so widths 10 and 20 start at 1 and 11;
    // mode 2 counts that first pixel, giving 31, and mode 3 does not, giving 30.
    const struct {
        const char* name;
        int fit_x, fit_y;
        float width, height;
        std::array<float, 2> first_offset, second_offset;
    } cases[] = {
        {"stacked plus one", 2, 0, 31, -1, {1, -1}, {11, -1}},
        {"largest", 1, 0, 20, -1, {-1, -1}, {-1, -1}},
        {"plain sum", 3, 0, 30, -1, {1, -1}, {11, -1}},
        {"heights stacked", 0, 2, -1, 1 + 5 + 7, {-1, 1}, {-1, 6}},
        {"largest height", 0, 1, -1, 7, {-1, -1}, {-1, -1}},
        {"neither", 0, 0, -1, -1, {-1, -1}, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiHost host;
        Gui gui(host);
        auto* box = gui.root->add<game::ui::AutoSize>();
        box->fit_x = c.fit_x;
        box->fit_y = c.fit_y;
        auto* a = box->add<Ctl>();
        a->width = 10;
        a->height = 5;
        auto* b = box->add<Ctl>();
        b->width = 20;
        b->height = 7;
        box->add<Ctl>();  // no size: skipped
        box->fit(500);
        EXPECT_EQ(box->width, c.width);
        EXPECT_EQ(box->height, c.height);
        EXPECT_EQ(a->offset[0], c.first_offset[0]);
        EXPECT_EQ(a->offset[1], c.first_offset[1]);
        EXPECT_EQ(b->offset[0], c.second_offset[0]);
        EXPECT_EQ(b->offset[1], c.second_offset[1]);
    }
}

// Records the widths it is fitted to.
class Fitted : public Ctl {
public:
    using Ctl::Ctl;
    std::vector<float> fits;
    void fit(float w) override {
        fits.push_back(w);
        // A fixed result, whatever width was offered, makes the box's own width differ from the
        // one it was first fitted to.
        width = 40;
    }
};

TEST(AutoSize, RefitsChildrenToItsNewWidth) {
    testkit::UiHost host;
    Gui gui(host);
    game::ui::AutoSize box(gui);
    box.fit_x = 1;
    auto* child = box.add<Fitted>();
    box.fit(500);
    // The child is first fitted to the offered 500 and answers 40; the box becomes 40 wide, so the
    // child is fitted again to that.
    EXPECT_EQ(child->fits, (std::vector<float>{500, 40}));
    box.fit(300);  // its own width now wins, and is unchanged
    EXPECT_EQ(child->fits, (std::vector<float>{500, 40, 40}));
    game::ui::AutoSize empty(gui);
    empty.fit_x = 2;
    empty.fit(100);
    // With no children the extra pixel of mode 2 is not added either: the width stays unset.
    EXPECT_EQ(empty.width, -1);
}

}  // namespace
