#pragma once
// Projector splashes: lights thrown onto nearby geometry as extra blended
// passes that redraw the faces a light touches with a projected image. A
// sphere light projects the light-map image from two sides; a cone light
// projects the light map, or its own image, along its cone and fades it with
// the attenuation ramp.
//
// Geometry that can receive splashes is prepared once per mesh as a
// ProjectorTarget: a GPU copy of its triangles with the mesh's face octree.
// Each frame a renderer wraps its targets as splash targets with their
// current placement and calls draw_splashes once. Searching faces is the
// costly part, so the faces a light touches are cached per light and per
// target and searched again only when the light has moved or turned enough
// on screen.
//
// Frames. A static target's vertices are in world space; any other target's
// lie in the frame that its splash placement carries to world space, and it
// is drawn with that placement as its model matrix. The face search takes
// the octree's frame to be that same frame in both cases.
//
// Main thread only, with the GL context current. Targets own their GL names:
// release_targets deletes them at the owner's reset points.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "assets/octree.h"
#include "assets/scene.h"
#include "data/scene.h"
#include "render/batches.h"
#include "render/scene_lights.h"

namespace render {

struct ProjectorTarget {
    unsigned vao = 0;
    unsigned vbo = 0;
    qb::Octree octree;
    qb::Transform mesh_placement;  // baked into the vertices
    qb::Transform placement;  // where the target is now
    std::vector<bool> face_mask;  // per face: the face may receive splashes
    bool is_static = false;
    const void* owner = nullptr;  // for lights restricted to owners
    Point3 bounds_min{1e30f, 1e30f, 1e30f};
    Point3 bounds_max{-1e30f, -1e30f, -1e30f};
    std::string name;  // of the mesh data object
    std::size_t face_count = 0;
    // Unique in the process: the touch cache's key. A vertex-array name can
    // come back after a release, a serial never does.
    std::uint64_t serial = 0;
};

struct SplashTarget {
    const ProjectorTarget* target = nullptr;
    qb::Transform placement;
    Point3 bounds_min{};
    Point3 bounds_max{};
    const void* owner = nullptr;
    bool is_static = false;
    const void* owner_tag = nullptr;  // the caller's; null from the arena
};

// Arena draws since start, shown by the projector traces.
extern int g_arena_draws;

// The two splash images "LightMap" and "ShadowAttenuation" of the objects
// file "COREImages": loaded once per data world (the last object of each
// name wins); 0 when the file or the image is missing.
void load_projector_images(const qb::World& world);
// Deletes them; the next load reads them again.
void release_projector_images();
unsigned lightmap_texture();
unsigned shadow_attenuation_texture();

// A target from a mesh: its positions scaled componentwise by scale, then
// carried through mesh_placement, three unshared vertices per face (face f
// is vertices 3f to 3f + 2), uploaded once. The octree is the one stored
// with mesh_object, or one built from the scaled mesh with cells of 100.
ProjectorTarget make_projector_target(const qb::Mesh& mesh, const qb::ObjectRef& mesh_object,
                                      const qb::Transform& mesh_placement, const std::array<float, 3>& scale,
                                      const std::vector<bool>& face_mask);

// Deletes a target's vertex array and buffer and forgets its cached faces.
void release_projector_target(ProjectorTarget& target);
// The same for every target of the list, which it empties.
void release_targets(std::vector<ProjectorTarget>& targets);

// A static target keeps its own bounds; any other's are the box of its
// bounds' corners carried through placement.
SplashTarget splash_target(const ProjectorTarget& target, const qb::Transform& placement, bool is_static,
                           const void* owner_tag);

// Draws the splashes of every light of g_lighting onto the targets with the
// mesh program bound and the caller's model matrix set (the identity from
// the renderers); targets that are not static are drawn with their
// placement as the model, and the caller's model is put back. Each draw is
// scissored to the part of the frame its light can reach (within the
// caller's scissor, which is put back): elsewhere a splash adds nothing.
void draw_splashes(unsigned program, const std::vector<SplashTarget>& targets);
// With the scissors off each draw covers every pixel of its faces (tests
// compare the two); on by default.
void set_splash_scissors(bool on);

// ---- the face search, for tests and benchmarks --------------------------------

// Adds to out (ascending) the faces of the target's octree that a light may
// touch; nothing when the light's box misses the target's bounds.
void search_faces(const SceneLight& light, const SplashTarget& target, std::vector<std::uint32_t>& out);

// The cone test of one cell (centre in world space, radius): whether the
// light's cone may reach into it.
bool cone_cell_touches(const SceneLight& light, const Point3& centre, float radius);

// Face searches run since start.
std::size_t face_searches();

// Drops the whole touch cache (a new data world, or a test's fresh start).
void forget_light_touches();

}  // namespace render
