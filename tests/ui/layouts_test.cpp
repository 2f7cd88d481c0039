/*
 * Checks the two ways a ControlLayout tree becomes something visible. flow() turns it straight
 * into draw items, in fractions of the window, and returns the height used; control_creator()
 * builds widgets from it under a parent in a Gui. The small builders below make the trees, and the
 * fixture supplies the pictures and the AppManager whose text measure flow() uses. A last test
 * covers describe(), which makes a labelled row.
 */
#include "ui/layouts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "testkit/asset_builders.h"
#include "testkit/memory_world.h"
#include "testkit/menu_kit.h"
#include "testkit/ui_kit.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/text_blocks.h"

namespace {

using game::ControlLayout;
using game::ui::DrawItem;

// Sizes are in units of a 600-high screen: size 30 is 30 / 600 = 0.05 of the window.
ControlLayout text(const std::string& t, std::uint32_t size = 16, std::uint32_t alignment = 2) {
    ControlLayout l;
    l.kind = ControlLayout::kText;
    l.text = t;
    l.text_size = size;
    l.alignment = alignment;
    return l;
}

ControlLayout image(const qb::ObjectRef& ref) {
    ControlLayout l;
    l.kind = ControlLayout::kImage;
    l.image = ref;
    return l;
}

// Arrangement 0 stacks the children, 1 sets them in a row, and 2 and 3 are the grouped forms that
// control_creator() splits into rows.
ControlLayout panel(std::uint32_t arrangement, std::vector<ControlLayout> children) {
    ControlLayout l;
    l.arrangement = arrangement;
    l.children = std::move(children);
    return l;
}

// Pictures of known sizes, one of another class, and one whose header is
// broken.
class Layouts : public ::testing::Test {
protected:
    Layouts()
        : pictures([] {
              testkit::ObjectsBuilder b;
              testkit::add_image(b, "Wide", testkit::ImageHeader{}.width(1600).height(600), {});
              testkit::add_image(b, "Small", testkit::ImageHeader{}.width(80).height(60), {});
              testkit::add_image(b, "Other", testkit::ImageHeader{}.width(80).height(60), {}, "Image\\Other");
              b.add("Broken", "Image\\Standard").contents(testkit::Bytes{2, 3, 0, 0, 0});
              return testkit::MemoryWorld({{"Pictures", b.bytes()}});
          }()),
          apps(*m) {}

    // Rows follow the order of the builder calls above: 0 is Wide, 1 Small, 2 Other and 3 Broken.
    qb::ObjectRef picture(std::uint32_t i) const { return pictures.ref("Pictures", i); }

    // Members are built in the order they are declared, and apps is given *m, so m has to stay
    // ahead of it.
    testkit::MenuWorld m;
    testkit::MemoryWorld pictures;
    game::ui::AppManager apps;
    std::vector<DrawItem> items;
};

TEST_F(Layouts, ATwoWordLineWithoutAMeasure) {
    const float h = game::ui::flow(apps, text("two words", 30), 0.1f, 0.2f, 0.5f, 1.0f, items);
    // A line is 1.15 times its text size high: 0.05 * 1.15 = 0.0575.
    EXPECT_FLOAT_EQ(h, 0.0575f);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, DrawItem::kText);
    EXPECT_EQ(items[0].text, "two words");
    EXPECT_FLOAT_EQ(items[0].rect[0], 0.1f);
    // A text item's y is the middle of its line, so half of 0.0575 is added to the top.
    EXPECT_FLOAT_EQ(items[0].rect[1], 0.2f + 0.02875f);
    EXPECT_FLOAT_EQ(items[0].size, 0.05f);
    EXPECT_FALSE(items[0].centred);
    EXPECT_FALSE(items[0].cell);
    EXPECT_EQ(items[0].colour, game::ui::kWhite);
}

