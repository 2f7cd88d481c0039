/*
 * Picks and orders the records for the overlay's two passes and cuts a status bar into textured
 * pieces. Both selections walk the world's primitive map, filter by kind, alpha and the
 * generator's place in the object tree, then share one sort. The output holds pointers into that
 * map, so it is valid only while those entries live. The bar geometry is separate and depends only
 * on its arguments.
 */
#include "render/overlay_primitives.h"

#include <algorithm>
#include <cstddef>

namespace render {

namespace {

// Far beyond any real tree: a parent chain longer than this is a loop.
constexpr std::size_t kMaxDepth = std::size_t(1) << 24;

// The texture's parts: u across the bar image, the body below v 0.5, the
// cap above it.
constexpr float kU0 = 0.1f, kU1 = 0.9f;
constexpr float kBodyV0 = 1.0f, kBodyV1 = 0.5f;
constexpr float kCapV0 = 0.5f, kCapV1 = 0.0f;

// With sort values 1, 3, 2 the order becomes 3, 2, 1, and the 1 lands on top. The sort must be
// stable, or overlapping records of equal value could change places.
void sort_for_drawing(std::vector<const Primitive*>& out) {
    std::stable_sort(out.begin(), out.end(),
                     [](const Primitive* a, const Primitive* b) { return a->sort_value > b->sort_value; });
}

bool opaque_enough(const Primitive& p) { return p.color[3] > kMinAlpha; }

}  // namespace

// The walk stops at the first actor, the object itself included, so a hidden actor further up does
// not matter. Null, or a looped chain without an actor, ends as true.
bool nearest_actor_visible(const game::GameObject* object) {
    std::size_t depth = 0;
    for (const game::GameObject* o = object; o && depth < kMaxDepth; o = o->parent, ++depth)
        if (o->is_actor) return o->rendered;
    return true;
}

void select_screen(const PrimitiveMap& primitives, const ScreenSpaceSet& screen_space,
                   std::vector<const Primitive*>& out) {
    out.clear();
    for (const auto& [object, p] : primitives) {
        const game::GameObject* owner = p.generator;
        if (!opaque_enough(p)) continue;
        // Texts are always screen-space.
        if (p.kind == Primitive::kText ? p.text.empty() : !screen_space.contains(owner)) continue;
        if (!game::in_scene(owner) || !nearest_actor_visible(owner)) continue;
        out.push_back(&p);
    }
    sort_for_drawing(out);
}

void select_world(const PrimitiveMap& primitives, const ScreenSpaceSet& screen_space,
                  std::vector<const Primitive*>& out) {
    out.clear();
    for (const auto& [object, p] : primitives) {
        const game::GameObject* owner = p.generator;
        // The null test must come before the parent is read. A generator at the root of its tree
        // is left out here.
        if (p.kind != Primitive::kQuad || !owner || !owner->parent || screen_space.contains(owner)) continue;
        if (!opaque_enough(p) || !nearest_actor_visible(owner)) continue;
        out.push_back(&p);
    }
    sort_for_drawing(out);
}

BarPieces status_bar(const std::array<float, 4>& box, float value, bool bottom_to_top) {
    const float left = std::min(box[0], box[2]), right = std::max(box[0], box[2]);
    const float bottom = std::min(box[1], box[3]), top = std::max(box[1], box[3]);
    // Along the bar: where it starts, its length and its thickness.
    const float start = bottom_to_top ? bottom : left;
    const float length = bottom_to_top ? top - bottom : right - left;
    const float thickness = bottom_to_top ? right - left : top - bottom;
    const float fill = start + value * length;

    BarPieces out;
    // Nothing shows once the fill end lies a full thickness or more before the start. This also
    // drops an empty bar of zero thickness, so the division by thickness below never meets 0.
    if (!(fill + thickness > start)) return out;
    float cap_start = fill - thickness, cap_u = kU0;
    // For a box from 0, 0 to 1, 0.1 and value 0.5, the body covers 0 to 0.4 and the cap 0.4 to
    // 0.6. At value 0.05 there is no body and the cap runs from 0 to 0.15.
    if (fill - thickness > start) {
        out.has_body = true;
        if (bottom_to_top)
            out.body = {{left, bottom, right, bottom, right, cap_start, left, cap_start},
                        {kU0, kBodyV0, kU0, kBodyV1, kU1, kBodyV1, kU1, kBodyV0}};
        else
            out.body = {{left, bottom, cap_start, bottom, cap_start, top, left, top},
                        {kU0, kBodyV0, kU1, kBodyV0, kU1, kBodyV1, kU0, kBodyV1}};
    } else {
        // The cap reaches back past the start: cut it there, and its
        // texture by the same share of its first half.
        cap_u = kU0 - ((fill - thickness) - start) / thickness * 0.5f;
        cap_start = std::max(start, fill - thickness);
    }
    const float cap_end = fill + thickness;
    out.has_cap = true;
    // The corners go round the same way in both directions; only the texture turns, so that u
    // keeps running along the bar.
    if (bottom_to_top)
        out.cap = {{left, cap_start, right, cap_start, right, cap_end, left, cap_end},
                   {cap_u, kCapV0, cap_u, kCapV1, kU1, kCapV1, kU1, kCapV0}};
    else
        out.cap = {{cap_start, bottom, cap_end, bottom, cap_end, top, cap_start, top},
                   {cap_u, kCapV0, kU1, kCapV0, kU1, kCapV1, cap_u, kCapV1}};
    return out;
}

}  // namespace render
