/*
 * Drives the list and combo box widgets through a Gui on a test host and checks selection,
 * scrolling, tree folding, painting and callbacks. ListFixture and ComboFixture build one widget
 * under the Gui's root and record its callbacks in vectors. A test then sends mouse or key input
 * and compares the widget's fields, the recorded calls or the painted items. Positions are in
 * pixels of the fixtures' 800 x 600 window, while painted items carry fractions of it, hence the
 * factors 800 and 600 in the checks.
 */
#include "ui/list.h"

#include <gtest/gtest.h>

#include "testkit/ui_kit.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/dialogs.h"
#include "ui/keys.h"

namespace {

using game::ui::DrawItem;
using game::ui::Gui;
using game::ui::List;
namespace keys = game::ui::keys;

// Makes a row of one cell. The parent is the index of another row in the same vector, and -1 makes
// a root. Tests that need more cells, a check box or a disabled row change the result.
List::Row row(const std::string& text, int parent = -1) {
    List::Row r;
    r.cells = {text};
    r.parent = parent;
    return r;
}

// A list of 400 x 200 at the window's top-left; rows are 20 pixels apart
// (text 16, 12.5 pixels a byte).
struct ListFixture {
    testkit::ImageWorld images = testkit::toolkit_images();
    testkit::UiHost host;
    // Must stay below host: members are built from top to bottom and destroyed in reverse, so the
    // Gui is gone before the host it was built on.
    Gui gui{host};
    List* list;
    // Row indices passed to on_select and on_activate, in the order of the calls.
    std::vector<int> selections, activations;

