#pragma once
// The geometry that receives projector splashes: a GPU copy of a mesh's
// triangles with the mesh's face octree, made once per mesh by the renderer
// that owns it, and wrapped each frame as a splash target with the placement
// in effect. Plain data shared by the arena and actor-mesh renderers and the
// splash pass. A target owns its GL names; its owner deletes them with
// release_projector_target while the context is current.
#include <array>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "assets/octree.h"
#include "assets/scene.h"
#include "data/scene.h"

namespace render {

struct ProjectorTarget {
    unsigned vao = 0;
    unsigned vbo = 0;
    qb::Octree octree;  // the mesh object's, or built from the scaled mesh
    qb::Transform mesh_placement;  // baked into the vertices
    qb::Transform placement;  // the current placement; identity when made
    std::vector<bool> face_mask;  // per face: it may receive splashes
    bool is_static = false;  // set by the owner for geometry that never moves
    const void* owner = nullptr;  // set by the owner, for lights restricted to owners
    std::array<float, 3> bounds_min{1e30f, 1e30f, 1e30f};
    std::array<float, 3> bounds_max{-1e30f, -1e30f, -1e30f};
    std::string name;  // of the mesh data object
};

// One target as a splash pass sees it this frame.
struct SplashTarget {
    const ProjectorTarget* target = nullptr;
    qb::Transform placement;
    std::array<float, 6> bounds{};  // min x, y, z, then max x, y, z
    const void* owner = nullptr;  // the target's owner
    bool is_static = false;
    const void* owner_tag = nullptr;  // the caller's tag; null from the arena
};

// Copies the mesh scaled componentwise by scale, takes the octree stored
// with mesh_object (or builds one from the scaled copy, cell size 100), and
// uploads three vertices per face, carried through mesh_placement, in the
// batches' 68-byte layout (positions only; normals up, uvs and colours 0).
ProjectorTarget make_projector_target(const qb::Mesh& mesh, const qb::ObjectRef& mesh_object,
                                      const qb::Transform& mesh_placement, const std::array<float, 3>& scale,
                                      const std::vector<bool>& face_mask);

// A static target's bounds are its own (its vertices lie in the world); a
// moving target's are the box of its bounds' eight corners carried through
// the placement.
SplashTarget splash_target(const ProjectorTarget& target, const qb::Transform& placement, bool is_static,
                           const void* owner_tag);

// Deletes the target's vertex array and buffer.
void release_projector_target(ProjectorTarget& target);

}  // namespace render
