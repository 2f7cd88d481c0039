/*
 * Turns laid-out glyphs into vertices, boxes and menu measures. Vertices and extents both come
 * from the layout template's callback, so they agree with each other on lines, centring and
 * skipped glyphs. Caret offsets instead add up advances on their own, byte by byte.
 */
#include "render/overlay_text.h"

#include <algorithm>

namespace render {

namespace {

// The menus' scale from font units to window-width fractions.
float menu_x_scale(float size, int width, int height) {
    // Counting a side below 1 as 1 avoids dividing by a zero width. Size 0.05 in a 1024 x 768
    // window gives 0.0375.
    const float w = std::max(float(width), 1.0f), h = std::max(float(height), 1.0f);
    return size * h / w;
}

bool usable(const qb::Font* font) { return font != nullptr && font->height > 0; }

}  // namespace

// The caller must provide room for kGlyphFloats floats at out.
void glyph_vertices(const GlyphQuad& q, float* out) {
    const float v[kGlyphFloats] = {
        q.left,  q.top,    q.u0, q.v0,  //
        q.right, q.top,    q.u1, q.v0,  //
        q.right, q.bottom, q.u1, q.v1,  //
        q.left,  q.top,    q.u0, q.v0,  //
        q.right, q.bottom, q.u1, q.v1,  //
        q.left,  q.bottom, q.u0, q.v1,
    };
    std::copy(std::begin(v), std::end(v), out);
}

std::vector<float> text_vertices(const qb::Font& font, const TextPlacement& p, float x_scale, float y_scale,
                                 float x_offset, float y_offset) {
    std::vector<float> out;
    layout_text(font, p, x_scale, y_scale, x_offset, y_offset, [&](const GlyphQuad& q) {
        // Grow first, then take the pointer: the resize may move the storage.
        out.resize(out.size() + kGlyphFloats);
        glyph_vertices(q, out.data() + out.size() - kGlyphFloats);
    });
    return out;
}

TextExtent text_extent(const qb::Font& font, const TextPlacement& p, float x_scale, float y_scale) {
    TextExtent e;
    layout_text(font, p, x_scale, y_scale, 0, 0, [&](const GlyphQuad& q) {
        // The quad's corners as the vertices hold them: a negative scale
        // turns left and right (or top and bottom) around.
        const float x0 = std::min(q.left, q.right), x1 = std::max(q.left, q.right);
        const float y0 = std::min(q.bottom, q.top), y1 = std::max(q.bottom, q.top);
        // The first glyph replaces the initial zeros, which would otherwise pull the box towards
        // the origin.
        if (e.empty) {
            e = {false, x0, x1, y0, y1};
            return;
        }
        e.left = std::min(e.left, x0);
        e.right = std::max(e.right, x1);
        e.bottom = std::min(e.bottom, y0);
        e.top = std::max(e.top, y1);
    });
    return e;
}

float text_width(const qb::Font* font, std::string_view text, float size, int width, int height) {
    if (!usable(font)) return 0;
    const TextExtent e = text_extent(*font, {.text = text}, menu_x_scale(size, width, height), size);
    // Spaces at either end add nothing, as they emit no quad, and a text of spaces alone measures
    // 0.
    return e.empty ? 0 : e.right - e.left;
}

std::vector<float> char_offsets(const qb::Font* font, std::string_view text, float size, int width, int height) {
    std::vector<float> offsets(text.size() + 1, 0.0f);
    if (!usable(font)) return offsets;
    const float w = std::max(float(width), 1.0f), h = std::max(float(height), 1.0f);
    float x = 0;
    // One running pen covers the whole text and is not reset at a newline. A byte without a glyph
    // adds half a font unit, 0.01875 at the scale of 0.0375.
    for (std::size_t i = 0; i < text.size(); ++i) {
        x += advance(*font, static_cast<unsigned char>(text[i])) * size * h / w;
        offsets[i + 1] = x;
    }
    return offsets;
}

}  // namespace render
