#pragma once
// The game's two fonts, drawn here: a small original 5 x 7 bitmap of
// printable ASCII, stored as the game stores fonts: one mesh per font in
// "COREMeshes", a quad per letter left to right in code order (the reader
// gives the i-th letter from the left to byte code i), mapped onto a glyph
// image. Codes 0 to 31 are narrow blank quads, so that the letters of
// printable ASCII keep their codes. "Font_Ariel" is white without an alpha
// plane; "Font_Metalic" gold with one.
//
//   authoring::ObjectsBuilder b(guid_base);
//   authoring::add_bitmap_fonts(b, {});
#include <cstddef>
#include <cstdint>

#include "authoring/objects_builder.h"

namespace authoring {

// Every printable letter is this wide in font units (the advance) and 1
// high; codes below 32 are kControlAdvance wide.
inline constexpr float kBitmapAdvance = 0.75f;
inline constexpr float kControlAdvance = 0.125f;
// The glyph image: cells of 8 x 10 pixels, 32 to a row, four rows.
inline constexpr int kFontImageWidth = 256, kFontImageHeight = 40;

struct BitmapFonts {
    std::size_t letters = 127;  // codes 0 to letters - 1 (at most 127)
    bool ariel = true;          // "Font_Ariel": white glyphs, no alpha plane
    bool metalic = true;        // "Font_Metalic": gold glyphs with an alpha plane
};

// Adds the fonts' meshes, materials, texture managers and images.
void add_bitmap_fonts(ObjectsBuilder& builder, const BitmapFonts& fonts = {});

// Whether pixel (x, y) of a code's glyph (5 x 7, y from the top) is set.
bool glyph_pixel(unsigned char code, int x, int y);

}  // namespace authoring
