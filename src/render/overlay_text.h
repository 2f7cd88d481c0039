#pragma once
// Text layout of the overlay: glyph quads in viewport fractions (y up) from
// a font's glyph extents, and the measures the menus take for widths and
// caret places. Pure functions: no GL, no allocation per glyph.
//
//   render::TextPlacement p{.text = "Hi", .x = 0.5f, .y = 0.9f, .centred = true};
//   render::layout_text(font, p, 0.05f, 0.05f, 0, 0, [&](const render::GlyphQuad& q) { ... });
#include <cstddef>
#include <string_view>
#include <vector>

#include "assets/font.h"

namespace render {

// What the layout reads of a text primitive.
struct TextPlacement {
    std::string_view text;
    float x = 0, y = 0;  // the first line's pen start and its font-unit origin, y from the bottom
    bool centred = false;
    bool snap_right = false;
};

// One drawn glyph: its rectangle on screen and the texture rectangle, v0 at
// the top edge.
struct GlyphQuad {
    float left = 0, right = 0, bottom = 0, top = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// Lines are this many text heights apart.
inline constexpr float kLineSpacing = 1.2f;
// The advance, in font units, of a byte the font has no glyph for.
inline constexpr float kMissingAdvance = 0.5f;

// The pen advance of a byte in font units. Bytes index the glyphs unsigned:
// Latin-1 letters above 127 are codes, never negative indices, and a font
// with fewer letters than codes leaves the rest absent.
inline float advance(const qb::Font& font, unsigned char code) {
    const qb::Font::Glyph& g = font.glyphs[code];
    return g.present ? g.right - g.left : kMissingAdvance;
}

// Calls emit(GlyphQuad) for every drawn glyph, in text order. The text is
// split at '\n' into lines kLineSpacing * y_scale apart, the first on top;
// each line starts at p.x (moved left by half its width when centred, else
// by all of it when snapped right) plus x_offset. '\r' neither draws nor
// advances; a space or a byte without glyph advances without drawing.
// Nothing for an empty text or a font whose line height is not above 0.
template <class Emit>
void layout_text(const qb::Font& font, const TextPlacement& p, float x_scale, float y_scale, float x_offset,
                 float y_offset, Emit&& emit) {
    if (!(font.height > 0) || p.text.empty()) return;
    float line_offset = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t newline = p.text.find('\n', start);
        const std::string_view line =
            p.text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        float width = 0;
        for (const char ch : line)
            if (ch != '\r') width += advance(font, static_cast<unsigned char>(ch));
        float pen = p.x;
        if (p.centred)
            pen -= width * 0.5f * x_scale;
        else if (p.snap_right)
            pen -= width * x_scale;
        pen += x_offset;
        for (const char ch : line) {
            if (ch == '\r') continue;
            const qb::Font::Glyph& g = font.glyphs[static_cast<unsigned char>(ch)];
            if (!g.present) {
                pen += kMissingAdvance * x_scale;
                continue;
            }
            const float right = pen + (g.right - g.left) * x_scale;
            if (ch != ' ') {
                GlyphQuad q;
                q.left = pen;
                q.right = right;
                q.top = (font.bottom + g.top + line_offset) * y_scale + p.y + y_offset;
                q.bottom = (font.bottom + g.bottom + line_offset) * y_scale + p.y + y_offset;
                q.u0 = g.u_min;
                q.v0 = g.v_min;
                q.u1 = g.u_max;
                q.v1 = g.v_max;
                emit(q);
            }
            pen = right;
        }
        if (newline == std::string_view::npos) return;
        start = newline + 1;
        line_offset -= kLineSpacing;
    }
}

// Floats per vertex (x, y, u, v) and per glyph (two triangles).
inline constexpr std::size_t kGlyphVertexFloats = 4;
inline constexpr std::size_t kGlyphFloats = 6 * kGlyphVertexFloats;

// Writes the glyph's six vertices (x, y, u, v): (left, top), (right, top),
// (right, bottom), (left, top), (right, bottom), (left, bottom).
void glyph_vertices(const GlyphQuad& q, float* out);

// All vertices of a text at once (tests and small texts; drawing streams
// through a bounded buffer instead).
std::vector<float> text_vertices(const qb::Font& font, const TextPlacement& p, float x_scale, float y_scale,
                                 float x_offset, float y_offset);

// The box around every drawn glyph.
struct TextExtent {
    bool empty = true;
    float left = 0, right = 0, bottom = 0, top = 0;
};
TextExtent text_extent(const qb::Font& font, const TextPlacement& p, float x_scale, float y_scale);

// The menus' measures of a text size high (a fraction of the window height)
// in a window of width x height pixels, as fractions of the window width:
// font units are scaled by size * height / width, each side counting as 1
// below 1. Without a font (null) or with a line height not above 0: width
// 0 and all offsets 0.
//
// The width from the leftmost to the rightmost drawn glyph edge of any line.
float text_width(const qb::Font* font, std::string_view text, float size, int width, int height);
// The pen after each byte: text.size() + 1 offsets, the first 0; '\r' and
// '\n' advance like any byte without glyph or with one.
std::vector<float> char_offsets(const qb::Font* font, std::string_view text, float size, int width, int height);

}  // namespace render
