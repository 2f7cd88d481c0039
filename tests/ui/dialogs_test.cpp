/*
 * Opens each kind of dialog through the Gui, drives it with clicks, keys and typed text, and
 * checks its geometry, painted text and callbacks. An open dialog is the last entry of gui.popups,
 * and closing moves it out of there, so top() tells whether it is still open. Layout is in pixels
 * of an 800 x 600 window, but painted rectangles are fractions of it and are multiplied back
 * before a click. Expected widths rest on the test host's fixed 12.5 pixels per byte.
 */
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/ui_kit.h"
#include "ui/edit.h"
#include "ui/keys.h"
#include "ui/text_blocks.h"

namespace {

using game::ui::Dialog;
using game::ui::DrawItem;
using game::ui::Gui;
using Rect = std::array<float, 4>;
namespace keys = game::ui::keys;

// Bytes are 12.5 pixels wide: n words "aaa " are 50 n pixels.
std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "aaa ";
    return s;
}

// Gives null both when no popup is open and when the last one is not a Dialog. The popup list
// keeps ownership.
Dialog* top(Gui& gui) { return gui.popups.empty() ? nullptr : dynamic_cast<Dialog*>(gui.popups.back().get()); }

// Texts come in paint order, body before title bar, because the body is the dialog's first child.
std::vector<std::string> labels(Gui& gui) {
    std::vector<std::string> out;
    for (const auto& item : testkit::paint(gui))
        if (item.kind == DrawItem::kText) out.push_back(item.text);
    return out;
}

TEST(Dialog, LayoutAndTitleBar) {
    testkit::UiHost host;
    Gui gui(host);
    Dialog* d = gui.open_dialog("Title", 300, 200);
    gui.layout();
    EXPECT_EQ(d->rect, (Rect{250, 200, 550, 400}));  // centred
    ASSERT_EQ(d->children.size(), 2u);
    EXPECT_EQ(d->body, d->children[0].get());
    // The bar takes 204 to 234 inside the 4 pixel edge, so the body starts at 200 + 4 + 30 and
    // ends at 400 - 4.
    EXPECT_EQ(d->body->rect, (Rect{254, 234, 546, 396}));  // below a vy(30) bar, inside vx(4) edges
    auto& bar = *d->children[1];
    EXPECT_EQ(bar.rect, (Rect{254, 204, 546, 234}));
    // The box is the bar's height less 4 pixels on either side, 30 - 8 = 22 square, and ends 4
    // short of the bar's right edge at 546.
    EXPECT_EQ(bar.children[0]->rect, (Rect{520, 208, 542, 230}));  // the close box, 4 in

    const auto items = testkit::paint(gui);
    EXPECT_EQ(testkit::texts(items), (std::vector<std::string>{"Title", "X"}));
    const DrawItem* title = testkit::find_text(items, "Title");
    EXPECT_FLOAT_EQ(title->rect[0] * 800, 254 + 7);
    EXPECT_FLOAT_EQ(title->size * 600, 15);
    EXPECT_EQ(testkit::find_text(items, "X")->colour, (game::ui::Rgba{0, 0, 0, 1}));

    Dialog* untitled = gui.open_dialog("", 100, 100);
    // An empty title gives no title bar, so the body is the only child.
    EXPECT_EQ(untitled->children.size(), 1u);
}

TEST(Dialog, CloseBox) {
    testkit::UiHost host;
    Gui gui(host);
    Dialog* d = gui.open_dialog("Title", 300, 200);
    testkit::click(gui, 530, 218);
    EXPECT_EQ(top(gui), nullptr);  // closed: in the trash
    // The closed dialog is kept in the discarded list instead of being destroyed during its own
    // click.
    EXPECT_EQ(gui.discarded.size(), 1u);

    int asked = 0;
    d = gui.open_dialog("Title", 300, 200);
    // A handler replaces the default closing, so the dialog stays open until the handler closes
    // it.
    d->on_close = [&] { ++asked; };
    testkit::click(gui, 530, 218);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(top(gui), d);  // on_close decides
}

