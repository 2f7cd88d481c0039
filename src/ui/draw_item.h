#pragma once
// What the menus hand the overlay renderer each frame: 2D primitives in
// window fractions (0 to 1 across the window, y downwards), drawn in order.
#include <array>
#include <cstdint>
#include <string>

#include "data/scene.h"

namespace game::ui {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba kWhite{1, 1, 1, 1};

namespace theme {
inline constexpr Rgba kText = kWhite;
}

struct DrawItem {
    enum Kind : std::int32_t { kRect = 0, kText = 1, kImage = 2, kQuad = 3 };

    std::int32_t kind = kRect;
    std::array<float, 4> rect{};  // left, top, right, bottom; text: left, top, 0, 0
    Rgba colour;                  // fill, text colour or tint; white for quads
    std::string text;
    float size = 0;               // text height as a fraction of the window height
    bool centred = false;         // the text is centred on rect left
    qb::ObjectRef image;
    std::int32_t texture = 0;     // a render-to-texture view drawn instead of image
    bool cell = false;            // text cell's top-left at rect; else centred on rect top
    std::array<float, 8> points{};  // quad corners, x, y pairs in drawing order
    std::array<Rgba, 4> colours{};  // quad corner colours
    std::array<float, 4> clip{};    // applies only when right > left

    friend bool operator==(const DrawItem&, const DrawItem&) = default;
};

}  // namespace game::ui