TEST_F(Layouts, LinesBreaksAndWrapping) {
    // A final break counts a line that draws nothing.
    EXPECT_FLOAT_EQ(game::ui::flow(apps, text("one\r\n", 30), 0, 0, 1, 1, items), 2 * 0.0575f);
    // The height counts two lines, so "\r\n" is one break and not two.
    EXPECT_EQ(items.size(), 1u);
    items.clear();
    // With a measure of 0.1 per byte, 0.5 wide: "aa bb" fits, "aa bb cc" does not.
    apps.text_width = [](const std::string& t, float) { return 0.1f * float(t.size()); };
    // "aa bb" measures exactly 0.5 and still fits, while "aa bb cc" would be 0.8. A lone "\r" also
    // breaks the line, and a single word of 1.4 stays whole because there is no space to break at.
    const float h = game::ui::flow(apps, text("aa bb cc\rlongerthanwide"), 0, 0, 0.5f, 1, items);
    EXPECT_EQ(testkit::texts(items), (std::vector<std::string>{"aa bb", "cc", "longerthanwide"}));
    EXPECT_FLOAT_EQ(h, 3 * 16.0f / 600 * 1.15f);
    items.clear();
    // Lines below the bottom are measured, not drawn.
    EXPECT_FLOAT_EQ(game::ui::flow(apps, text("a\nb\nc", 30), 0, 0, 1, 0.12f, items), 3 * 0.0575f);
    // Line c begins at 0.115, above the limit of 0.12, but ends at 0.1725, so it is left out of
    // the items and still counted in the height.
    EXPECT_EQ(testkit::texts(items), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Layouts, ImagesShrinkToTheWidth) {
    // At 1600 by 600 on an 800 by 600 screen the picture would be 2 wide and 1 high; halving it to
    // fit the width halves the height as well.
    EXPECT_FLOAT_EQ(game::ui::flow(apps, image(picture(0)), 0, 0, 1, 1, items), 0.5f);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, DrawItem::kImage);
    EXPECT_EQ(items[0].rect, (std::array<float, 4>{0, 0, 1, 0.5f}));
    EXPECT_EQ(items[0].image, picture(0));
    items.clear();
    // From 0.6 the picture would reach 1.1, so it is not drawn, but its height is returned all the
    // same.
    EXPECT_FLOAT_EQ(game::ui::flow(apps, image(picture(0)), 0, 0.6f, 1, 1, items), 0.5f);
    EXPECT_TRUE(items.empty()) << "below the bottom";
}

TEST_F(Layouts, PanelsPlaceTheirChildren) {
    // In a row a text after an image starts right of the image; a text
    // after a text lies over it.
    game::ui::flow(apps, panel(1, {image(picture(1)), text("a"), text("b")}), 0.1f, 0, 1, 1, items);
    ASSERT_EQ(items.size(), 3u);
    // The small picture is 80 / 800 = 0.1 wide, so text starts at 0.1 + 0.1. The first text does
    // not move the second one along.
    EXPECT_FLOAT_EQ(items[1].rect[0], 0.2f);
    EXPECT_FLOAT_EQ(items[2].rect[0], 0.2f);
    items.clear();
    const float h = game::ui::flow(apps, panel(0, {image(picture(1)), text("a")}), 0, 0, 1, 1, items);
    // Stacked heights add up: 60 / 600 for the picture plus one line of size 16.
    EXPECT_FLOAT_EQ(h, 0.1f + 16.0f / 600 * 1.15f);
    EXPECT_FLOAT_EQ(items[1].rect[1], 0.1f + 16.0f / 600 * 1.15f / 2);
}