TEST(Dialog, DragsByItsTitleBar) {
    testkit::UiHost host;
    Gui gui(host);
    Dialog* d = gui.open_dialog("Title", 300, 200);
    testkit::move_to(gui, 300, 215);
    gui.mouse_button(true, 1);
    testkit::move_to(gui, 320, 210);
    // Two moves show that the steps add up: 20 and then 10 across, -5 and then -5 down, for a
    // total of 30 and -10 from the press.
    testkit::move_to(gui, 330, 205);
    gui.mouse_button(false, 1);
    // The mouse arrives as window fractions: pixels come back within a few ulps.
    EXPECT_NEAR(d->drag[0], 30, 1e-3);
    EXPECT_NEAR(d->drag[1], -10, 1e-3);
    gui.layout();
    EXPECT_NEAR(d->rect[0], 280, 1e-3);
    EXPECT_NEAR(d->rect[1], 190, 1e-3);

    d->close();
    // The same gesture on a dialog without a bar falls on its body and must not move it.
    Dialog* plain = gui.open_dialog("", 300, 200);
    testkit::move_to(gui, 300, 215);
    gui.mouse_button(true, 1);
    testkit::move_to(gui, 330, 205);
    gui.mouse_button(false, 1);
    EXPECT_EQ(plain->drag, (std::array<float, 2>{0, 0}));
}

TEST(Dialog, KeysClickShownEnabledHotkeys) {
    testkit::UiHost host;
    Gui gui(host);
    Dialog* d = gui.open_dialog("", 300, 200);
    std::vector<std::string> clicked;
    for (const char* name : {"hidden", "disabled", "shown"}) {
        auto* b = d->body->add<game::ui::Button>(name, game::ui::Button::Push);
        // The three buttons share one hotkey, so the search has to pass over the hidden and the
        // disabled one instead of stopping at the first match.
        b->hotkeys = {'k'};
        b->on_click = [&clicked, name] { clicked.push_back(name); };
    }
    d->body->children[0]->hidden = true;
    d->body->children[1]->disabled = true;
    EXPECT_TRUE(gui.key('k'));
    EXPECT_TRUE(gui.key('j'));  // swallowed
    EXPECT_EQ(clicked, (std::vector<std::string>{"shown"}));
    // on_key runs ahead of the hotkeys: returning true uses up the key, and the button is not
    // clicked a second time.
    d->on_key = [](int) { return true; };
    EXPECT_TRUE(gui.key('k'));
    EXPECT_EQ(clicked.size(), 1u);
}

TEST(UserInformation, Size) {
    testkit::UiHost host;  // 800 x 600
    Gui gui(host);
    gui.user_information("", "abcdefgh", {}, nullptr);  // 100 pixels
    Dialog* d = top(gui);
    ASSERT_NE(d, nullptr);
    // The text needs only 100 pixels, but its space is never narrower than 300 here.
    EXPECT_EQ(d->width, 4 + 4 + 10 + 300);
    EXPECT_EQ(d->height, 180);  // max(180, 8 + 30 + 60 + 21 + 15)
    // An empty title is replaced by a default one, unlike in open_dialog(), so there is a title
    // bar with a close box as well.
    EXPECT_EQ(labels(gui), (std::vector<std::string>{"abcdefgh", "OK", "User Information", "X"}));
}

TEST(UserInformation, WrapWidthFollowsTheLine) {
    // The limit grows with the line's length. 95 bytes are 1187.5 pixels, below 3 x 400, so it
    // wraps at 400; 96 bytes are exactly 1200 and wrap at 600. Likewise 431 bytes, 5387.5 pixels,
    // stay below 9 x 600, and 432 bytes reach 5400 and wrap at 700. A row of words has to stay
    // under the limit: eight words would be exactly 400, so seven remain, 350.
    const struct {
        const char* name;
        std::string line;
        float widest;
    } cases[] = {
        // Wrapped at 400, 600 or 700: the longest line of words ends before.
        {"below three times 400", words(23) + "aaa", 350},
        {"three times 400", words(23) + "aaaa", 550},
        {"below nine times 600", words(107) + "aaa", 550},
        {"nine times 600", words(107) + "aaaa", 650},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiHost host;
        Gui gui(host);
        gui.user_information("T", c.line, {}, nullptr);
        EXPECT_EQ(top(gui)->width, 4 + 4 + 10 + c.widest);
    }
}

