#pragma once
// Readable fonts for overlay tests: the game's bitmap fonts as the sample
// stores them (authoring/assets/bitmap_font.h), in a "COREMeshes" objects
// file of a data world.
//
//   testkit::FontWorld fonts;                        // both fonts, codes 0 to 126
//   render::OverlayRenderer overlay;
//   overlay.load(*fonts);
#include "authoring/assets/bitmap_font.h"
#include "testkit/memory_world.h"
#include "testkit/objects_builder.h"

namespace testkit {

using authoring::BitmapFonts;
using authoring::glyph_pixel;
using authoring::kBitmapAdvance;
using authoring::kControlAdvance;
using authoring::kFontImageHeight;
using authoring::kFontImageWidth;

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

}  // namespace testkit
