#pragma once
// Skinning on the processor: mesh vertices moved by weighted bones, each bone
// carried from its bind placement to its placement in a pose. Shared by the
// fighter body and the parts that hang from its bones. No GL.
#include <cstdint>
#include <vector>

#include "assets/anim.h"
#include "assets/mesh.h"
#include "render/batches.h"

namespace render {

// The rigid inverse: transposed rotation, translation -R^T t.
qb::Transform inverse_placement(const qb::Transform& placement);

// Working room of skin_vertices, kept by the caller so that skinning every
// frame allocates nothing once the sizes are reached.
struct SkinScratch {
    std::vector<qb::Transform> matrices;
    std::vector<Point3> sums;
    std::vector<float> totals;
};

// One position per mesh vertex. A bone whose channel is negative or outside
// the pose moves its vertices with root alone; otherwise through its inverse
// bind placement, its pose placement and root, in that order. Each vertex is
// the weighted mean (weight byte / 255) of its bones' placements of it; a
// vertex whose weight bytes are all 0, or that lies past every bone's weight
// list, keeps its bind position. The weights need not add up to 1.
void skin_vertices(const qb::Mesh& mesh, const std::vector<qb::SkinBone>& bones,
                   const std::vector<std::int32_t>& bone_channels, const std::vector<qb::Transform>& inverse_binds,
                   const std::vector<qb::Transform>& pose, const qb::Transform& root, std::vector<Point3>& out,
                   SkinScratch& scratch);
std::vector<Point3> skin_vertices(const qb::Mesh& mesh, const std::vector<qb::SkinBone>& bones,
                                  const std::vector<std::int32_t>& bone_channels,
                                  const std::vector<qb::Transform>& inverse_binds,
                                  const std::vector<qb::Transform>& pose, const qb::Transform& root);

// A blend weight from a time field: 0 below 0 (and for NaN), 1 above 1.
float blend_weight(float time);

}  // namespace render