TEST(UserInformation, ImageMakesRoom) {
    // Declared first so that it is destroyed last, after the host and Gui that use its data.
    const testkit::ImageWorld images({"Icon"});
    testkit::UiHost host;
    host.data = images.get();
    Gui gui(host);
    gui.user_information("T", "text", gui.image("Icon"), nullptr);
    // The least text space of 300 gives up the 75 taken by the image, leaving 225, so the total
    // stays the same as without one.
    EXPECT_EQ(top(gui)->width, 8 + 75 + 10 + 225);  // the line space shrinks by vx(75)
    const auto items = testkit::paint(gui);
    const auto pictures = testkit::of_kind(items, DrawItem::kImage);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].colour, (game::ui::Rgba{1, 1, 1, 0.8f}));
    EXPECT_FLOAT_EQ((pictures[0].rect[2] - pictures[0].rect[0]) * 800, 64);
}

TEST(UserInformation, EnterAndEscapeCloseOnce) {
    for (const int key : {keys::kReturn, keys::kEscape}) {
        SCOPED_TRACE(key);
        testkit::UiHost host;
        Gui gui(host);
        int closed = 0;
        gui.user_information("T", "text", {}, [&] { ++closed; });
        EXPECT_TRUE(gui.key('x'));  // any other key: consumed, nothing happens
        EXPECT_EQ(closed, 0);
        EXPECT_TRUE(gui.key(key));
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(top(gui), nullptr);
        // With the dialog gone nothing takes the key, so the callback cannot run twice.
        EXPECT_FALSE(gui.key(key));
        EXPECT_EQ(closed, 1);
    }
}

TEST(UserInformation, OkButtonCloses) {
    testkit::UiHost host;
    Gui gui(host);
    int closed = 0;
    gui.user_information("T", "text", {}, [&] { ++closed; });
    // The rectangle is copied out, so it does not depend on the painted list after this statement.
    // The 2 pixels added to the top in the click put the point inside the text's rectangle.
    const auto ok = testkit::find_text(testkit::paint(gui), "OK")->rect;
    testkit::click(gui, ok[0] * 800, ok[1] * 600 + 2);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(top(gui), nullptr);
}

