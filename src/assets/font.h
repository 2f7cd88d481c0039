#pragma once
// Fonts: one textured mesh per font in the core module's "COREMeshes" file,
// one quad (or triangle) per character, left to right in code order.
#include <array>
#include <string>

#include "data/scene.h"

namespace qb {

struct Font {
    struct Glyph {
        float left = 0, right = 0;    // x extent in mesh units, as stored
        float bottom = 0, top = 0;    // y extent above the font's bottom
        float u_min = 0, v_min = 0, u_max = 0, v_max = 0;  // texture rectangle
        bool present = false;         // false (and all zero) past the mesh's letters
    };
    std::array<Glyph, 256> glyphs{};  // by byte code
    float height = 0;                 // over all letters of the mesh
    float bottom = 0;                 // the lowest letter bottom, in mesh y
    ObjectRef image;                  // the image of the texture layer used
};

// The key of the objects file that holds the font meshes.
inline constexpr const char* kFontFile = "COREMeshes";

// Reads the font mesh of that name from "COREMeshes". Raises FormatError, and
// passes on the errors of the mesh and material readers.
Font read_font(const World& world, const std::string& name);

}  // namespace qb
