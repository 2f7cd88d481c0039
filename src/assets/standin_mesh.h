#pragma once
// Stand-in for the mesh type until the mesh reader lands; replaced by
// "assets/mesh.h" then. Only what this branch uses.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/contents.h"
#include "data/objects_file.h"

namespace qb {

struct Mesh {
    struct Face {
        std::array<std::uint16_t, 3> vertex{};
        std::array<std::uint16_t, 3> aux{};
        std::uint32_t smoothing = 0;
    };
    std::string name;
    std::vector<std::array<float, 3>> vertices;
    std::vector<Face> faces;
    std::uint32_t flags = 0;
    std::int32_t sort_bias = 0;
};

inline Mesh read_mesh(const ObjectsFile&, const ObjectInfo&) { throw FormatError("stand-in: read_mesh"); }

}  // namespace qb
