#pragma once
// Static geometry: a "Mesh\\Standard" object's header and the triangles of
// its "ObjExtCon" extended data.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/objects_file.h"

namespace qb {

struct Mesh {
    struct Face {
        std::array<std::uint16_t, 3> vertex{};  // indices into vertices, corners 0, 1, 2
        std::array<std::uint16_t, 3> aux{};     // stored after each corner's index; not interpreted
        std::uint32_t smoothing = 0;
    };

    std::string name;
    std::vector<std::array<float, 3>> vertices;
    std::vector<Face> faces;
    std::uint32_t flags = 0;  // bit value 0x1000 always clear
    std::int32_t sort_bias = 0;  // -127 to 128
};

// Raises FormatError on malformed data; the class path is not checked.
Mesh read_mesh(const ObjectsFile& file, const ObjectInfo& info);

}  // namespace qb
