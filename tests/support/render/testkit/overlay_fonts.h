#pragma once
// Readable fonts for overlay tests, made as the game stores fonts: one mesh
// per font in "COREMeshes", a quad per letter left to right in code order,
// mapped onto a glyph image. The glyphs are a small 5 x 7 bitmap of
// printable ASCII drawn in overlay_fonts.cpp; codes 0 to 31 are tiny blank
// quads so that the i-th letter from the left is code i.
//
//   testkit::FontWorld fonts;                        // both fonts, codes 0 to 126
//   render::OverlayRenderer overlay;
//   overlay.load(*fonts);
#include <cstddef>
#include <cstdint>

#include "testkit/memory_world.h"
#include "testkit/objects_builder.h"

namespace testkit {

// Every printable letter is this wide in font units (the advance) and 1
// high; codes below 32 are kControlAdvance wide.
inline constexpr float kBitmapAdvance = 0.75f;
inline constexpr float kControlAdvance = 0.125f;
// The glyph image: cells of 8 x 8 pixels, 32 to a row.
inline constexpr int kFontImageWidth = 256, kFontImageHeight = 32;

struct BitmapFonts {
    std::size_t letters = 127;  // codes 0 to letters - 1 (at most 127)
    bool ariel = true;          // "Font_Ariel": white glyphs, no alpha plane
    bool metalic = true;        // "Font_Metalic": gold glyphs with an alpha plane
};

// The bytes of a "COREMeshes" objects file holding the fonts.
Bytes core_meshes(const BitmapFonts& fonts = {});

// A data world whose "COREMeshes" holds the fonts.
class FontWorld {
public:
    explicit FontWorld(const BitmapFonts& fonts = {}) : world_({{"COREMeshes", core_meshes(fonts)}}) {}
    const qb::World& operator*() const { return *world_; }
    const qb::World* get() const { return &*world_; }

private:
    MemoryWorld world_;
};

// Whether pixel (x, y) of a code's glyph (5 x 7, y from the top) is set.
bool glyph_pixel(unsigned char code, int x, int y);

}  // namespace testkit
