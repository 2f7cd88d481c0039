/*
 * Drives a single text field through typed text, keys, mouse and focus changes, then checks its
 * text, selection, scroll and painted rectangles. The selection is the span between anchor and
 * caret, which are byte positions; when they are equal there is none. Typing replaces that span,
 * keys move or extend it, and focus selects or collapses it. With a fixed 12.5 pixels per byte and
 * text starting at x = 102, pixel expectations can be worked out by hand.
 */
#include "ui/edit.h"

#include <gtest/gtest.h>

#include "testkit/ui_kit.h"
#include "ui/keys.h"

namespace {

using game::ui::DrawItem;
using game::ui::Edit;
using game::ui::Gui;
namespace keys = game::ui::keys;

struct Field {
    testkit::UiHost host;  // 800 x 600, 12.5 pixels per byte
    // Built from host, so it must stay declared after it: members are initialised in order of
    // declaration.
    Gui gui{host};
    Edit* edit;

    explicit Field(const std::string& text, int max_len = -1, bool numeric = false) {
        edit = gui.root->add<Edit>(text, max_len, numeric);
        edit->offset = {100, 100, -1, -1};
        edit->width = 200;
        edit->height = 30;
        gui.layout();
    }
    void focus() { gui.set_focus(edit); }
    // Writes the two positions directly, without the checks or caret movement that keys and mouse
    // bring. The anchor may lie after the caret.
    void select(std::size_t anchor, std::size_t caret) {
        edit->anchor = anchor;
        edit->caret = caret;
    }
};

TEST(Edit, MaxLength) {
    EXPECT_EQ(Field("abcdef", 3).edit->text, "abc");
    EXPECT_EQ(Field("abcdef", -1).edit->text, "abcdef");
    EXPECT_EQ(Field("abcdef", 3).edit->caret, 3u);

    // The limit applies to the result, after the selected bytes are taken out. Replacing \"b\" by
    // \"xy\" would give 4 bytes, so nothing changes and the selected byte stays; replacing \"bc\"
    // gives exactly 3 and is accepted.
    const struct {
        const char* name;
        std::size_t anchor, caret;
        std::string typed, result;
    } cases[] = {
        {"whole text selected: replaced", 0, 3, "x", "x"},
        {"caret at the end: refused", 3, 3, "x", "abc"},
        {"paste that would not fit: refused whole", 1, 2, "xy", "abc"},
        {"paste that fits", 1, 3, "xy", "axy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field f("abc", 3);
        f.select(c.anchor, c.caret);
        f.edit->text_input(c.typed);
        EXPECT_EQ(f.edit->text, c.result);
    }
}

TEST(Edit, TypedTextIsFiltered) {
    // The first case splits its literal after \\x7f because a hex escape would otherwise take the
    // following c as another digit.
    const struct {
        const char* name;
        bool numeric;
        std::string typed, result;
    } cases[] = {
        {"control bytes and delete dropped", false, "a\tb\x7f" "c\n", "abc"},
        {"UTF-8 kept", false, "\xc3\xa9", "\xc3\xa9"},
        {"numeric keeps digits and minus anywhere", true, "1-a2.3-", "1-23-"},
        {"nothing left: nothing happens", true, "abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field f("", -1, c.numeric);
        f.edit->text_input(c.typed);
        EXPECT_EQ(f.edit->text, c.result);
    }
}

TEST(Edit, Keys) {
    // Without shift, Left moves one byte from the caret and brings the anchor along: a selection
    // from 1 to 3 collapses to 2, not to its start. With shift the anchor stays put. A key is
    // reported as handled even if it can change nothing, such as Backspace at the start, while Up
    // and an unused Return are left for others.
    const struct {
        const char* name;
        std::size_t anchor, caret;
        int key;
        bool shift, handled;
        std::string text;
        std::size_t anchor_after, caret_after;
    } cases[] = {
        {"backspace", 2, 2, keys::kBackspace, false, true, "acd", 1, 1},
        {"backspace deletes the selection only", 1, 3, keys::kBackspace, false, true, "ad", 1, 1},
        {"backspace at the start", 0, 0, keys::kBackspace, false, true, "abcd", 0, 0},
        {"delete", 1, 1, keys::kDelete, false, true, "acd", 1, 1},
        {"delete at the end", 4, 4, keys::kDelete, false, true, "abcd", 4, 4},
        {"home", 2, 2, keys::kHome, false, true, "abcd", 0, 0},
        {"end", 2, 2, keys::kEnd, false, true, "abcd", 4, 4},
        {"right stops at the end", 4, 4, keys::kRight, false, true, "abcd", 4, 4},
        {"left collapses the selection", 1, 3, keys::kLeft, false, true, "abcd", 2, 2},
        {"shift left extends from the old caret", 3, 3, keys::kLeft, true, true, "abcd", 3, 2},
        {"shift home", 3, 3, keys::kHome, true, true, "abcd", 3, 0},
        {"left stops at the start", 0, 0, keys::kLeft, false, true, "abcd", 0, 0},
        {"printable key: its text comes later", 2, 2, 'q', false, true, "abcd", 2, 2},
        {"other key", 2, 2, keys::kUp, false, false, "abcd", 2, 2},
        {"return without on_enter", 2, 2, keys::kReturn, false, false, "abcd", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field f("abcd");
        // The field asks the host for the shift state; it is not passed with the key.
        f.host.shift = c.shift;
        f.select(c.anchor, c.caret);
        EXPECT_EQ(f.edit->key(c.key), c.handled);
        EXPECT_EQ(f.edit->text, c.text);
        EXPECT_EQ(f.edit->anchor, c.anchor_after);
        EXPECT_EQ(f.edit->caret, c.caret_after);
    }
}

TEST(Edit, ReturnCallsOnEnter) {
    Field f("abc");
    int entered = 0;
    f.edit->on_enter = [&] { ++entered; };
    EXPECT_FALSE(f.gui.key(keys::kReturn));  // not focused: it hears nothing
    EXPECT_EQ(entered, 0);
    f.focus();
    EXPECT_TRUE(f.gui.key(keys::kReturn));
    EXPECT_EQ(entered, 1);
}

TEST(Edit, FocusSelectsAllAndBlurCollapses) {
    Field f("hello");
    int blurred = 0;
    f.edit->on_blur = [&] { ++blurred; };
    f.select(2, 2);
    f.focus();
    EXPECT_EQ(f.edit->anchor, 0u);
    EXPECT_EQ(f.edit->caret, 5u);
    EXPECT_TRUE(f.edit->fresh_focus);
    f.edit->text_input("x");  // the first character replaces everything
    EXPECT_EQ(f.edit->text, "x");
    f.select(0, 1);
    f.gui.set_focus(nullptr);
    EXPECT_FALSE(f.edit->focused);
    // Losing the focus moves the anchor to the caret, so the selection goes but the caret's place
    // is kept.
    EXPECT_EQ(f.edit->anchor, 1u);
    EXPECT_EQ(blurred, 1);
    f.edit->focus(false);  // already blurred: nothing
    EXPECT_EQ(blurred, 1);
}

TEST(Edit, Mouse) {
    Field f("abcdefgh");  // text starts at x = 102, 12.5 pixels per byte
    testkit::move_to(f.gui, 102 + 37, 115);
    // Focus selects the whole text, and the press that caused it must not undo this by placing the
    // caret at byte 3.
    f.gui.mouse_button(true, 1);  // this press gives the focus: all selected
    EXPECT_EQ(f.edit->anchor, 0u);
    EXPECT_EQ(f.edit->caret, 8u);
    testkit::move_to(f.gui, 102 + 12, 115);  // a drag does not change it
    f.gui.mouse_button(false, 1);
    EXPECT_EQ(f.edit->anchor, 0u);
    EXPECT_EQ(f.edit->caret, 8u);

    testkit::move_to(f.gui, 102 + 37, 115);  // the second press places the caret
    f.gui.mouse_button(true, 1);
    EXPECT_EQ(f.edit->caret, 3u);  // 37 is nearest 37.5
    EXPECT_EQ(f.edit->anchor, 3u);
    testkit::move_to(f.gui, 102 + 70, 115);  // and drags extend from it
    f.gui.mouse_button(false, 1);
    EXPECT_EQ(f.edit->anchor, 3u);
    EXPECT_EQ(f.edit->caret, 6u);  // 70 is nearer 75 than 62.5
}

TEST(Edit, NearestPositionTakesTheLowerOnATie) {
    Field f("abcd");
    // 6.25 is the middle of the first byte, equally far from positions 0 and 1. Points beyond
    // either end of the text give the first or last position.
    EXPECT_EQ(f.edit->at(102 + 6.25f), 0u);
    EXPECT_EQ(f.edit->at(102 + 6.5f), 1u);
    EXPECT_EQ(f.edit->at(0), 0u);
    EXPECT_EQ(f.edit->at(1000), 4u);
}

TEST(Edit, ScrollsToKeepTheCaretInside) {
    Field f("");  // text area 196 pixels wide
    f.focus();
    for (int i = 0; i < 20; ++i) {
        f.edit->text_input("m");
        // Painted after each byte, as a running program would, so the scroll is tested as it
        // builds up and not in one jump.
        testkit::paint(f.gui);
    }
    // 20 bytes are 250 pixels: shifted so that the caret sits at the right.
    EXPECT_FLOAT_EQ(f.edit->scroll, 250 - 196);
    const auto items = testkit::paint(f.gui);
    // The text starts left of the field, at 48, which puts its end at 48 + 250 = 298, the right
    // edge of the text area.
    EXPECT_FLOAT_EQ(testkit::find_text(items, f.edit->text)->rect[0] * 800, 102 - 54);
    f.gui.key(keys::kHome);
    testkit::paint(f.gui);
    EXPECT_EQ(f.edit->scroll, 0);
}

TEST(Edit, PaintsSelectionAndBlinkingCaret) {
    struct {
        std::uint32_t now = 1000;
    } clock;
    Field f("abcd");
    // Set before the focus so that blinking starts from 1000. The lambda refers to the local
    // clock, so changing clock.now is enough to move time.
    f.host.system_time = [&clock] { return clock.now; };
    f.focus();  // all selected, blink from 1000
    auto rects = [&] { return testkit::of_kind(testkit::paint(f.gui), DrawItem::kRect); };

    auto items = rects();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].colour, (game::ui::Rgba{10 / 255.0f, 36 / 255.0f, 106 / 255.0f, 1}));
    EXPECT_FLOAT_EQ(items[0].rect[2] * 800 - items[0].rect[0] * 800, 50);
    EXPECT_EQ(items[1].colour, (game::ui::Rgba{1, 1, 0, 0.8f}));
    EXPECT_FLOAT_EQ(items[1].rect[0] * 800, 102 + 50);
    EXPECT_FLOAT_EQ(items[1].rect[2] * 800, 102 + 50 + 10);  // a twentieth of the field
    // The clip is the field's rectangle drawn in by one pixel on each side.
    EXPECT_EQ(items[1].clip, (std::array<float, 4>{101 / 800.0f, 101 / 600.0f, 299 / 800.0f, 129 / 600.0f}));

    // The caret is lit for 550 ms and dark for 550: elapsed 549 is lit, 550 and 1099 are dark, and
    // 1100 starts the next round. The selection is painted either way, so the count is 2 or 1.
    const struct {
        std::uint32_t now;
        bool lit;
    } times[] = {{1549, true}, {1550, false}, {2099, false}, {2100, true}};
    for (const auto& t : times) {
        SCOPED_TRACE(t.now);
        clock.now = t.now;
        EXPECT_EQ(rects().size(), t.lit ? 2u : 1u);
    }
    // 600 ms after the focus the caret would be dark, so a lit one shows that the key restarted
    // the blinking.
    clock.now = 1600;
    f.edit->key(keys::kLeft);  // any caret move lights it again
    EXPECT_EQ(rects().size(), 1u);  // selection gone, caret lit
}

TEST(Edit, WithoutAClockTheCaretStaysLit) {
    Field f("ab");
    f.focus();
    // Drops the selection made by the focus, so that the one rectangle counted is the caret.
    f.edit->key(keys::kEnd);
    EXPECT_EQ(testkit::of_kind(testkit::paint(f.gui), DrawItem::kRect).size(), 1u);
    f.gui.set_focus(nullptr);  // no caret without focus
    EXPECT_TRUE(testkit::of_kind(testkit::paint(f.gui), DrawItem::kRect).empty());
}

TEST(Edit, SurvivesTextShortenedUnderTheCaret) {
    Field f("abcdef");
    f.select(6, 4);
    // Assigning the text directly leaves anchor 6 and caret 4 beyond its 2 bytes. Both have to be
    // brought back to 2 before the insertion, so \"x\" lands at the end.
    f.edit->text = "ab";
    f.edit->text_input("x");
    EXPECT_EQ(f.edit->text, "abx");
    testkit::paint(f.gui);
}

}  // namespace
