#pragma once
// Turns the widgets' primitives, given in window pixels, into draw items in
// window fractions, each with the clip rectangle in force.
#include <array>
#include <string>
#include <vector>

#include "ui/draw_item.h"

namespace game::ui {

class Painter {
public:
    Painter(std::vector<DrawItem>& out, float width, float height) : out_(out), width_(width), height_(height) {}

    // Nothing for a transparent colour or an empty rectangle.
    void rect(float left, float top, float right, float bottom, Rgba colour);
    // A line of text whose cell's top-left corner (or, centred, top centre)
    // is (x, y), size pixels high. Nothing for an empty text or alpha 0.
    void text(const std::string& text, float x, float y, float size, Rgba colour, bool centred);
    // Nothing for no image or an empty rectangle; a zero alpha still draws.
    void image(const qb::ObjectRef& image, float left, float top, float right, float bottom, Rgba tint);
    void quad(const float points[8], const Rgba colours[4]);
    // A frame of five quads: top, bottom, left, right edges, then the
    // centre. face: null or the centre's four corner colours; edge: null or
    // one colour for every edge corner.
    void bevel(float left, float top, float right, float bottom, float edge_x, float edge_y, bool sunken,
               const Rgba* face, const Rgba* edge);
    void bevel_colors(float left, float top, float right, float bottom, float edge_x, float edge_y,
                      const Rgba table[5][4]);

    void push_clip(float left, float top, float right, float bottom);
    void pop_clip();

    float width() const { return width_; }
    float height() const { return height_; }

private:
    void finish(DrawItem item);
    void bevel_quads(float left, float top, float right, float bottom, float edge_x, float edge_y,
                     const Rgba table[5][4], bool all, bool centre);

    std::vector<DrawItem>& out_;
    float width_, height_;
    std::vector<std::array<float, 4>> clips_;
};

}  // namespace game::ui
