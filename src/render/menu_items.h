#pragma once
// The menus' draw items painted with the overlay renderer, each clipped by
// its scissor box. The menus keep their own record (game::ui::DrawItem);
// this library sits beside the menu toolkit, not above it, so the front end
// hands each item over as a MenuItem, field by field (the text by view).
//
//   std::vector<render::MenuItem> items = ...;    // from the menus' draw items
//   render::paint_menu(overlay, items, {0, 0, 1024, 768}, texture_of_view);
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "data/scene.h"

namespace render {

class OverlayRenderer;

// Window fractions, y growing downwards.
struct MenuItem {
    enum Kind : std::int32_t { kRect = 0, kText = 1, kImage = 2, kQuad = 3 };

    std::int32_t kind = kRect;
    std::array<float, 4> rect{};    // left, top, right, bottom; text: left, top
    std::array<float, 4> colour{};  // RGBA: fill, text colour or tint
    std::string_view text;
    float size = 0;        // text height, a fraction of the window height
    bool centred = false;  // the text is centred on rect left
    bool cell = false;     // the text's cell has its top-left at rect; else centred on rect top
    qb::ObjectRef image;
    std::int32_t texture = 0;        // a render-to-texture view's id, drawn instead of image
    std::array<float, 8> points{};   // quad corners, x, y pairs
    std::array<float, 16> colours{};  // quad corner colours, RGBA each
    std::array<float, 4> clip{};     // left, top, right, bottom; applies only when right > left
};

// The pixel rectangle the menus are drawn into (GL's viewport).
struct Viewport {
    int x = 0, y = 0, width = 0, height = 0;
};

// A GL scissor box: bottom-left corner and size in window pixels.
struct ScissorBox {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ScissorBox&, const ScissorBox&) = default;
};

// The scissor box of a clip rectangle, none when its right edge is not
// beyond its left. The box is rounded outwards to whole pixels, so a
// widget's clip never cuts off its own edge pixels, and turned to GL's
// bottom-up rows.
std::optional<ScissorBox> scissor_box(const std::array<float, 4>& clip, const Viewport& viewport);

// The colour texture of a render-to-texture view by id; 0 when the front
// end has none under that id.
using ViewTexture = std::function<unsigned(std::int32_t id)>;

// Draws the items in order, later ones over earlier ones: filled rectangles
// with rect, texts with label_cell (cell) or label, images with image_rect
// or, for a view's id, texture_rect, quads with quad4. An empty view_texture
// draws no view.
void paint_menu(OverlayRenderer& overlay, std::span<const MenuItem> items, const Viewport& viewport,
                const ViewTexture& view_texture);

}  // namespace render