// The broken picture takes no room, leaving the row as high as its text. Drawing happens every
// frame, so the error must be printed on the first one and not repeated on the other two.
TEST_F(Layouts, ABrokenPictureIsOneLineAndTheMenusGoOn) {
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(game::ui::flow(apps, panel(1, {image(picture(3)), text("after")}), 0, 0, 1, 1, items),
                  16.0f / 600 * 1.15f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix of
    // the message.
    EXPECT_EQ(err.rfind("error: menus: image Broken: ", 0), 0u) << err;
}

TEST_F(Layouts, GroupedPanelsMakeARowPerRun) {
    testkit::UiHost host;
    host.data = &*pictures;
    game::ui::Gui gui(host);
    ControlLayout grouped = panel(2, {text("a"), text("b"), image(picture(1)), image(picture(1)), text("c")});
    game::ui::Ctl* box = game::ui::control_creator(gui, gui.root.get(), grouped, false);
    // Neighbours of the same kind share a row: a and b, then the two pictures, then c. The last
    // text does not rejoin the first row, since a run ends where the kind changes.
    ASSERT_EQ(box->children.size(), 3u);
    EXPECT_EQ(box->children[0]->children.size(), 2u);
    EXPECT_EQ(box->children[1]->children.size(), 2u);
    EXPECT_EQ(box->children[2]->children.size(), 1u);
    EXPECT_EQ(box->children[0]->flags, game::ui::Ctl::kCentreX);
    // Another image class starts a run of its own; a broken one makes no widget.
    grouped = panel(3, {image(picture(1)), image(picture(2)), image(picture(3))});
    box = game::ui::control_creator(gui, gui.root.get(), grouped, false);
    ASSERT_EQ(box->children.size(), 3u);
    // The broken picture's row is still made, but stays empty.
    EXPECT_EQ(box->children[2]->children.size(), 0u);
    auto* canvas = dynamic_cast<game::ui::Canvas*>(box->children[0]->children[0].get());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->width, gui.vx(80));
    EXPECT_EQ(canvas->height, gui.vy(60));
    // Paged: a viewer whose content holds the box.
    game::ui::Ctl* viewer = game::ui::control_creator(gui, gui.root.get(), panel(0, {text("x", 16, 0)}), true);
    ASSERT_NE(dynamic_cast<game::ui::PageViewer*>(viewer), nullptr);
    gui.layout();
    const auto drawn = testkit::paint(gui);
    EXPECT_NE(testkit::find_text(drawn, "x"), nullptr);
}

// The scaled size is cut to a whole number before vx() is applied: 80 * 1.99 = 159.2 gives 159.
// C++ leaves converting NaN or an out-of-range float to an int undefined, so both must come out as
// the fixed value INT32_MIN.
TEST_F(Layouts, AnImageScaleFromDataIsConvertedSafely) {
    testkit::UiHost host;
    host.data = &*pictures;
    game::ui::Gui gui(host);
    const struct {
        float scale;
        float width;
    } cases[] = {{0.5f, gui.vx(40)}, {1.99f, gui.vx(159)}, {std::numeric_limits<float>::quiet_NaN(), gui.vx(float(INT32_MIN))},
                 {1e30f, gui.vx(float(INT32_MIN))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        ControlLayout scaled = image(picture(1));
        scaled.image_scale = c.scale;
        game::ui::Ctl* box = game::ui::control_creator(gui, gui.root.get(), panel(0, {scaled}), false);
        ASSERT_EQ(box->children.size(), 1u);
        EXPECT_EQ(box->children[0]->width, c.width);
    }
}

// A colon is added only where it is missing, and an empty label stays empty.
TEST_F(Layouts, DescribedRowsEndTheirLabelWithAColon) {
    testkit::UiHost host;
    game::ui::Gui gui(host);
    for (const auto& [label, shown] : std::vector<std::pair<std::string, std::string>>{
             {"Name", "Name:"}, {"Ratio:", "Ratio:"}, {"", ""}}) {
        game::ui::Ctl* cell = game::ui::describe(gui, gui.root.get(), label, 0.4f);
        // describe() returns the cell for the value; the row is its parent and has the label as
        // first child. The label ends at 0.4 of the row, where the cell begins.
        game::ui::Ctl* row = cell->parent;
        EXPECT_EQ(row->height, gui.vy(30));
        auto* name = dynamic_cast<game::ui::Text*>(row->children[0].get());
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text, shown);
        EXPECT_EQ(name->anchor[2], 0.4f);
        EXPECT_EQ(cell->anchor[0], 0.4f);
        EXPECT_EQ(cell->offset[2], 2);
    }
}

}  // namespace
