/*
 * Checks how text becomes lines and how the two text controls show them. Text is first split at
 * its breaks, then each paragraph is wrapped by the widths the host measures, here 12.5 pixels per
 * byte, so every expected cut can be worked out by counting bytes. A TextBlock wraps when fit is
 * called and takes its height from the result. A TextDisplay wraps during layout, keeps its lines
 * until text or width changes, and scrolls them in a viewer.
 */
#include "ui/text_blocks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testkit/ui_kit.h"
#include "ui/containers.h"

namespace {

using game::ui::Gui;
using Lines = std::vector<std::string>;

// A break separates lines and does not end them, so empty text is one empty line and a final break
// adds one. The two written characters \n count as a break; any other backslash is kept as it is.
TEST(SplitLines, Breaks) {
    const struct {
        const char* name;
        std::string text;
        Lines lines;
    } cases[] = {
        {"line feed", "a\nb", {"a", "b"}},
        {"written backslash n", "a\\nb", {"a", "b"}},
        {"backslash and another character", "a\\tb\\", {"a\\tb\\"}},
        {"carriage returns vanish", "a\r\nb\r", {"a", "b"}},
        {"empty text", "", {""}},
        {"final break", "a\n", {"a", ""}},
        {"blank line", "a\n\nb", {"a", "", "b"}},
        {"Latin-1 bytes", "\xe9t\xe9", {"\xe9t\xe9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::ui::split_lines(c.text), c.lines);
    }
}

// The fit width decides whether to cut at all, and a text exactly as wide still fits. The cut
// width then limits where: "aaaa bbbb cccc" is 175 wide, its first 7 bytes end at 87.5, and the
// last break among them gives "aaaa ". Without a break in reach a line takes 10 bytes, whatever
// the width, so the wrapping always moves on.
TEST(WrapParagraph, Cuts) {
    testkit::UiHost host;  // 12.5 pixels per byte
    Gui gui(host);
    const struct {
        const char* name;
        std::string text;
        float fit, cut;
        Lines lines;
    } cases[] = {
        // 7 bytes end before 100 pixels; the cut follows the last break in them.
        {"at a space, which ends the line", "aaaa bbbb cccc", 100, 100, {"aaaa ", "bbbb ", "cccc"}},
        {"at a comma", "aa,bbbbbbbbbbb", 100, 100, {"aa,", "bbbbbbbbbb", "b"}},
        {"at a period", "a.b.cccccccc", 100, 100, {"a.b.", "cccccccc"}},
        {"leading spaces of the rest stay", "aaaaaa  bbbbbb", 100, 100, {"aaaaaa ", " bbbbbb"}},
        {"no break: every 10 bytes", "abcdefghijklmnopqrstuvwxy", 100, 100, {"abcdefghij", "klmnopqrst", "uvwxy"}},
        {"no break, whatever the width", "abcdefghijklmnopqrstuvwxy", 1, 1, {"abcdefghij", "klmnopqrst", "uvwxy"}},
        {"fits: never cut, though wider than the cut", "aaaa bbbb", 112.5f, 10, {"aaaa bbbb"}},
        {"no width: never cut", "aaaa bbbb cccc", 0, 0, {"aaaa bbbb cccc"}},
        {"one byte", "a", 1, 1, {"a"}},
        {"empty", "", 1, 1, {""}},
        // The right edge must lie below the cut: a break exactly on it is not taken.
        {"break on the cut", "abcdefg hijk", 100, 100, {"abcdefg hi", "jk"}},
        {"a break at the end leaves no empty line", "aaaaaaaaa ", 100, 150, {"aaaaaaaaa "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::ui::wrap_paragraph(gui, c.text, 14, c.fit, c.cut), c.lines);
    }
}

TEST(WrapParagraph, WithoutMeasureNothingWraps) {
    testkit::UiHost host;
    // Without a measuring function no width is known, so only the breaks in the text make lines.
    host.char_offsets = nullptr;
    Gui gui(host);
    EXPECT_EQ(game::ui::wrapped_lines(gui, "a very long line indeed\nand more", 14, 50),
              (Lines{"a very long line indeed", "and more"}));
}

TEST(WrappedLines, LeaveRoomForABar) {
    testkit::UiHost host;
    Gui gui(host);
    // 200 - vy(24) - 2 x 14 = 148 to fit; cut before 148 - vx(10) = 138.
    EXPECT_EQ(game::ui::wrapped_lines(gui, "aaaaaaaaa bbbbbbbbb\nccc", 14, 200),
              (Lines{"aaaaaaaaa ", "bbbbbbbbb", "ccc"}));
    // A width of 0 means not known yet and turns wrapping off.
    EXPECT_EQ(game::ui::wrapped_lines(gui, "aaaaaaaaa bbbbbbbbb", 14, 0), (Lines{"aaaaaaaaa bbbbbbbbb"}));
}

// Left aligned text starts one pixel in, at 101. Alignment 2 centres on the middle of the 600
// pixels between the margins, 100 + 300 = 400. The unlisted value 7 is drawn like 1.
TEST(TextBlock, FitsAndPaints) {
    testkit::UiHost host(800, 600);
    Gui gui(host);
    const struct {
        int align;
        float x;
        bool centred;
    } cases[] = {{0, 101, false}, {1, 100, false}, {2, 400, true}, {7, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.align);
        auto* block = gui.root->add<game::ui::TextBlock>("one\ntwo\nthree", 14.0f, c.align);
        block->offset = {100, 50, 100, -1};
        EXPECT_TRUE(testkit::paint(gui).empty());  // nobody fitted it yet
        block->fit(600);
        EXPECT_EQ(block->lines, (Lines{"one", "two", "three"}));
        EXPECT_EQ(block->height, 65);  // (14 + 1 + 5) x 3 + 5
        const auto items = testkit::paint(gui);
        ASSERT_EQ(items.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(items[i].rect[0] * 800, c.x);
            EXPECT_FLOAT_EQ(items[i].rect[1] * 600, 50 + 20 * float(i));
            EXPECT_EQ(items[i].centred, c.centred);
        }
        // Removed before the next case, whose first check expects an empty window.
        block->destroy();
    }
}

// The text would fit in 5000 uncut, so the two lines show that the block's width of 200 was used
// in place of the argument.
TEST(TextBlock, OwnWidthWins) {
    testkit::UiHost host;
    Gui gui(host);
    game::ui::TextBlock block(gui, "aaaaaaaaa bbbbbbbbb", 14, 0);
    block.width = 200;
    block.fit(5000);
    EXPECT_EQ(block.lines, (Lines{"aaaaaaaaa ", "bbbbbbbbb"}));
}

// A 300 x 100 display at (100, 100) whose host counts its measurements, which makes wrapping
// visible from outside. The counting function holds a pointer to this object, so it must not be
// copied or moved.
struct Display {
    testkit::UiHost host{800, 600};
    int measures = 0;
    Gui gui{host};
    game::ui::TextDisplay* display;

    explicit Display(const std::string& text) {
        // A copy of the host's own function, taken before the replacement; calling through the
        // host inside the lambda would recurse without end.
        auto measure = host.char_offsets;
        host.char_offsets = [this, measure](const std::string& t, float size) {
            ++measures;
            return measure(t, size);
        };
        display = gui.root->add<game::ui::TextDisplay>(text, 14.0f, game::ui::kWhite);
        display->offset = {100, 100, -1, -1};
        display->width = 300;
        display->height = 100;
    }
};

// Each line ends with a break, so the split text has n + 1 lines, the last one empty.
std::string numbered_lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(TextDisplay, WrapsOncePerChange) {
    Display d(numbered_lines(20));
    d.gui.layout();
    const int first = d.measures;
    EXPECT_GT(first, 0);
    d.gui.layout();
    testkit::paint(d.gui);
    EXPECT_EQ(d.measures, first);  // neither text nor width changed
    // A new width makes the kept lines invalid, so the next layout has to measure again.
    d.display->width = 320;
    d.gui.layout();
    EXPECT_GT(d.measures, first);
}

// The longest line, 4 bytes, sets the block's width of 50. The block starts at 100 + (300 - 50) /
// 2 = 225 with its middle at 250. Alignment 0 keeps the block there and starts each line at its
// left edge.
TEST(TextDisplay, CentresTheBlockOfLines) {
    Display d("ab\nabcd");
    const auto items = testkit::paint(d.gui);
    ASSERT_EQ(items.size(), 2u);
    // The block is 50 wide in a 300-pixel viewport: it starts at 225, and
    // each line is centred on the block's middle.
    EXPECT_FLOAT_EQ(items[0].rect[0] * 800, 250);
    EXPECT_TRUE(items[0].centred);
    EXPECT_FLOAT_EQ(items[1].rect[1] * 600, 100 + 20);
    EXPECT_EQ(items[0].clip, (std::array<float, 4>{100 / 800.0f, 100 / 600.0f, 400 / 800.0f, 200 / 600.0f}));
    d.display->align = 0;
    EXPECT_FLOAT_EQ(testkit::paint(d.gui)[0].rect[0] * 800, 225);
}

TEST(TextDisplay, NewTextScrollsToTheTop) {
    Display d(numbered_lines(30));
    d.gui.layout();
    ASSERT_FALSE(d.display->viewer->vbar->hidden);
    // Set directly on the bar; scroll_y follows only at the next layout.
    d.display->viewer->vbar->pos = 0.5f;
    // Setting an equal text must keep the reader's place, so a page may set its text again at any
    // time.
    d.display->set_text(numbered_lines(30));  // the same text
    EXPECT_EQ(d.display->viewer->vbar->pos, 0.5f);
    d.gui.layout();
    EXPECT_GT(d.display->viewer->scroll_y, 0);
    d.display->set_text(numbered_lines(31));
    // The bar returns to the top at once, while the viewer's own offset needs the layout below.
    EXPECT_EQ(d.display->viewer->vbar->pos, 0);
    d.gui.layout();
    EXPECT_EQ(d.display->viewer->scroll_y, 0);
    EXPECT_EQ(d.display->lines.size(), 32u);
}

// A size of -1 or NaN selects the default of 14 design units, scaled by the window height and cut
// to a whole number: 14 x 768 / 600 = 17.92, so 17.
TEST(TextDisplay, DefaultSize) {
    testkit::UiHost host(1024, 768);
    Gui gui(host);
    EXPECT_EQ(gui.root->add<game::ui::TextDisplay>("", -1.0f)->size, 17);  // vy(14)
    EXPECT_EQ(gui.root->add<game::ui::TextDisplay>("", std::nanf(""))->size, 17);
}

}  // namespace