TEST(Confirm, WrapWidthFollowsTheWholeText) {
    // Here the whole text decides, and being equal still counts as fitting: 64 bytes are 800
    // pixels, twice 400, and wrap at 400 into 7, 7 and 2 words. One more byte makes 812.5 and
    // wraps at 600: eleven words are 550, and the remaining 21 bytes are 262.5.
    const struct {
        const char* name;
        std::string text;
        std::vector<float> widths;
    } cases[] = {
        // 64 bytes are exactly twice 400 pixels: wrapped at 400.
        {"twice 400", words(15) + "aaaa", {350, 350, 100}},
        {"a little more", words(15) + "aaaaa", {550, 262.5f}},
        // Short lines stay whole even when the text is long.
        {"short lines", "aaaa\n" + words(5) + "\nbb", {50, 250, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiHost host;
        Gui gui(host);
        gui.confirm("Q", c.text, nullptr);
        std::vector<float> widths;
        for (const auto& t : testkit::texts(testkit::paint(gui)))
            if (t != "Q" && t != "X" && t != "Yes" && t != "No") widths.push_back(gui.text_width(t, 14));
        EXPECT_EQ(widths, c.widths);
    }
}

TEST(Confirm, AnswersOnce) {
    const struct {
        const char* name;
        // Not a coordinate: 0 picks the No button and 1 the Yes button.
        float x;
        std::vector<bool> answers;
    } cases[] = {{"no, on the right", 0, {false}}, {"yes, left of it", 1, {true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiHost host;
        Gui gui(host);
        std::vector<bool> answers;
        gui.confirm("", "Delete?", [&](bool yes) { answers.push_back(yes); });
        const auto items = testkit::paint(gui);
        // A reference into items, which is why the painted list is kept in a variable here.
        const auto& button = testkit::find_text(items, c.x == 0 ? "No" : "Yes")->rect;
        testkit::click(gui, button[0] * 800, button[1] * 600 + 2);
        // The second click lands where the button was, and must not give a second answer.
        testkit::click(gui, button[0] * 800, button[1] * 600 + 2);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(top(gui), nullptr);
    }
}

TEST(Confirm, Size) {
    testkit::UiHost host;
    Gui gui(host);
    gui.confirm("Q", "one\ntwo", nullptr);
    const Dialog* d = top(gui);
    EXPECT_EQ(d->width, 160 + 15 + 14 + 80);
    EXPECT_EQ(d->height, 180);
    // The key is still consumed, so it does not reach the page beneath, yet the question stays
    // open until a button is used.
    EXPECT_TRUE(gui.key(keys::kReturn));  // no hotkeys: keys do nothing
    EXPECT_NE(top(gui), nullptr);
}

TEST(GetString, Answers) {
    const struct {
        const char* name;
        int key;
        bool ok;
    } cases[] = {{"enter", keys::kReturn, true}, {"escape", keys::kEscape, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiHost host;
        Gui gui(host);
        std::vector<std::pair<bool, std::string>> answers;
        gui.get_string("Name", "old", [&](bool ok, const std::string& text) { answers.push_back({ok, text}); });
        EXPECT_TRUE(gui.text("new"));  // the whole text was selected: replaced
        EXPECT_TRUE(gui.key(c.key));
        EXPECT_FALSE(gui.key(c.key));  // closed: the key reaches nothing
        // Escape hands over the edited text too; only the flag tells the caller to ignore it.
        EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{{c.ok, "new"}}));
        EXPECT_EQ(top(gui), nullptr);
    }
}

TEST(GetString, CancelAndCloseBoxAnswerFalseWithTheText) {
    for (const char* what : {"Cancel", "X"}) {
        SCOPED_TRACE(what);
        testkit::UiHost host;
        Gui gui(host);
        std::vector<std::pair<bool, std::string>> answers;
        gui.get_string("Name", "old", [&](bool ok, const std::string& text) { answers.push_back({ok, text}); });
        // The prompt opens with its text selected. End drops that selection and puts the caret
        // last, so typing appends; without it \"er\" would replace \"old\".
        gui.key(keys::kEnd);
        gui.text("er");
        const auto at = testkit::find_text(testkit::paint(gui), what)->rect;
        testkit::click(gui, at[0] * 800, at[1] * 600 + 2);
        EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{{false, "older"}}));
    }
}

TEST(GetString, Layout) {
    testkit::UiHost host;
    Gui gui(host);
    gui.get_string("Name", "value", nullptr);
    const Dialog* d = top(gui);
    EXPECT_EQ(d->rect, (Rect{175, 225, 625, 375}));
    // The field has the focus from the start, which is why the other tests can type without
    // clicking it.
    auto* edit = dynamic_cast<game::ui::Edit*>(gui.focus);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text, "value");
    EXPECT_EQ(edit->max_len, -1);
    // Across, 175 + 9 = 184 and 625 - 9 = 616. Down, the title bar ends at 225 + 4 + 30 = 259, and
    // 10 more give 269.
    EXPECT_EQ(edit->rect, (Rect{184, 269, 616, 299}));  // 2 + 2 + 5 in, and 10 below the title
}

}  // namespace

// A dialog covers the page beneath it: whatever kind, an opaque face lies
// under every point of its body, so no text of the page runs into its own.
TEST(Dialog, EveryKindIsOpaque) {
    const struct {
        const char* name;
        std::function<void(Gui&)> open;
    } cases[] = {
        {"plain", [](Gui& g) { g.open_dialog("Press key", 300, 200); }},
        {"untitled", [](Gui& g) { g.open_dialog("", 300, 200); }},
        {"information", [](Gui& g) { g.user_information("Selection Locked", "It is locked.", {}, nullptr); }},
        {"question", [](Gui& g) { g.confirm("Delete", "Delete it?", [](bool) {}); }},
        {"text prompt", [](Gui& g) { g.get_string("Name", "x", [](bool, const std::string&) {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiHost host;
        Gui gui(host);
        c.open(gui);
        gui.layout();
        const Dialog* d = top(gui);
        ASSERT_NE(d, nullptr);
        const auto items = testkit::paint(gui);
        const auto [l, t, r, b] = d->rect;
        // Nine sample points, the highest at 0.3 of the height. Even for the 150 pixel text prompt
        // that is 45 down, past the 34 taken by edge and title bar, so the points test the body
        // and not the bar.
        for (float fx : {0.1f, 0.5f, 0.9f})
            for (float fy : {0.3f, 0.6f, 0.9f})
                EXPECT_TRUE(testkit::opaque_at(gui, items, l + (r - l) * fx, t + (b - t) * fy)) << fx << " " << fy;
    }
}
