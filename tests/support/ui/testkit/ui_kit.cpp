/*
 * Builds what widget tests need: text measures for a host, a font and image objects made in
 * memory, and helpers that paint a layer and query the result. Measures and draw items hold
 * positions as fractions of the window, while the mouse helpers and the opacity test take pixels
 * and divide by the window size. Painting yields one list in drawing order, which the filter and
 * search helpers then read without changing it.
 */
#include "testkit/ui_kit.h"

#include <algorithm>

#include "testkit/font_builders.h"
#include "testkit/objects_builder.h"

namespace testkit {

game::ui::CharOffsets fixed_advance(const game::ui::GuiHost& host, float pixels) {
    // The host is held by reference, so it must outlive the returned measure, and a later change
    // of window_width takes effect at the next call.
    return [&host, pixels](const std::string& text, float) {
        // One entry more than there are bytes: entry i is where byte i starts and the last is the
        // full width, so an empty text gives a single 0. With 12.5 pixels in an 800-pixel window,
        // "ab" gives 0, 1/64 and 2/64.
        std::vector<float> offs(text.size() + 1);
        for (std::size_t i = 0; i < offs.size(); ++i) offs[i] = float(i) * pixels / float(host.window_width);
        return offs;
    };
}

game::ui::CharOffsets font_offsets(const game::ui::GuiHost& host, std::shared_ptr<const qb::Font> font) {
    // The font is captured as a shared pointer and so lives as long as the measure; the host is
    // only referenced and must outlive it.
    return [&host, font](const std::string& text, float size) {
        const float w = std::max(float(host.window_width), 1.0f), h = std::max(float(host.window_height), 1.0f);
        std::vector<float> offs(text.size() + 1, 0.0f);
        float x = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Bytes above 127 are Latin-1 letters, not negative indices.
            const auto& glyph = font->glyphs[static_cast<unsigned char>(text[i])];
            // A glyph 0.4 wide at size 0.05 in an 800 by 600 window adds 0.4 * 0.05 * 600 / 800 =
            // 0.015 of the window's width.
            x += (glyph.present ? glyph.right - glyph.left : 0.5f) * size * h / w;
            offs[i + 1] = x;
        }
        return offs;
    };
}

TestFont::TestFont(std::size_t letters) {
    std::vector<LetterBox> boxes;
    for (std::size_t c = 0; c < letters; ++c) {
        // Letter c starts at x = c and is at most 0.8 wide (c % 5 = 4), so neighbouring boxes
        // never overlap.
        const float left = float(c);
        boxes.push_back({left, 0, left + 0.4f + 0.1f * float(c % 5), 1});
    }
    ObjectsBuilder b;
    add_font(b, "Font_Ariel", letter_quads(boxes), letter_uvs(letters));
    world_.add("COREMeshes", b);
    font_ = std::make_shared<const qb::Font>(qb::read_font(world_, "Font_Ariel"));
}

namespace {

Bytes image_file(const std::vector<std::string>& names, std::uint32_t guid_base) {
    ObjectsBuilder b(guid_base);
    for (const std::string& name : names) b.add(name, "Image\\Standard");
    return b.bytes();
}

}  // namespace

ImageWorld::ImageWorld(std::initializer_list<std::string> core_names, std::initializer_list<std::string> gui_names)
    : world_({{"COREImages", image_file(core_names, 0x10000)},
              {"QRVTKGUI", image_file(std::vector<std::string>(gui_names), 0x20000)}}) {}

ImageWorld toolkit_images() {
    return ImageWorld({"Circle", "CheckMark", "ArrowDown", "Plus", "Minus", "CI.VertTile", "CI.VertStatic",
                       "CI.HorTile", "CI.HorStatic"});
}

std::vector<game::ui::DrawItem> paint(game::ui::Gui& gui) {
    std::vector<game::ui::DrawItem> items;
    gui.paint(items);
    gui.paint_over(items);
    return items;
}

std::vector<game::ui::DrawItem> of_kind(const std::vector<game::ui::DrawItem>& items, int kind) {
    std::vector<game::ui::DrawItem> out;
    std::copy_if(items.begin(), items.end(), std::back_inserter(out), [kind](const auto& i) { return i.kind == kind; });
    return out;
}

std::vector<std::string> texts(const std::vector<game::ui::DrawItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.kind == game::ui::DrawItem::kText) out.push_back(item.text);
    return out;
}

// The pointer leads into the given vector, so keep that vector alive and unchanged while using it.
const game::ui::DrawItem* find_text(const std::vector<game::ui::DrawItem>& items, const std::string& text) {
    for (const auto& item : items)
        if (item.kind == game::ui::DrawItem::kText && item.text == text) return &item;
    return nullptr;
}

bool opaque_at(game::ui::Gui& gui, const std::vector<game::ui::DrawItem>& items, float x, float y) {
    const float fx = x / float(gui.manager.window_width), fy = y / float(gui.manager.window_height);
    for (const auto& item : items) {
        // Left and top edges count as covered, right and bottom edges do not, so two rectangles
        // that share an edge never both claim a point on it.
        if (item.kind == game::ui::DrawItem::kRect && item.colour.a == 1 && item.rect[0] <= fx && fx < item.rect[2] &&
            item.rect[1] <= fy && fy < item.rect[3])
            return true;
        if (item.kind != game::ui::DrawItem::kQuad) continue;
        // The quad is tested by the smallest box around its four points, whatever their order,
        // which is exact for an upright rectangle. One corner with alpha below 1 rules the quad
        // out.
        float l = item.points[0], r = l, t = item.points[1], b = t;
        bool solid = true;
        for (int i = 0; i < 4; ++i) {
            l = std::min(l, item.points[2 * i]);
            r = std::max(r, item.points[2 * i]);
            t = std::min(t, item.points[2 * i + 1]);
            b = std::max(b, item.points[2 * i + 1]);
            solid = solid && item.colours[std::size_t(i)].a == 1;
        }
        if (solid && l <= fx && fx < r && t <= fy && fy < b) return true;
    }
    return false;
}

bool move_to(game::ui::Gui& gui, float x, float y) {
    return gui.mouse_move(x / float(gui.manager.window_width), y / float(gui.manager.window_height));
}

// The move comes first so that the press happens at the new position; the click count goes with
// the press, and the release always passes 1.
void click(game::ui::Gui& gui, float x, float y, int clicks) {
    move_to(gui, x, y);
    gui.mouse_button(true, clicks);
    gui.mouse_button(false, 1);
}

}  // namespace testkit
