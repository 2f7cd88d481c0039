/*
 * Turns drawing calls into DrawItems appended to out_ in call order. Callers pass coordinates in
 * the units of width_ and height_, and the items store them as fractions of those, so both must be
 * nonzero. rect, text, image and quad each build one item and pass it to finish, which attaches
 * the current clip. The bevel calls split a frame into four edges and a centre and send them
 * through quad.
 */
#include "ui/painter.h"

#include <algorithm>

namespace game::ui {

namespace {

// Corner indices into X0..X3 and Y0..Y3 of each bevel quad, in drawing order.
struct Corner {
    int x, y;
};
// Rows share their order with the colour tables, and corners within a row do too. With x from 10
// to 50 and an edge of 4, the x values are 10, 14, 46, 50, so index 2 means 46.
constexpr Corner kBevelCorners[5][4] = {
    {{0, 0}, {1, 1}, {2, 1}, {3, 0}},  // top edge
    {{1, 2}, {0, 3}, {3, 3}, {2, 2}},  // bottom edge
    {{0, 0}, {0, 3}, {1, 2}, {1, 1}},  // left edge
    {{2, 1}, {2, 2}, {3, 3}, {3, 0}},  // right edge
    {{1, 1}, {1, 2}, {2, 2}, {2, 1}},  // centre
};
// Must stay the last row: bevel recolours the edges by looping over the rows below it.
constexpr int kCentre = 4;

constexpr Rgba W{1, 1, 1, 1};
constexpr Rgba A{0.6f, 0.6f, 0.6f, 0.5f};
constexpr Rgba B{0.4f, 0.4f, 0.4f, 0.5f};
constexpr Rgba D{64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1};

// Light falls from the top left: a raised frame is bright there and dark at
// the bottom right, a sunken one the other way round.
constexpr Rgba kRaised[5][4] = {
    {W, W, B, A},
    {A, B, D, D},
    {W, A, A, W},
    {B, D, D, B},
    {A, B, B, A},
};
constexpr Rgba kSunken[5][4] = {
    {D, D, B, A},
    {A, B, W, W},
    {D, B, B, D},
    {A, W, W, A},
    {B, A, A, B},
};

}  // namespace

// Looking at the top of the stack is enough, since push_clip has already narrowed it by the clips
// beneath. The clip is copied into the item, so later pushes and pops leave queued items alone.
void Painter::finish(DrawItem item) {
    if (!clips_.empty()) {
        const auto& c = clips_.back();
        item.clip = {c[0] / width_, c[1] / height_, c[2] / width_, c[3] / height_};
    }
    out_.push_back(std::move(item));
}

void Painter::rect(float left, float top, float right, float bottom, Rgba colour) {
    if (colour.a <= 0 || left >= right || top >= bottom) return;
    DrawItem item;
    item.kind = DrawItem::kRect;
    item.rect = {left / width_, top / height_, right / width_, bottom / height_};
    item.colour = colour;
    finish(std::move(item));
}

void Painter::text(const std::string& text, float x, float y, float size, Rgba colour, bool centred) {
    if (text.empty() || colour.a <= 0) return;
    DrawItem item;
    item.kind = DrawItem::kText;
    item.rect = {x / width_, y / height_, 0, 0};
    item.colour = colour;
    item.text = text;
    // Scaled by height alone, so the width of the target doesn't affect the letter size.
    item.size = size / height_;
    item.centred = centred;
    item.cell = true;
    finish(std::move(item));
}

void Painter::image(const qb::ObjectRef& image, float left, float top, float right, float bottom, Rgba tint) {
    if (!image || left >= right || top >= bottom) return;
    DrawItem item;
    item.kind = DrawItem::kImage;
    item.rect = {left / width_, top / height_, right / width_, bottom / height_};
    item.colour = tint;
    item.image = image;
    finish(std::move(item));
}

// Takes four x, y pairs with one colour per corner in the same order. Unlike rect, it drops
// nothing, so empty or transparent quads are queued too.
void Painter::quad(const float points[8], const Rgba colours[4]) {
    DrawItem item;
    item.kind = DrawItem::kQuad;
    item.colour = kWhite;
    for (int i = 0; i < 4; ++i) {
        item.points[2 * i] = points[2 * i] / width_;
        item.points[2 * i + 1] = points[2 * i + 1] / height_;
        item.colours[i] = colours[i];
    }
    finish(std::move(item));
}

void Painter::bevel_quads(float left, float top, float right, float bottom, float edge_x, float edge_y,
                          const Rgba table[5][4], bool all, bool centre) {
    if (left >= right || top >= bottom) return;
    // The edges never overlap: each takes at most half the frame.
    const float gx = std::min((right - left) * 0.5f, edge_x);
    // A frame 10 high with an edge of 8 gets gy = 5, so the inner lines meet in the middle and the
    // centre shrinks to nothing.
    const float gy = std::min((bottom - top) * 0.5f, edge_y);
    const float xs[4] = {left, left + gx, right - gx, right};
    const float ys[4] = {top, top + gy, bottom - gy, bottom};
    const bool edges = all || gx > 0 || gy > 0;
    for (int q = 0; q < 5; ++q) {
        // The centre depends on its own flag, the edges on having some thickness; all overrides
        // both.
        if (q == kCentre ? !(all || centre) : !edges) continue;
        float points[8];
        for (int c = 0; c < 4; ++c) {
            points[2 * c] = xs[kBevelCorners[q][c].x];
            points[2 * c + 1] = ys[kBevelCorners[q][c].y];
        }
        quad(points, table[q]);
    }
}

void Painter::bevel(float left, float top, float right, float bottom, float edge_x, float edge_y, bool sunken,
                    const Rgba* face, const Rgba* edge) {
    const Rgba(&base)[5][4] = sunken ? kSunken : kRaised;
    Rgba table[5][4];
    // Works on a copy of the 5 * 4 colours, because the overrides below must not reach the shared
    // constants.
    std::copy(&base[0][0], &base[0][0] + 20, &table[0][0]);
    if (edge)
        for (int q = 0; q < kCentre; ++q) std::fill(table[q], table[q] + 4, *edge);
    // The four face colours follow the centre row's corners: top left, bottom left, bottom right,
    // top right.
    if (face) std::copy(face, face + 4, table[kCentre]);
    // An edge-only frame leaves its inside untouched.
    bevel_quads(left, top, right, bottom, edge_x, edge_y, table, false, !(edge && !face));
}

// Queues the five quads even with zero edges, using the caller's table unchanged.
void Painter::bevel_colors(float left, float top, float right, float bottom, float edge_x, float edge_y,
                           const Rgba table[5][4]) {
    bevel_quads(left, top, right, bottom, edge_x, edge_y, table, true, true);
}

// Stores the overlap with the enclosing clip: 80 to 150 inside 0 to 100 becomes 80 to 100. Pair it
// with pop_clip, or the clip stays on later items.
void Painter::push_clip(float left, float top, float right, float bottom) {
    if (!clips_.empty()) {
        const auto& c = clips_.back();
        left = std::max(left, c[0]);
        top = std::max(top, c[1]);
        right = std::min(right, c[2]);
        bottom = std::min(bottom, c[3]);
    }
    // An empty intersection still keeps right above left, so it clips
    // everything instead of switching clipping off.
    right = std::max(right, left + 0.001f);
    // A clip from 150 inside one ending at 100 would give bottom 100; this makes it about 150.001.
    bottom = std::max(bottom, top + 0.001f);
    clips_.push_back({left, top, right, bottom});
}

void Painter::pop_clip() {
    if (!clips_.empty()) clips_.pop_back();
}

}  // namespace game::ui