    explicit ListFixture(std::vector<List::Row> rows, bool tree = false, float height = 200) {
        host.data = images.get();
        list = gui.root->add<List>();
        list->offset = {0, 0, -1, -1};
        list->width = 400;
        list->height = height;
        list->tree = tree;
        list->set_rows(std::move(rows));
        // The callbacks are attached after set_rows, so filling the list cannot add to the
        // records. They capture this, so a fixture must not be copied or moved.
        list->on_select = [this](int r) { selections.push_back(r); };
        list->on_activate = [this](int r) { activations.push_back(r); };
        gui.layout();
    }
    // The middle of the row shown at a position, at x.
    void click_row(int position, float x = 100, int clicks = 1) {
        // Position 2 gives y = 2 * 20 + 10 = 50. Positions count the rows shown, not row indices,
        // and the sum holds while the list is unscrolled and has no title or header line.
        testkit::move_to(gui, x, float(position) * 20 + 10);
        // The click count travels with the press. A double click is therefore one press with a
        // count of 2, not two presses.
        gui.mouse_button(true, clicks);
        gui.mouse_button(false, 1);
    }
};

std::vector<List::Row> rows_named(std::initializer_list<const char*> names) {
    std::vector<List::Row> rows;
    for (const char* n : names) rows.push_back(row(n));
    return rows;
}

// The press just marks the row in pressed and takes the focus; the selection and its notice wait
// for the release.
TEST(List, ClickSelectsOnRelease) {
    ListFixture f(rows_named({"a", "b", "c"}));
    // Row 1 covers y = 20 to 40, so 30 is its middle.
    testkit::move_to(f.gui, 100, 30);
    f.gui.mouse_button(true, 1);
    EXPECT_EQ(f.list->selected, -1);
    EXPECT_EQ(f.list->pressed, 1);
    EXPECT_EQ(f.gui.focus, f.list);  // the keys go to the list
    f.gui.mouse_button(false, 1);
    EXPECT_EQ(f.list->selected, 1);
    f.click_row(1);  // already selected: no second notice
    EXPECT_EQ(f.selections, (std::vector<int>{1}));
    f.click_row(1, 100, 2);  // a double click on the selected row activates it
    EXPECT_EQ(f.activations, (std::vector<int>{1}));
    f.click_row(2, 100, 2);  // on another row it only selects
    EXPECT_EQ(f.activations, (std::vector<int>{1}));
    EXPECT_EQ(f.selections, (std::vector<int>{1, 2}));
}

// Press and release must hit the same row: here row 0 at y = 10, then row 2 at y = 50. The release
// still puts pressed back to -1, so the abandoned press leaves nothing behind.
TEST(List, ReleaseOverAnotherRowSelectsNothing) {
    ListFixture f(rows_named({"a", "b", "c"}));
    testkit::move_to(f.gui, 100, 10);
    f.gui.mouse_button(true, 1);
    testkit::move_to(f.gui, 100, 50);
    f.gui.mouse_button(false, 1);
    EXPECT_EQ(f.list->selected, -1);
    EXPECT_EQ(f.list->pressed, -1);
}

// Disabling a row shuts out the mouse alone: it can be hovered but not clicked, while the End key
// still selects it.
TEST(List, DisabledRowsTakeNoClicksButKeys) {
    auto rows = rows_named({"a", "b"});
    rows[1].enabled = false;
    ListFixture f(rows);
    f.click_row(1);
    EXPECT_EQ(f.list->selected, -1);
    testkit::move_to(f.gui, 100, 30);
    EXPECT_EQ(f.list->hover, 1);
    // Nothing is selected yet, so a rectangle here could only be the highlight of the hovered row.
    EXPECT_TRUE(testkit::of_kind(testkit::paint(f.gui), DrawItem::kRect).empty());  // no hover highlight
    f.list->key(keys::kEnd);
    EXPECT_EQ(f.list->selected, 1);
    // Moves the selection off row 1, so the half alpha checked below comes from the row being
    // disabled.
    f.list->select(0, false);
    EXPECT_EQ(f.list->selected, 0);
    const auto items = testkit::paint(f.gui);
    EXPECT_EQ(testkit::find_text(items, "b")->colour.a, 0.5f);  // drawn at half alpha
}

TEST(List, Keys) {
    std::vector<List::Row> rows;
    for (int i = 0; i < 30; ++i) rows.push_back(row("row " + std::to_string(i)));
    // A selected of -1 starts with no selection, and after is the selection the key leaves. Moves
    // are cut off at the ends: page up from 5 would reach -3 and stops at 0, page down from 25
    // would reach 33 and stops at 29.
    const struct {
        const char* name;
        int selected, key;
        bool handled;
        int after;
    } cases[] = {
        {"home", 5, keys::kHome, true, 0},
        {"end", 5, keys::kEnd, true, 29},
        {"down from nothing", -1, keys::kDown, true, 0},
        {"up from nothing", -1, keys::kUp, true, 0},
        {"down stops at the end", 29, keys::kDown, true, 29},
        {"up", 5, keys::kUp, true, 4},
        // 152 pixels show 7.6 rows: a page is 8.
        {"page down moves 8", 5, keys::kPageDown, true, 13},
        {"page up", 5, keys::kPageUp, true, 0},
        {"page down stops at the end", 25, keys::kPageDown, true, 29},
        {"other keys are not handled", 5, keys::kTab, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f(rows, false, 152);
        // The second argument asks for a notice. Passing false keeps selections empty, so the
        // count below covers the key's own notice.
        if (c.selected >= 0) f.list->select(c.selected, false);
        EXPECT_EQ(f.list->key(c.key), c.handled);
        EXPECT_EQ(f.list->selected, c.after);
        // A key that leaves the selection where it was is handled without a notice, such as Down
        // on row 29.
        EXPECT_EQ(f.selections.size(), c.selected != c.after ? 1u : 0u);
    }
    // With no rows there is nothing to move to, so the list reports the key as not handled.
    ListFixture empty({});
    EXPECT_FALSE(empty.list->key(keys::kDown));
}

TEST(List, TypeAhead) {
    // Row 3 has no first letter, so the search must pass over it without reading one.
    ListFixture f(rows_named({"apple", "Banana", "avocado", "", "berry", "apricot"}));
    const struct {
        int key, selected;
    } presses[] = {
        {'b', 1},  // from nothing: the search starts after the first row
        {'b', 4},  // cycles ...
        {'B', 1},  // ... ignoring case, the selected row last
        {'a', 2},
        {'a', 5},
        {'a', 0},
        {'z', 0},  // nothing matches: the selection stays
    };
    // The presses share one list, and the search starts after the row the last press selected.
    // From row 4, 'B' passes 5 and 0 and wraps round to 1.
    for (const auto& p : presses) {
        SCOPED_TRACE(testing::Message() << char(p.key) << " -> " << p.selected);
        EXPECT_TRUE(f.list->key(p.key));
        EXPECT_EQ(f.list->selected, p.selected);
    }
    ListFixture none(rows_named({"one", "two"}));
    EXPECT_TRUE(none.list->key('q'));  // no match and nothing selected: the first row
    EXPECT_EQ(none.list->selected, 0);
    // Latin-1 first letters are compared as bytes, never as negative chars.
    ListFixture latin(rows_named({"\xe9t\xe9", "ete"}));
    EXPECT_TRUE(latin.list->key('e'));
    EXPECT_EQ(latin.list->selected, 1);
}

TEST(List, Tree) {
    // 0 root, 1 child of 0, 2 child of 1, 3 root
    ListFixture f({row("root"), row("child", 0), row("leaf", 1), row("other")}, true);
    // A tree starts collapsed. The visible vector holds row indices in the order shown, so
    // position 1 is row 3 here.
    EXPECT_EQ(f.list->visible, (std::vector<int>{0, 3}));
    // Unlike visible, has_children and depth are indexed by row, whether or not the row is shown.
    EXPECT_EQ(f.list->has_children, (std::vector<std::uint8_t>{1, 1, 0, 0}));

    // The expander of row 0 lies 15 to 5 pixels left of its label at x = 20.
    f.click_row(0, 10);
    EXPECT_EQ(f.list->visible, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(f.list->selected, -1);
    EXPECT_EQ(f.list->depth[1], 1);
    // The label "root" is 50 wide: clicks beyond 20 + 50 + 5 do nothing.
    f.click_row(0, 76);
    EXPECT_EQ(f.list->selected, -1);
    f.click_row(0, 74);
    EXPECT_EQ(f.list->selected, 0);
    f.click_row(0, 10);  // collapse: the selection survives
    EXPECT_EQ(f.list->visible, (std::vector<int>{0, 3}));
    EXPECT_EQ(f.list->selected, 0);
    // Selecting inside a collapsed branch opens all its ancestors.
    f.list->select(2, true);
    EXPECT_EQ(f.list->visible, (std::vector<int>{0, 1, 2, 3}));
    // The label click and select(2, true) gave notice; opening and closing the branch did not.
    EXPECT_EQ(f.selections, (std::vector<int>{0, 2}));
}

TEST(List, SelectScrollsIntoView) {
    std::vector<List::Row> rows = {row("root")};
    for (int i = 0; i < 40; ++i) rows.push_back(row("item " + std::to_string(i), 0));
    ListFixture f(rows, true);
    ASSERT_TRUE(f.list->viewer->vbar->hidden);  // one row shown
    f.list->select(30, false);  // its branch opens and it comes into view
    // The opened branch makes the content taller, so the scroll bar and offset are read after a
    // new layout.
    f.gui.layout();
    const auto& viewer = *f.list->viewer;
    EXPECT_FALSE(viewer.vbar->hidden);
    // With the root open, row 30 is at position 30 and ends at y = 31 * 20 = 620. Putting that on
    // the bottom of a 200 pixel viewport scrolls by 420.
    EXPECT_EQ(viewer.scroll_y, 31 * 20 - 200);  // its bottom on the viewport's bottom
}

TEST(List, CyclicParentsEndTheWalk) {
    // 0 and 1 name each other; 2 hangs below the cycle; 3 is a root.
    ListFixture f({row("a", 1), row("b", 0), row("c", 1), row("d")}, true);
    // Rows are reached from the roots down. Nothing in the cycle or below it hangs from a root, so
    // row 3 alone is shown.
    EXPECT_EQ(f.list->visible, (std::vector<int>{3}));
    f.list->select(2, true);  // would walk the cycle forever without a bound
    EXPECT_EQ(f.list->selected, 2);
    EXPECT_EQ(f.list->visible, (std::vector<int>{3}));
    // The selected row 2 is not in visible, so the key has no shown position to start from and
    // must still be handled.
    EXPECT_TRUE(f.list->key(keys::kDown));
    // A row that is its own parent is the shortest cycle, and with no root left nothing is shown.
    ListFixture self({row("self", 0)}, true);
    self.list->select(0, true);
    EXPECT_TRUE(self.list->visible.empty());
}

TEST(List, DeepTreesNeedNoDeepStack) {
    std::vector<List::Row> rows;
    // Row 0 gets the parent -1 and is the root; each later row hangs below the one before it.
    // Walking this chain by recursion would take a stack frame for each of 100000 levels.
    for (int i = 0; i < 100000; ++i) rows.push_back(row("n", i - 1));
    ListFixture f(rows, true);
    // Selecting the deepest row opens its 99999 ancestors, so the whole chain becomes visible.
    f.list->select(99999, false);
    EXPECT_EQ(f.list->visible.size(), 100000u);
    EXPECT_EQ(f.list->depth[99999], 99999);
}

TEST(List, CheckBoxRows) {
    int checked = 0;
    auto rows = rows_named({"plain", "option"});
    // The list writes through this pointer, so the int must outlive it. Here checked is declared
    // before the fixture and is destroyed after it.
    rows[1].check = &checked;
    ListFixture f(rows);
    testkit::move_to(f.gui, 100, 30);
    EXPECT_EQ(f.list->hover, -1);  // never hovered
    f.click_row(1);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(f.list->selected, -1);  // never selected
    f.click_row(1);
    EXPECT_EQ(checked, 0);
    // The click tests for zero or not zero: 7 counts as checked and becomes 0, rather than having
    // one bit flipped.
    checked = 7;
    f.click_row(1);
    EXPECT_EQ(checked, 0);

    checked = 1;
    const auto items = testkit::paint(f.gui);
    const auto marks = testkit::of_kind(items, DrawItem::kImage);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].image, f.gui.image("CheckMark"));
    // An item's rectangle is in fractions of the window. Times 800, the label starts at x = 24, to
    // the right of the mark.
    EXPECT_FLOAT_EQ(testkit::find_text(items, "option")->rect[0] * 800, 2 + 18 + 4);
}

TEST(List, Columns) {
    auto rows = std::vector<List::Row>{row("x"), row("y")};
    rows[0].cells = {"one", "two", "three"};
    rows[1].cells = {"four", "five"};
    ListFixture f(rows);
    // Widths are fractions of the list's 400 pixels, and -1 takes what is left: A covers 0 to 200,
    // B 200 to 300 and C 300 to 400.
    f.list->columns = {{"A", 0.5f}, {"B", 0.25f}, {"C", -1}};
    const auto items = testkit::paint(f.gui);
    // The second row has two cells for three columns. Its missing cell paints nothing and is no
    // error.
    EXPECT_EQ(testkit::texts(items), (std::vector<std::string>{"A", "B", "C", "one", "two", "three", "four", "five"}));
    // The header line takes a row's pitch; the last column takes the rest.
    EXPECT_EQ(testkit::find_text(items, "three")->clip, (std::array<float, 4>{300 / 800.0f, 20 / 600.0f, 400 / 800.0f, 40 / 600.0f}));
    EXPECT_FLOAT_EQ(testkit::find_text(items, "two")->rect[0] * 800, 200 + 3);
    // The header covers y = 0 to 20 and the first row 20 to 40, so the second starts at 40 with
    // its text 2 pixels down.
    EXPECT_FLOAT_EQ(testkit::find_text(items, "four")->rect[1] * 600, 40 + 2);
    EXPECT_EQ(testkit::find_text(items, "B")->colour, (game::ui::Rgba{0.75f, 0.8f, 0.85f, 1}));
}

TEST(List, TitleAndHighlights) {
    ListFixture f(rows_named({"a", "b"}));
    // The title takes one line of 20 pixels, which moves row 0 to y = 20 to 40 and row 1 to 40 to
    // 60.
    f.list->title = "Title";
    f.list->select(1, false);
    testkit::move_to(f.gui, 100, 30);  // over row 0, below the title line
    EXPECT_EQ(f.list->hover, 0);
    const auto items = testkit::paint(f.gui);
    EXPECT_FLOAT_EQ(testkit::find_text(items, "Title")->rect[0] * 800, 200);
    const auto rects = testkit::of_kind(items, DrawItem::kRect);
    // Rectangles come in row order: the hovered row 0 at half alpha, then the selected row 1 at
    // full alpha.
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].colour, (game::ui::Rgba{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(rects[1].colour, (game::ui::Rgba{0, 0, 0.5f, 1}));
    EXPECT_FLOAT_EQ(rects[1].rect[1] * 600, 40);
    f.gui.mouse_move(0.9f, 0.9f);  // leaving the rows ends the hover
    EXPECT_EQ(f.list->hover, -1);
}

TEST(List, WideRowsScrollSideways) {
    std::string wide(40, 'w');  // 500 pixels
    ListFixture f({row("short"), row(wide)});
    EXPECT_FALSE(f.list->viewer->hbar->hidden);
    // The widest row sets the content width: 40 bytes of 12.5 pixels are 500, more than the list's
    // 400, so the horizontal bar appears.
    EXPECT_EQ(f.list->viewer->content_width, 500 + 6);  // plus vx(6)
}

TEST(List, LayoutMeasuresEachRowOnce) {
    std::vector<List::Row> rows;
    for (int i = 0; i < 50; ++i) rows.push_back(row("row"));
    ListFixture f(rows);
    int measures = 0;
    // Keeps the host's own function for the counting one to call. The swap comes after the
    // fixture's layout, so the count covers the next layout alone.
    auto measure = f.host.char_offsets;
    f.host.char_offsets = [&](const std::string& t, float s) {
        ++measures;
        return measure(t, s);
    };
    f.gui.layout();
    // The 50 rows need 1000 pixels where 200 are shown, so this layout has to scroll, yet that may
    // not cost a second measuring.
    EXPECT_EQ(measures, 50);
}

TEST(List, SetRowsStartsOver) {
    ListFixture f({row("a"), row("b", 0)}, true);
    // Opens row 0 as well, so set_rows has a selection, an open branch and, with the next line, a
    // scroll position to reset.
    f.list->select(1, false);
    f.list->viewer->vbar->pos = 0.5f;
    f.list->set_rows({row("c"), row("d", 0)});
    EXPECT_EQ(f.list->selected, -1);
    EXPECT_EQ(f.list->expanded, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(f.list->viewer->vbar->pos, 0);
    // The selection is dropped without a notice. The select above asked for none either, so a
    // record here would come from set_rows.
    EXPECT_TRUE(f.selections.empty());
}

TEST(List, RowsChangedBehindItsBack) {
    ListFixture f(rows_named({"a"}));
    // Writing to rows directly skips set_rows, so what the list keeps per row still covers one
    // row. Selecting, painting and keys must notice the new size first.
    f.list->rows.push_back(row("b"));
    f.list->rows.push_back(row("c"));
    f.list->select(2, false);
    EXPECT_EQ(f.list->selected, 2);
    testkit::paint(f.gui);
    // The selected index 2 now lies past the end, and neither the key nor the paint may use it to
    // read a row.
    f.list->rows.clear();
    EXPECT_FALSE(f.list->key(keys::kDown));
    testkit::paint(f.gui);
}

// A combo box of 200 pixels at (100, top).
struct ComboFixture {
    testkit::ImageWorld images = testkit::toolkit_images();
    testkit::UiHost host;
    Gui gui{host};
    int bound = 1;
    game::ui::Combo* combo;
    std::vector<int> changes;

    explicit ComboFixture(float top = 100) {
        host.data = images.get();
        // The combo gets the address of bound: it reads the current item there and writes picks
        // back to it.
        combo = gui.root->add<game::ui::Combo>(std::vector<std::string>{"zero", "one", "two"}, &bound);
        combo->offset = {100, top, -1, -1};
        combo->width = 200;
        combo->on_change = [this](int i) { changes.push_back(i); };
        gui.layout();
    }
    // Clicks 10 pixels below the combo's top. The list is the first child of the drop-down; the
    // result is null if none opened.
    List* open_list() {
        testkit::click(gui, 150, combo->rect[1] + 10);
        return gui.dropdown ? dynamic_cast<List*>(gui.dropdown->children[0].get()) : nullptr;
    }
};

TEST(Combo, ShowsTheCurrentItem) {
    ComboFixture f;
    EXPECT_EQ(f.combo->rect, (std::array<float, 4>{100, 100, 300, 125}));  // vy(25) high
    auto items = testkit::paint(f.gui);
    EXPECT_EQ(testkit::texts(items), (std::vector<std::string>{"one"}));
    EXPECT_EQ(testkit::of_kind(items, DrawItem::kImage)[0].image, f.gui.image("ArrowDown"));
    // Changes the variable without telling the combo, so painting has to read it anew.
    f.bound = 2;
    EXPECT_EQ(testkit::texts(testkit::paint(f.gui)), (std::vector<std::string>{"two"}));
    // With three items, 9 names none of them, so no text is drawn and items is not read out of
    // range.
    f.bound = 9;
    EXPECT_TRUE(testkit::texts(testkit::paint(f.gui)).empty());
}

TEST(Combo, Set) {
    ComboFixture f;
    // Indices are clamped to the items: 7 becomes 2, and -3 below becomes 0. The second argument
    // decides whether on_change is called; bound is written either way.
    f.combo->set(7, true);
    EXPECT_EQ(f.bound, 2);
    f.combo->set(-3, false);
    EXPECT_EQ(f.bound, 0);
    EXPECT_EQ(f.changes, (std::vector<int>{2}));
    f.combo->items.clear();
    f.combo->set(1, true);
    // Without items there is no index to clamp to, so both the combo and bound get -1.
    EXPECT_EQ(f.combo->current, -1);
    EXPECT_EQ(f.bound, -1);
}

TEST(Combo, OpensBelowOrAbove) {
    ComboFixture below(100);
    List* list = below.open_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(below.gui.dropdown->rect, (std::array<float, 4>{100, 125, 300, 255}));  // vy(130) high
    // Opening selects the current item in the list, but changes must stay empty because nothing
    // was picked.
    EXPECT_EQ(list->selected, 1);
    EXPECT_EQ(below.gui.focus, list);
    EXPECT_TRUE(below.changes.empty());

    ComboFixture above(500);  // 525 + 130 would pass 600
    ASSERT_NE(above.open_list(), nullptr);
    // The list ends at the combo's top instead: 500 - 130 = 370.
    EXPECT_EQ(above.gui.dropdown->rect, (std::array<float, 4>{100, 370, 300, 500}));
}

// An open drop-down hides the page's texts below it.
TEST(Combo, TheOpenListIsOpaque) {
    ComboFixture f;
    ASSERT_NE(f.open_list(), nullptr);
    const auto items = testkit::paint(f.gui);
    const auto [l, t, r, b] = f.gui.dropdown->rect;
    // Samples the middle of the list at y = 128, 148 and so on to 248, staying 3 pixels off its
    // edges.
    for (float y = t + 3; y < b - 3; y += 20) EXPECT_TRUE(testkit::opaque_at(f.gui, items, (l + r) / 2, y)) << y;
}

TEST(Combo, KeysPickAndClose) {
    const struct {
        int key;
        int picked;
    } cases[] = {{keys::kDown, 2}, {keys::kUp, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ComboFixture f;
        ASSERT_NE(f.open_list(), nullptr);
        // The open list has the focus, so the Gui passes the key to it. From item 1 one arrow
        // press moves the selection, and that change both picks and closes.
        EXPECT_TRUE(f.gui.key(c.key));
        EXPECT_EQ(f.bound, c.picked);
        EXPECT_EQ(f.changes, (std::vector<int>{c.picked}));
        EXPECT_EQ(f.gui.dropdown, nullptr);
    }
}

TEST(Combo, ClickingTheCurrentItemKeepsTheListOpen) {
    ComboFixture f;
    ASSERT_NE(f.open_list(), nullptr);
    // Clicking the row that is already selected changes nothing, so no notice reaches the combo
    // and the list stays open.
    testkit::click(f.gui, 150, 125 + 2 + 30);  // the second row: the current one
    EXPECT_NE(f.gui.dropdown, nullptr);
    testkit::click(f.gui, 150, 125 + 2 + 50);  // the third picks it
    EXPECT_EQ(f.gui.dropdown, nullptr);
    EXPECT_EQ(f.bound, 2);
    EXPECT_EQ(f.changes, (std::vector<int>{2}));
}

TEST(Combo, EscapeAndOutsidePressesClose) {
    ComboFixture f;
    ASSERT_NE(f.open_list(), nullptr);
    EXPECT_TRUE(f.gui.key(keys::kEscape));
    EXPECT_EQ(f.gui.dropdown, nullptr);
    ASSERT_NE(f.open_list(), nullptr);
    // This point is outside both the combo and its list, and closing that way leaves bound alone.
    testkit::click(f.gui, 700, 500);
    EXPECT_EQ(f.gui.dropdown, nullptr);
    EXPECT_EQ(f.bound, 1);
}

TEST(Combo, DialogClosesTheList) {
    ComboFixture f;
    ASSERT_NE(f.open_list(), nullptr);
    f.gui.open_dialog("Question", 200, 100);
    EXPECT_EQ(f.gui.dropdown, nullptr);
    // The focus was on the list that went away with the drop-down, so it must not keep pointing
    // there.
    EXPECT_EQ(f.gui.focus, nullptr);
}

TEST(Combo, ListOutlivingItsComboPicksSafely) {
    ComboFixture f;
    List* list = f.open_list();
    ASSERT_NE(list, nullptr);
    // The combo is only marked here and goes with the next paint, while its open list stays.
    f.combo->destroy();
    testkit::paint(f.gui);  // the combo is deleted now
    EXPECT_TRUE(f.gui.key(keys::kDown));
    EXPECT_EQ(f.gui.dropdown, nullptr);
    // Down would have picked item 2. With the combo gone the list still closes, but bound keeps
    // its value.
    EXPECT_EQ(f.bound, 1);
}

}  // namespace

// Rows keep a gap between their texts at every window size: the least pitch
// grows with the window as the text does.
TEST(List, RowsKeepTheirGapAtEveryWindowSize) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{800, 600}, Case{1024, 768}, Case{1280, 1024}, Case{640, 480}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        testkit::UiHost host(c.width, c.height);
        Gui gui{host};
        List* list = gui.root->add<List>();
        // Text size and pitch both scale through vy, and so does the gap between them, vy(20) -
        // vy(16).
        EXPECT_FLOAT_EQ(list->text_size, gui.vy(16));
        EXPECT_FLOAT_EQ(list->pitch(), gui.vy(20));
        EXPECT_GE(list->pitch() - list->text_size, 4.0f * float(c.height / 600));
    }
}
