#pragma once
// What a texture manager stores for the faces it covers: texture coordinates
// ("ObjExtCon") and corner colours (a "ColorRGB" data channel child).
#include <array>
#include <cstdint>
#include <vector>

#include "data/objects_file.h"

namespace qb {

// The texture coordinates of one mesh face; 28 bytes stored.
struct FaceUv {
    std::uint32_t face = 0;                      // index into the mesh's faces
    std::array<std::array<float, 2>, 3> uv{};    // (u, v) of corners 0, 1, 2
};

// Raises FormatError for a version other than 1 or a short payload.
std::vector<FaceUv> read_texture_uvs(const ObjectsFile& file, const ObjectInfo& info);

// Red, green, blue, each 0 to 1.
using CornerColour = std::array<float, 3>;

// The colours of the first usable "ColorRGB" channel below the object; empty
// when there is none. Faults inside a channel pass over that channel.
std::vector<CornerColour> read_corner_colours(const ObjectsFile& file, std::uint32_t index);

}  // namespace qb
