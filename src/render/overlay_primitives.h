#pragma once
// The world's drawing primitives as the overlay sees them: which records
// each pass takes, in which order, and the two pieces of a status bar. Pure
// functions over the world's records; the drawing is OverlayRenderer::draw
// and draw_world.
#include <array>
#include <map>
#include <set>
#include <vector>

#include "game/world/world.h"

namespace render {

using Primitive = game::World::Primitive;
using PrimitiveMap = std::map<const game::GameObject*, Primitive>;
using ScreenSpaceSet = std::set<const game::GameObject*>;

// Primitives at or below this alpha are not drawn.
inline constexpr float kMinAlpha = 0.01f;

// Whether the nearest actor among the object and its ancestors is shown;
// true when none of them is an actor.
bool nearest_actor_visible(const game::GameObject* object);

// The records of the screen pass: texts with a text, and the quads and
// status bars of screen-space generators, above kMinAlpha, whose generator
// is in the shown scene under a shown actor. Sorted by sort value, larger
// first (so smaller values are drawn last, on top); ties keep map order.
// Fills out (cleared first) so a frame reuses its storage.
void select_screen(const PrimitiveMap& primitives, const ScreenSpaceSet& screen_space,
                   std::vector<const Primitive*>& out);
// The records of the world pass: quads of generators outside the screen
// set that have a parent, above kMinAlpha, under a shown actor, in the same
// order. Texts and status bars are never drawn in world space.
void select_world(const PrimitiveMap& primitives, const ScreenSpaceSet& screen_space,
                  std::vector<const Primitive*>& out);

// One textured quadrilateral: corners x, y in drawing order (two triangles
// c0 c1 c2 and c0 c2 c3) and the texture u, v of each.
struct BarPiece {
    std::array<float, 8> corners{};
    std::array<float, 8> uvs{};
    friend bool operator==(const BarPiece&, const BarPiece&) = default;
};

// A status bar's body (from the bar image's lower half) and its end cap
// (the upper half), each present or not.
struct BarPieces {
    bool has_body = false, has_cap = false;
    BarPiece body, cap;
};

// The pieces of a status bar over box (x0, y0, x1, y1, any two corners)
// filled to value, not clamped: the cap is centred on the fill end and
// twice the bar's thickness long, and where it would reach back past the
// bar's start it is cut there, its texture cut with it.
BarPieces status_bar(const std::array<float, 4>& box, float value, bool bottom_to_top);

}  // namespace render
