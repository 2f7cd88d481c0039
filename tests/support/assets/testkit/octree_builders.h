#pragma once
// Encoders of stored face octrees ("D3DProjectedTargetOctree" payloads) and
// meshes to build octrees over.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "assets/octree.h"
#include "testkit/asset_builders.h"  // TESTKIT_FIELD
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"

namespace testkit {

// A stored node; its children follow it at once, depth first.
struct StoredOctreeNode {
    TESTKIT_FIELD(Point, min, )
    TESTKIT_FIELD(Point, max, )
    // a face list makes the node a leaf
    TESTKIT_FIELD(std::optional<std::vector<std::uint32_t>>, faces, )
    // the stored count when it must lie
    TESTKIT_FIELD(std::optional<std::uint32_t>, face_count, )

    // Adds a child in a slot; slots are added in ascending order.
    StoredOctreeNode& child(int slot, StoredOctreeNode node);
    std::vector<int> slots_;
    std::vector<StoredOctreeNode> children_;
};

// The payload: a chunk head of the given id (2 or 3 are read), an empty
// block, the root and its subtree.
Bytes octree_payload(const StoredOctreeNode& root, std::uint8_t id = 2);

// A root with a chain of descendants, levels deep below it, each in slot 0;
// the deepest carries the face 7.
StoredOctreeNode octree_chain(int levels);

// The stored form of a tree: its leaves carry their face lists.
StoredOctreeNode stored_from(const qb::Octree& tree);

// face_count triangles of neighbouring points of a lattice that fills a cube
// of side cube from the origin, in random cells; each triangle's sides are
// about cube / 39.
qb::Mesh lattice_mesh(std::size_t face_count, float cube, std::uint32_t seed);

// Scenery: a height field over the cube's floor whose hills span the cube's
// height, of face_count triangles of about equal size.
qb::Mesh scenery_mesh(std::size_t face_count, float cube);
// The point of that height field above (x, y).
Point scenery_point(float x, float y, float cube);

// Every face whose box reaches the box of the sphere.
std::vector<std::uint32_t> faces_near(const qb::Mesh& mesh, const std::array<float, 3>& centre, float radius);

}  // namespace testkit
