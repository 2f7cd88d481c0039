// The menus' draw items painted by the overlay: scissor boxes, the item
// kinds, and a page of the menu toolkit's widgets against a golden.
#include "render/menu_items.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "render/gl.h"
#include "render/overlay.h"
#include "testkit/gl_context.h"
#include "testkit/overlay_fonts.h"
#include "testkit/screenshot.h"
#include "testkit/ui_kit.h"
#include "ui/buttons.h"
#include "ui/edit.h"
#include "ui/gui.h"
#include "ui/list.h"

namespace {

using render::MenuItem;
using render::ScissorBox;
using render::Viewport;
using testkit::Picture;

// A NaN compares false with every number, itself included, so a check for right being greater than
// left fails when either edge is one. The last scissor case expects no box for that reason.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Clip edges are fractions of the viewport. Left and top go down to a whole pixel, right and
// bottom go up, and the box's y is then counted from the bottom, as OpenGL does. On 100 by 100
// pixels the clip 0.251 to 0.749 across and 0.101 to 0.299 down covers columns 25.1 to 74.9,
// widened to 25 to 75, and rows 10.1 to 29.9, widened to 10 to 30. The box therefore starts at y
// 100 - 30 = 70.
TEST(MenuScissor, RoundsOutwardsAndTurnsRowsUp) {
    const struct {
        const char* name;
        std::array<float, 4> clip;
        Viewport viewport;
        // No value means the item is not clipped at all, whereas a box of height 0 hides it
        // completely. The huge clip is held to 2^24 on either side of zero, so its width of 2^25
        // still fits in 32 bits.
        std::optional<ScissorBox> expected;
    } cases[] = {
        {"no clip", {0, 0, 0, 0}, {0, 0, 1000, 500}, std::nullopt},
        {"right equal to left: off", {0.25f, 0.1f, 0.25f, 0.9f}, {0, 0, 1000, 500}, std::nullopt},
        {"right before left: off", {0.75f, 0.1f, 0.25f, 0.9f}, {0, 0, 1000, 500}, std::nullopt},
        {"0.25 to 0.75 of 1000 pixels: 500 from pixel 250", {0.25f, 0, 0.75f, 1}, {0, 0, 1000, 500},
         ScissorBox{250, 0, 500, 500}},
        {"rows counted from the bottom", {0, 0.1f, 1, 0.3f}, {0, 0, 100, 100}, ScissorBox{0, 70, 100, 20}},
        {"partly covered pixels are kept", {0.251f, 0.101f, 0.749f, 0.299f}, {0, 0, 100, 100},
         ScissorBox{25, 70, 50, 20}},
        {"the viewport's corner is added", {0.5f, 0.5f, 1, 1}, {10, 20, 100, 100}, ScissorBox{60, 20, 50, 50}},
        {"a thousandth of a pixel still clips to one pixel", {0.5f, 0.5f, 0.50001f, 0.50001f}, {0, 0, 100, 100},
         ScissorBox{50, 49, 1, 1}},
        {"bottom above top gives no height", {0, 0.6f, 1, 0.4f}, {0, 0, 100, 100}, ScissorBox{0, 60, 100, 0}},
        {"a huge clip stays in range", {-1e30f, -1e30f, 1e30f, 1e30f}, {0, 0, 100, 100},
         ScissorBox{-(1 << 24), -(1 << 24), 1 << 25, 1 << 25}},
        {"NaN: off", {kNaN, 0, 1, 1}, {0, 0, 100, 100}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ScissorBox> box = render::scissor_box(c.clip, c.viewport);
        // A mismatch ends the test here, so c.expected is read below only when both sides hold a
        // box.
        ASSERT_EQ(box.has_value(), c.expected.has_value());
        if (box) {
            EXPECT_EQ(box->x, c.expected->x);
            EXPECT_EQ(box->y, c.expected->y);
            EXPECT_EQ(box->width, c.expected->width);
            EXPECT_EQ(box->height, c.expected->height);
        }
    }
}

// What the front end hands over of each of the menus' draw items.
MenuItem menu_item(const game::ui::DrawItem& d) {
    MenuItem m;
    m.kind = d.kind;
    m.rect = d.rect;
    m.colour = {d.colour.r, d.colour.g, d.colour.b, d.colour.a};
    m.text = d.text;
    m.size = d.size;
    m.centred = d.centred;
    m.cell = d.cell;
    m.image = d.image;
    m.texture = d.texture;
    m.points = d.points;
    // The four colours are laid end to end, so the green of colour 2 lands at index 4 * 2 + 1 = 9.
    for (std::size_t i = 0; i < 4; ++i) {
        const game::ui::Rgba& c = d.colours[i];
        std::copy_n(std::array<float, 4>{c.r, c.g, c.b, c.a}.begin(), 4, m.colours.begin() + std::ptrdiff_t(4 * i));
    }
    m.clip = d.clip;
    return m;
}

// Members are built before the constructor's body, so the overlay exists before gl() is called and
// is given its fonts only by load() afterwards. The overlay is declared last and is destroyed
// first, while the fonts are still there.
struct Painted {
    testkit::FontWorld fonts;
    render::OverlayRenderer overlay;
    Painted() {
        testkit::gl();
        overlay.load(*fonts);
    }
};

// In bytes this is 158, 140, 115 (0.62 * 255 = 158.1, and so on), the background the paint tests
// look for where nothing was drawn.
constexpr float kSand[4] = {0.62f, 0.55f, 0.45f, 1.0f};

// glClear obeys the scissor test, so a paint that left it on would also spoil the next clear.
void clear() {
    glClearColor(kSand[0], kSand[1], kSand[2], kSand[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Row 0 is the top row and a pixel takes four bytes. The pointer leads into the picture, so x and
// y must lie inside it and the picture must outlive the pointer.
const std::uint8_t* at(const Picture& p, int x, int y) { return &p.rgba[std::size_t((y * p.width + x) * 4)]; }
// Copies the three colour bytes and drops alpha, so it can also be used on a temporary picture.
std::vector<std::uint8_t> rgb(const Picture& p, int x, int y) { return {at(p, x, y), at(p, x, y) + 3}; }

TEST(MenuPaint, ClipsEachItemToItsScissorBox) {
    Painted m;
    testkit::Framebuffer fb(100, 100);
    clear();
    MenuItem clipped;
    clipped.rect = {0, 0, 1, 1};
    clipped.colour = {1, 0, 0, 1};
    clipped.clip = {0.251f, 0.5f, 0.5f, 1};  // pixel column 25 is partly inside: kept
    MenuItem free;
    free.rect = {0.8f, 0, 0.9f, 0.1f};
    free.colour = {0, 0, 1, 1};
    // The clipped item comes first. If its scissor box stayed on, the second item, at columns 80
    // to 89 and rows 0 to 9, would lie outside it and vanish.
    const MenuItem items[] = {clipped, free};
    render::paint_menu(m.overlay, items, {0, 0, 100, 100}, {});
    const Picture p = testkit::from_gl_rows(100, 100, fb.read_rgba());
    const std::vector<std::uint8_t> red{255, 0, 0}, sand{158, 140, 115}, blue{0, 0, 255};
    // The clip spans columns 25 to 49 and rows 50 to 99. The checks take pixels just inside and
    // just outside its edges.
    EXPECT_EQ(rgb(p, 25, 75), red);
    EXPECT_EQ(rgb(p, 49, 99), red);
    EXPECT_EQ(rgb(p, 24, 75), sand);
    EXPECT_EQ(rgb(p, 50, 75), sand);
    EXPECT_EQ(rgb(p, 30, 49), sand);
    EXPECT_EQ(rgb(p, 85, 5), blue);  // no clip: the scissor test is off again
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(MenuPaint, ViewsComeFromTheFrontEnd) {
    Painted m;
    // A 1 x 2 view texture: green at the bottom row, as a render target
    // stores it (first row first, v 0 at the bottom).
    const std::uint8_t pixels[] = {0, 255, 0, 255, 255, 0, 255, 255};
    const unsigned view = glu::texture_rgba(1, 2, pixels);
    // These calls act on the bound texture, so they rely on texture_rgba leaving the new one
    // bound. Nearest filtering keeps the two texels from mixing, so rows near the top and bottom
    // show pure colours.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    MenuItem known;
    known.kind = MenuItem::kImage;
    known.rect = {0, 0, 0.5f, 1};
    known.texture = 7;
    MenuItem gone = known;
    gone.rect = {0.5f, 0, 1, 1};
    gone.texture = 8;
    const MenuItem items[] = {known, gone};
    // Texture name 0 is the answer for an id that has no view, and the item with id 8 must then
    // leave the background untouched.
    const auto views = [&](std::int32_t id) { return id == 7 ? view : 0u; };
    testkit::Framebuffer fb(20, 20);
    clear();
    render::paint_menu(m.overlay, items, {0, 0, 20, 20}, views);
    const Picture p = testkit::from_gl_rows(20, 20, fb.read_rgba());
    EXPECT_EQ(rgb(p, 5, 18), (std::vector<std::uint8_t>{0, 255, 0}));    // bottom
    EXPECT_EQ(rgb(p, 5, 1), (std::vector<std::uint8_t>{255, 0, 255}));   // top
    EXPECT_EQ(rgb(p, 15, 10), (std::vector<std::uint8_t>{158, 140, 115}));  // a view that no longer exists
    // Without the front end's lookup no view is drawn.
    clear();
    render::paint_menu(m.overlay, items, {0, 0, 20, 20}, {});
    EXPECT_EQ(rgb(testkit::from_gl_rows(20, 20, fb.read_rgba()), 5, 10), (std::vector<std::uint8_t>{158, 140, 115}));
    glDeleteTextures(1, &view);
}

// Both items have y 0.2 and size 0.2 on a picture 100 rows high. The cell's text starts at 0.2,
// row 20, while the other is centred on that line and starts at 0.2 - 0.2 / 2 = 0.1, row 10.
TEST(MenuPaint, TextItemsAreCellsOrCentredOnTheirTop) {
    Painted m;
    testkit::Framebuffer fb(200, 100);
    MenuItem cell;
    cell.kind = MenuItem::kText;
    cell.text = "MMM";
    cell.rect = {0.1f, 0.2f, 0, 0};
    cell.size = 0.2f;
    cell.colour = {1, 1, 1, 1};
    cell.cell = true;
    MenuItem centred = cell;
    centred.cell = false;
    for (const auto& [item, top] : {std::pair{cell, 0.2f}, {centred, 0.1f}}) {
        clear();
        const MenuItem items[] = {item};
        render::paint_menu(m.overlay, items, {0, 0, 200, 100}, {});
        const Picture p = testkit::from_gl_rows(200, 100, fb.read_rgba());
        // 'M' fills its top row: the first lit row is the text's top.
        int first = -1;
        // The text starts at column 0.1 * 200 = 20. The threshold 200 lies between the
        // background's red of 158 and the white of the letters.
        for (int y = 0; y < 100 && first < 0; ++y)
            if (at(p, 21, y)[0] > 200) first = y;  // the first column of the first 'M'
        // If no lit row was found, first is still -1, which is far enough from 10 and 20 to fail.
        EXPECT_NEAR(first, top * 100, 1.5) << (item.cell ? "cell" : "centred");
    }
}

// A page of the menu toolkit: push buttons, a check box, a list with a
// selected row and an edit field with the focus, painted into draw items
// and drawn by the overlay, text measured by the overlay itself.
TEST(MenuPaint, AWidgetPageMatchesTheGolden) {
    Painted m;
    constexpr int kW = 640, kH = 480;
    const testkit::ImageWorld images = testkit::toolkit_images();
    testkit::UiHost host(kW, kH);
    host.system_time = [] { return 0u; };  // the caret shows at time 0
    host.data = images.get();
    // Layout and drawing share one source of text widths, so the caret and the glyphs agree.
    host.char_offsets = [&](const std::string& text, float size) {
        return m.overlay.char_offsets(text, size, host.window_width, host.window_height);
    };
    game::ui::Gui gui(host);
    using game::ui::Button;
    const auto place = [](game::ui::Ctl* c, float x, float y, float w, float h) {
        c->offset = {x, y, -1, -1};
        c->width = w;
        c->height = h;
    };
    place(gui.root->add<Button>("Start match", Button::Push), 40, 40, 200, 40);
    place(gui.root->add<Button>("Options", Button::Push), 40, 90, 200, 40);
    auto* check = gui.root->add<Button>("Record session", Button::Check);
    check->on = true;
    place(check, 40, 150, 200, 24);
    auto* list = gui.root->add<game::ui::List>();
    place(list, 280, 40, 320, 160);
    std::vector<game::ui::List::Row> rows;
    for (const char* name : {"Sample Duel", "Red Team vs Blue Team", "Arena: SampleArena", "Robots 2 (1 a side)"}) {
        game::ui::List::Row row;
        row.cells = {name};
        rows.push_back(row);
    }
    // The rows go in before the selection, because row 1 has to exist when it is selected.
    list->set_rows(rows);
    list->select(1, false);
    auto* edit = gui.root->add<game::ui::Edit>("Player One", 24, false);
    place(edit, 280, 230, 320, 30);
    // Layout runs after the last place() call and before painting, so the draw items carry the
    // final positions. The focus is set before painting so that the edit field is drawn with it.
    gui.layout();
    gui.set_focus(edit);
    std::vector<game::ui::DrawItem> draw_items = testkit::paint(gui);

    std::vector<MenuItem> items;
    // The order of the draw items is kept, since later items are painted over earlier ones.
    for (const auto& d : draw_items) items.push_back(menu_item(d));
    testkit::Framebuffer fb(kW, kH);
    clear();
    render::paint_menu(m.overlay, items, {0, 0, kW, kH}, {});
    const Picture picture = testkit::from_gl_rows(kW, kH, fb.read_rgba());
    const auto result = testkit::check_golden(std::filesystem::path(TARNEK_RENDER_GOLDENS) / "overlay_menu_page.png",
                                              picture, testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
