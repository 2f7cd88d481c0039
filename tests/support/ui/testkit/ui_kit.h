#pragma once
// Widget layers for tests: a host with a window size and a text measure
// (a fixed advance per byte, or a font read by the project's font reader
// with the overlay's advance rule), a data world holding GUI images by
// name, and helpers that pick draw items apart.
//
//   testkit::UiHost host(800, 600);            // 12.5 pixels per byte
//   game::ui::Gui gui(host);
//   auto* b = gui.root->add<game::ui::Button>("OK", game::ui::Button::Push);
//   auto items = testkit::paint(gui);
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "assets/font.h"
#include "testkit/asset_builders.h"
#include "testkit/memory_world.h"
#include "ui/draw_item.h"
#include "ui/gui.h"

namespace testkit {

// Every byte advances `pixels`, whatever the text size.
game::ui::CharOffsets fixed_advance(const game::ui::GuiHost& host, float pixels);

// The overlay's measure for a font: each byte advances its glyph's width
// (0.5 when the glyph is missing) times the text size, scaled by
// height / width of the window.
game::ui::CharOffsets font_offsets(const game::ui::GuiHost& host, std::shared_ptr<const qb::Font> font);

// The default advance, 1/64 of an 800-pixel window, keeps every measured
// offset exact in binary through the hook's fractions and back, so tests
// can put texts exactly on a width.
// A font for the menus' measure, made by the font builder and read by the
// project's font reader: letters for the codes 0 to letters - 1, letter c
// 0.4 + 0.1 (c % 5) wide and 1 high (the overlay's measure takes a unit to
// be the text's height); the other codes have no glyph.
class TestFont {
public:
    explicit TestFont(std::size_t letters = 128);
    std::shared_ptr<const qb::Font> font() const { return font_; }

private:
    DataWorld world_;
    std::shared_ptr<const qb::Font> font_;
};

struct UiHost : game::ui::GuiHost {
    explicit UiHost(int width = 800, int height = 600, float advance = 12.5f) {
        window_width = width;
        window_height = height;
        char_offsets = fixed_advance(*this, advance);
    }
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;
};

// A data world with image objects of these names in "COREImages" (the
// names in `gui_names` in "QRVTKGUI" as well, after its own objects).
class ImageWorld {
public:
    explicit ImageWorld(std::initializer_list<std::string> core_names,
                        std::initializer_list<std::string> gui_names = {});
    const qb::World& operator*() const { return *world_; }
    const qb::World* get() const { return &*world_; }
    qb::ObjectRef ref(const std::string& key, std::uint32_t index) const { return world_.ref(key, index); }

private:
    MemoryWorld world_;
};

// The images the toolkit itself looks up.
ImageWorld toolkit_images();

// Paints the layer, then its dialogs and drop-down, into one list.
std::vector<game::ui::DrawItem> paint(game::ui::Gui& gui);
// Items of one kind, in order.
std::vector<game::ui::DrawItem> of_kind(const std::vector<game::ui::DrawItem>& items, int kind);
// The texts of the text items, in order.
std::vector<std::string> texts(const std::vector<game::ui::DrawItem>& items);
// The first text item showing this text, or null.
const game::ui::DrawItem* find_text(const std::vector<game::ui::DrawItem>& items, const std::string& text);
// Whether a rectangle or quad painted fully opaque covers the point (window
// pixels), so that nothing painted before it shows there.
bool opaque_at(game::ui::Gui& gui, const std::vector<game::ui::DrawItem>& items, float x, float y);
// Mouse events in window pixels rather than fractions.
bool move_to(game::ui::Gui& gui, float x, float y);
void click(game::ui::Gui& gui, float x, float y, int clicks = 1);

}  // namespace testkit
