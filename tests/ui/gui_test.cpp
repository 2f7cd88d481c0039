#include "ui/gui.h"

#include <gtest/gtest.h>

#include <optional>

#include "testkit/objects_builder.h"
#include "testkit/ui_kit.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/control.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/list.h"

namespace {

using game::ui::Ctl;
using game::ui::Gui;

// A widget that takes the mouse and the keys and writes down what it got.
class Recorder : public Ctl {
public:
    // The log is held by reference, so several recorders write into one vector and a test can
    // compare the order of events across widgets.
    Recorder(Gui& gui, std::string tag, std::vector<std::string>& log, bool handles_keys = false)
        : Ctl(gui), tag(std::move(tag)), log(log), handles_keys(handles_keys) {}
    std::string tag;
    std::vector<std::string>& log;
    // This is what key() returns. When false the key is still logged but declined, so the layer
    // may offer it elsewhere, such as to an open dialog.
    bool handles_keys;
    bool takes_mouse() const override { return true; }
    void mouse_down(float, float, int clicks) override { note("down " + std::to_string(clicks)); }
    void mouse_drag(float, float) override { note("drag"); }
    void mouse_up(float, float, bool inside) override { note(inside ? "up inside" : "up outside"); }
    void mouse_move(float, float) override { note("move"); }
    void mouse_leave() override { note("leave"); }
    // Returning true takes the wheel, so a recorder stops it from bubbling to its parents.
    bool wheel(int steps) override {
        note("wheel " + std::to_string(steps));
        return true;
    }
    void focus(bool gained) override { note(gained ? "focus" : "blur"); }
    bool key(int key) override {
        note("key " + std::to_string(key));
        return handles_keys;
    }
    void note(const std::string& what) { log.push_back(tag + ": " + what); }
};

// Size comes from width and height, with -1 left in the last two offsets: {200, 0, -1, -1} and
// size 100 puts the widget under the point (250, 50). The parent owns the recorder; the returned
// pointer is for looking at it.
Recorder* add_recorder(Ctl& parent, const std::string& tag, std::vector<std::string>& log,
                       std::array<float, 4> offset, float size = 100) {
    auto* r = parent.add<Recorder>(tag, log);
    r->offset = offset;
    r->width = r->height = size;
    return r;
}

TEST(Gui, VirtualUnits) {
    testkit::UiHost host(1024, 768);
    Gui gui(host);
    // Virtual units span 800 by 600, so 300 becomes 300 * 1024 / 800 = 384.
    EXPECT_EQ(gui.vx(300), 384);
    EXPECT_EQ(gui.vy(14), 17);  // 17.92 truncated
    // The scaled value is -1.28; rounding down would give -2 instead.
    EXPECT_EQ(gui.vx(-1), -1);  // toward zero
    host.window_width = 800;    // read again at every layout
    gui.layout();
    EXPECT_EQ(gui.vx(300), 300);
}

TEST(Gui, MeasuresThroughTheHook) {
    testkit::UiHost host(800, 600, 7);
    Gui gui(host);
    // The host's third argument makes each character 7 wide. The result has one entry more than
    // the text has bytes: the start of each character, then the end of the last.
    EXPECT_EQ(gui.offsets("abc", 14), (std::vector<float>{0, 7, 14, 21}));
    EXPECT_EQ(gui.text_width("", 14), 0);
    host.char_offsets = nullptr;  // no hook: every text is 0 wide
    EXPECT_EQ(gui.offsets("abc", 14), (std::vector<float>{0, 0, 0, 0}));
}

// COREImages is preferred over QRVTKGUI, but a row counts as a match only if its class is an image
// class. The row numbers below follow the order of the add() calls in each builder.
TEST(Gui, FindsImagesByName) {
    testkit::ObjectsBuilder core(0x10000), menus(0x20000);
    core.add("Both", "Image\\Standard");
    core.add("NotAnImage", "Mesh\\Standard");
    menus.add("NotAnImage", "Image\\Standard");
    menus.add("Both", "Image\\Standard");
    menus.add("GuiOnly", "Image\\AVI");
    const testkit::MemoryWorld world({{"COREImages", core.bytes()}, {"QRVTKGUI", menus.bytes()}});
    testkit::UiHost host;
    host.data = &*world;
    Gui gui(host);
    EXPECT_EQ(gui.image("Both"), world.ref("COREImages", 0));
    // The core file has this name too, but on a mesh, so the search goes on to row 0 of the menus'
    // file.
    EXPECT_EQ(gui.image("NotAnImage"), world.ref("QRVTKGUI", 0));
    EXPECT_EQ(gui.image("GuiOnly"), world.ref("QRVTKGUI", 2));
    EXPECT_FALSE(gui.image("Missing"));
    EXPECT_FALSE(gui.image("both"));  // names match exactly
    host.data = nullptr;
    // The name was found a moment ago, so an earlier answer must not outlive the data it came
    // from.
    EXPECT_FALSE(gui.image("Both"));
}

TEST(Gui, ImageCacheBelongsToItsWorld) {
    // Two worlds built one after the other at the same address, with the
    // same image name at different rows: each answers from its own files.
    const testkit::TempDir root;
    const auto folder = testkit::empty_data_folder(root);
    // The optional keeps its storage in place, which is what puts the second world at the first
    // one's address.
    std::optional<qb::World> slot;
    testkit::ObjectsBuilder first, second;
    first.add("Circle", "Image\\Standard");
    second.add("Other", "Image\\Standard");
    second.add("Circle", "Image\\Standard");

    testkit::UiHost host;
    testkit::emplace_world(slot, folder, {{"COREImages", first.bytes()}});
    host.data = &*slot;
    {
        // This Gui ends before the slot is refilled. A cache that outlived it and compared
        // addresses alone would answer row 0 for the second world, where Circle is at row 1.
        Gui gui(host);
        EXPECT_EQ(gui.image("Circle").index, 0u);
    }
    testkit::emplace_world(slot, folder, {{"COREImages", second.bytes()}});
    Gui gui(host);
    const qb::ObjectRef circle = gui.image("Circle");
    EXPECT_EQ(circle.file, slot->file("COREImages"));
    EXPECT_EQ(circle.index, 1u);
    // A file added later replaces the answers, too.
    slot->add("COREImages", first.bytes(), true);
    // The same Gui answered row 1 just above, so adding a file must drop names it has already
    // looked up.
    EXPECT_EQ(gui.image("Circle").index, 0u);
    EXPECT_EQ(gui.image("Circle").file, slot->file("COREImages"));
}

TEST(Gui, FocusTellsTheOldFocusFirst) {
    testkit::UiHost host;
    Gui gui(host);
    std::vector<std::string> log;
    auto* a = add_recorder(*gui.root, "a", log, {0, 0, -1, -1});
    auto* b = add_recorder(*gui.root, "b", log, {200, 0, -1, -1});
    gui.set_focus(a);
    // Setting the focus to the widget that has it is no change: the log shows one "a: focus" and
    // no blur between the two calls.
    gui.set_focus(a);
    gui.set_focus(b);
    gui.set_focus(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a: focus", "a: blur", "b: focus", "b: blur"}));
}

TEST(Gui, PressDragAndRelease) {
    testkit::UiHost host;
    Gui gui(host);
    std::vector<std::string> log;
    auto* a = add_recorder(*gui.root, "a", log, {0, 0, -1, -1});
    add_recorder(*gui.root, "b", log, {200, 0, -1, -1});

    EXPECT_TRUE(testkit::move_to(gui, 50, 50));
    // A press gives the focus before it is delivered, hence "a: focus" ahead of "a: down 2". The
    // second argument is the click count and reaches the widget unchanged.
    EXPECT_TRUE(gui.mouse_button(true, 2));
    EXPECT_TRUE(testkit::move_to(gui, 250, 50));  // over b: a drag, no hover change
    // The release goes to the widget that was pressed, not to the one under the pointer; the
    // position only decides the inside flag.
    EXPECT_TRUE(gui.mouse_button(false, 1));       // released outside a
    EXPECT_FALSE(gui.mouse_button(false, 1));      // nothing pressed
    // Hover catches up on the first move after the release: a is told it was left before b hears
    // of the move.
    EXPECT_TRUE(testkit::move_to(gui, 250, 50));
    // False means no widget is there, yet the move still has an effect: b gets its leave.
    EXPECT_FALSE(testkit::move_to(gui, 500, 500));  // over nothing
    EXPECT_EQ(log, (std::vector<std::string>{"a: move", "a: focus", "a: down 2", "a: drag", "a: up outside",
                                             "a: leave", "b: move", "b: leave"}));
    log.clear();
    EXPECT_FALSE(gui.mouse_button(true, 1));  // a press over nothing keeps the focus
    EXPECT_EQ(gui.focus, a);
    EXPECT_TRUE(log.empty());
}

TEST(Gui, DropDownTakesPressesOrCloses) {
    testkit::UiHost host;
    Gui gui(host);
    std::vector<std::string> log;
    // The page is 400 wide and high, so it lies under both points used below. A press that leaked
    // past the drop-down would show in the log.
    add_recorder(*gui.root, "page", log, {0, 0, -1, -1}, 400);
    auto popup = std::make_unique<Ctl>(gui);
    popup->offset = {50, 50, -1, -1};
    popup->width = popup->height = 100;
    popup->add<Recorder>("list", log);
    // The Gui takes ownership of the popup; the plain pointer is kept for comparing with
    // gui.dropdown.
    Ctl* opened = gui.open_popup(std::move(popup));

    testkit::move_to(gui, 60, 60);
    EXPECT_TRUE(gui.mouse_button(true, 1));  // inside: the drop-down's widget
    gui.mouse_button(false, 1);
    EXPECT_EQ(gui.dropdown.get(), opened);
    // Moves outside an open drop-down still reach the page, which is why "page: move" is logged
    // although the press that follows is not.
    testkit::move_to(gui, 300, 300);
    EXPECT_TRUE(gui.mouse_button(true, 1));  // outside: closes, and the page sees nothing
    EXPECT_EQ(gui.dropdown, nullptr);
    // The list held the focus when the drop-down closed, but closing it logs no blur.
    EXPECT_EQ(log, (std::vector<std::string>{"list: move", "list: focus", "list: down 1", "list: up inside",
                                             "list: leave", "page: move"}));
}

TEST(Gui, EscapeClosesTheDropDown) {
    testkit::UiHost host;
    Gui gui(host);
    gui.open_popup(std::make_unique<Ctl>(gui));
    // Escape is consumed when it closes something. The second one finds no drop-down and is
    // reported as not taken.
    EXPECT_TRUE(gui.key(27));
    EXPECT_EQ(gui.dropdown, nullptr);
    EXPECT_FALSE(gui.key(27));
}

TEST(Gui, DialogIsModal) {
    testkit::UiHost host;
    Gui gui(host);
    std::vector<std::string> log;
    // At 800 wide and high the page recorder covers the whole window, so an empty log proves that
    // nothing got past the dialog.
    add_recorder(*gui.root, "page", log, {0, 0, -1, -1}, 800);
    auto* hotkeyed = gui.root->add<game::ui::Button>("page button", game::ui::Button::Push);
    int page_clicks = 0;
    hotkeyed->hotkeys = {'x'};
    hotkeyed->on_click = [&] { ++page_clicks; };

    game::ui::Dialog* dialog = gui.open_dialog("", 100, 100);  // centred: (350, 250) to (450, 350)
    auto* field = dialog->body->add<Recorder>("dialog field", log);
    int dialog_keys = 0;
    dialog->on_key = [&](int) {
        ++dialog_keys;
        // The handler declines every key, yet gui.key() returns true below: an open dialog
        // consumes keys whether or not it uses them.
        return false;
    };
    testkit::move_to(gui, 10, 10);
    EXPECT_TRUE(gui.mouse_button(true, 1));  // over the page: nothing, yet consumed
    EXPECT_TRUE(gui.wheel(1));
    EXPECT_TRUE(gui.key('x'));  // no page hotkey through a dialog
    EXPECT_EQ(page_clicks, 0);
    EXPECT_EQ(dialog_keys, 1);
    // No edit field has the focus, but the open dialog swallows typed text as well.
    EXPECT_TRUE(gui.text("typed"));
    EXPECT_TRUE(log.empty());

    // The field's handles_keys is false, so it logs the key and passes it on; the dialog's handler
    // then makes its second count.
    gui.set_focus(field);
    EXPECT_TRUE(gui.key('y'));  // the focus declines it: the dialog gets it
    EXPECT_EQ(dialog_keys, 2);
    dialog->close();
    EXPECT_TRUE(gui.key('x'));  // closed: hotkeys work again
    EXPECT_EQ(page_clicks, 1);
}

// Four buttons share one key, and a single press must click just one. The search goes in tree
// order and enters a panel before moving to the panel's next sibling, so "first shown" beats
// "later".
TEST(Gui, HotkeySearchSkipsHiddenAndDisabledBranches) {
    testkit::UiHost host;
    Gui gui(host);
    std::vector<std::string> clicked;
    auto add = [&](Ctl& parent, const std::string& name) {
        auto* b = parent.add<game::ui::Button>(name, game::ui::Button::Push);
        b->hotkeys = {'k'};
        // The name is copied into the handler because the parameter is gone once add() returns,
        // while clicked outlives every press.
        b->on_click = [&clicked, name] { clicked.push_back(name); };
        return b;
    };
    auto* hidden_panel = gui.root->add<Ctl>();
    add(*hidden_panel, "in hidden panel");
    // The button inside is not hidden itself; a hidden parent is enough to take it out of the
    // search.
    hidden_panel->hidden = true;
    auto* disabled = add(*gui.root, "disabled");
    disabled->disabled = true;
    auto* panel = gui.root->add<Ctl>();
    add(*panel, "first shown");
    add(*gui.root, "later");
    EXPECT_TRUE(gui.key('k'));
    EXPECT_FALSE(gui.key('q'));
    EXPECT_EQ(clicked, (std::vector<std::string>{"first shown"}));
}

TEST(Gui, FocusedWidgetGetsKeysFirst) {
    testkit::UiHost host;
    Gui gui(host);
    std::vector<std::string> log;
    auto* field = add_recorder(*gui.root, "field", log, {0, 0, -1, -1});
    field->handles_keys = true;
    gui.set_focus(field);
    EXPECT_TRUE(gui.key(5));
    // The field keeps the focus, as no blur is logged, but key 6 neither reaches it nor counts as
    // consumed.
    field->hidden = true;  // a hidden focus gets nothing
    EXPECT_FALSE(gui.key(6));
    EXPECT_EQ(log, (std::vector<std::string>{"field: focus", "field: key 5"}));
}

TEST(Gui, TypedTextGoesOnlyToAnEditField) {
    testkit::UiHost host;
    Gui gui(host);
    auto* list = gui.root->add<game::ui::List>();
    auto* edit = gui.root->add<game::ui::Edit>("", -1, false);
    EXPECT_FALSE(gui.text("a"));  // no focus
    gui.set_focus(list);
    // Having the focus is not enough: a list is no text field, so the text is refused.
    EXPECT_FALSE(gui.text("a"));
    gui.set_focus(edit);
    EXPECT_TRUE(gui.text("a"));
    EXPECT_EQ(edit->text, "a");
}

TEST(Gui, WheelBubblesToTheFirstTaker) {
    testkit::UiHost host;
    Gui gui(host);
    auto* viewer = gui.root->add<game::ui::PageViewer>();
    // A content height of 5000 is far more than the window holds, which gives the viewer something
    // to scroll.
    viewer->height_for = [](float) { return 5000.0f; };
    auto* line = viewer->content->add<game::ui::Text>("line", 14.0f, game::ui::kWhite, 0);
    line->height = 20;
    // Widgets get their rectangles during layout, so this must come before the lookup by position
    // below.
    gui.layout();
    testkit::move_to(gui, 10, 10);
    // If the viewer itself were under the pointer, the wheel test would pass without any bubbling,
    // so the test stops here in that case.
    ASSERT_EQ(gui.root->under(10, 10), line);
    EXPECT_TRUE(gui.wheel(-1));  // the line declines; the viewer scrolls
    EXPECT_GT(viewer->vbar->pos, 0);
    viewer->height_for = nullptr;  // nothing to scroll: nobody takes it
    EXPECT_FALSE(gui.wheel(-1));
}

// Destroys itself when released.
class SelfDestroyer : public Ctl {
public:
    using Ctl::Ctl;
    bool takes_mouse() const override { return true; }
    void mouse_up(float, float, bool) override {
        // destroy() takes the widget out of its parent and hands it to gui.discarded instead of
        // deleting it, so the write to name on the next line still hits a live object.
        destroy();
        name = "still here";  // the widget lives until the layer's next call
    }
};

TEST(Gui, WidgetDestroyedInItsHandlerLivesUntilTheNextCall) {
    testkit::UiHost host;
    Gui gui(host);
    auto* w = gui.root->add<SelfDestroyer>();
    testkit::click(gui, 10, 10);
    EXPECT_TRUE(gui.root->children.empty());
    ASSERT_EQ(gui.discarded.size(), 1u);
    EXPECT_EQ(gui.discarded[0].get(), w);
    EXPECT_EQ(w->name, "still here");
    EXPECT_EQ(gui.hover, nullptr);  // forgotten when it left the tree
    // This call empties the discarded list and frees the widget, so w must not be read from here
    // on.
    testkit::move_to(gui, 20, 20);
    EXPECT_TRUE(gui.discarded.empty());
}

// Focus, hover and pressed are plain pointers into the tree, so each must be cleared when its
// widget goes, also when an ancestor is what gets destroyed.
TEST(Gui, DeletedWidgetsLeaveNoPointers) {
    testkit::UiHost host;
    Gui gui(host);
    auto* panel = gui.root->add<Ctl>();
    auto* inner = panel->add<game::ui::Button>("b", game::ui::Button::Push);
    gui.set_focus(inner);
    gui.hover = inner;
    gui.pressed = inner;
    panel->destroy();
    EXPECT_EQ(gui.focus, nullptr);
    EXPECT_EQ(gui.hover, nullptr);
    EXPECT_EQ(gui.pressed, nullptr);
    // Page code that drops a widget without destroy() leaves no pointer either.
    auto* other = gui.root->add<game::ui::Button>("c", game::ui::Button::Push);
    gui.set_focus(other);
    // Clearing the list deletes the button at once and bypasses gui.discarded, so deletion itself
    // has to clear the focus.
    gui.root->children.clear();
    EXPECT_EQ(gui.focus, nullptr);
}

TEST(Gui, PlacesWidgetsOverControls) {
    testkit::UiHost host(800, 600);
    Gui gui(host);
    game::ui::Control control;
    // The four numbers are left, top, right and bottom as fractions of the window, not a position
    // and a size: the right edge is 0.3 * 800 = 240.
    control.rect = {0.1f, 0.1f, 0.3f, 0.2f};
    Ctl* over = gui.place(control);
    gui.layout();
    EXPECT_EQ(over->parent, gui.root.get());
    EXPECT_FLOAT_EQ(over->rect[0], 80);
    EXPECT_FLOAT_EQ(over->rect[1], 60);
    EXPECT_FLOAT_EQ(over->rect[2], 240);
    EXPECT_FLOAT_EQ(over->rect[3], 120);
}

// close() ignores a plain child and the root: neither is removed nor put on the discarded list.
TEST(Gui, CloseIgnoresOtherWidgets) {
    testkit::UiHost host;
    Gui gui(host);
    auto* child = gui.root->add<Ctl>();
    gui.close(child);
    gui.close(gui.root.get());
    EXPECT_EQ(gui.root->children.size(), 1u);
    EXPECT_TRUE(gui.discarded.empty());
}

}  // namespace

namespace {

// The menus measuring with a font read from data, as the front end's hook
// does with the overlay's font.
TEST(Gui, MeasuresWithAFont) {
    const testkit::TestFont font(128);
    testkit::UiHost host(1024, 768);
    host.char_offsets = testkit::font_offsets(host, font.font());
    Gui gui(host);
    // At 16 pixels a font unit is 16 pixels wide: letter c is 0.4 + 0.1 (c % 5)
    // units; a byte without a glyph (Latin-1 letters here) half a unit.
    const std::string text = std::string("ab") + "\xe9" + "\xff" + "c";
    // The sums run 0.6 for a, 0.7 for b, 0.5 for each byte without a glyph and 0.8 for c, 3.1
    // units in all. The text is joined from pieces because a hex escape would swallow a following
    // c as one more digit.
    const std::vector<float> expected = {0, 16 * 0.6f, 16 * 1.3f, 16 * 1.8f, 16 * 2.3f, 16 * 3.1f};
    const std::vector<float> offs = gui.offsets(text, 16);
    // The loop indexes both vectors by the same counter, so a length mismatch has to stop the test
    // first.
    ASSERT_EQ(offs.size(), expected.size());
    for (std::size_t i = 0; i < offs.size(); ++i) EXPECT_NEAR(offs[i], expected[i], 1e-3) << i;

    // The toolkit lays out and paints with it: an edit field keeps its
    // caret in view after the Latin-1 text.
    auto* edit = gui.root->add<game::ui::Edit>(text + text + text, -1, false);
    edit->offset = {0, 0, -1, -1};
    edit->width = 100;
    edit->height = 30;
    auto items = testkit::paint(gui);
    // Three copies of the text are 9.3 units, or 186 pixels at size 20. The caret at the end must
    // fall within the 100-pixel field, 4 pixels short of its right edge, so the text scrolls by
    // 186 - 96 = 90.
    EXPECT_NEAR(edit->scroll, 20 * 9.3f - 96, 1e-3);  // measured at vy(16) = 20
    EXPECT_NE(testkit::find_text(items, edit->text), nullptr);
}

}  // namespace
