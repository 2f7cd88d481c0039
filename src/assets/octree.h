#pragma once
// Face octrees of meshes: a tree of axis-aligned cells listing the faces that
// reach into them, built from a mesh or read from the mesh object's
// "D3DProjectedTargetOctree" entry, with sphere and volume queries.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "assets/mesh.h"
#include "data/objects_file.h"

namespace qb {

struct Octree {
    struct Node {
        std::array<float, 3> min{};
        std::array<float, 3> max{};
        float radius = 0;  // half the box's diagonal
        // Built trees: no child. Read trees: the stored node carried faces.
        bool leaf = false;
        std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
        // Ascending, without duplicates: this cell's faces and those of every
        // cell below it.
        std::vector<std::uint32_t> faces;
        // Built trees: a cell left whole because every face it lists covers
        // its whole box, so that every cell below it would list the same
        // faces. The depth at which it would have split; -1 for other cells.
        // The queries walk the cells it stands for without lists.
        std::int8_t whole_at = -1;
    };

    std::vector<Node> nodes;  // node 0 is the root; empty: finds nothing
    float min_size = 0;       // built trees: the smallest cell size that splits

    // Adds to out (ascending, no duplicates) the faces of the cells whose
    // boxes reach the sphere's box; a cell smaller than the sphere gives its
    // whole list at once.
    void sphere_faces(const std::array<float, 3>& centre, float radius, std::vector<std::uint32_t>& out) const;

    using Touches = std::function<bool(const std::array<float, 3>& point, float radius)>;
    using MapPoint = std::function<std::array<float, 3>(const std::array<float, 3>& point)>;
    // Adds to out the faces of the leaves whose bounding spheres, mapped by
    // map_point, touches accepts.
    void affector_faces(const Touches& touches, const MapPoint& map_point, std::vector<std::uint32_t>& out) const;
};

// Builds the octree of a mesh's faces; cells stop splitting at min_size or
// seven levels, and when every face they list covers them whole. The queries
// answer as they would if such cells were split.
Octree build_octree(const Mesh& mesh, float min_size);

// Reads the octree stored with a mesh object; empty when there is none or it
// cannot be read. Never raises for bad data.
Octree read_octree(const ObjectsFile& file, const ObjectInfo& info);

}  // namespace qb
