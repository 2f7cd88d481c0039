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
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "assets/mesh.h"
#include "assets/octree.h"
#include "assets/scene.h"
#include "data/scene.h"
#include "render/batches.h"
#include "render/scene_lights.h"
#include "render/textures.h"

namespace render {

class Context;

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
    // Unique in its context: the touch cache's key. A vertex-array name can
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

// The projectors' part of a context: the splash images, the faces each
// light touched per target, the counters the traces and tests read, and
// the scratch lists of the splash pass.
struct ProjectorState {
    using TargetKey = std::pair<std::uint64_t, const void*>;  // target serial, owner tag
    using LightKey = std::tuple<int, std::uint32_t, std::uint32_t>;  // mode, object handle, data index

    struct Images {
        bool loaded = false;
        std::uint64_t world_serial = 0;
        TextureCache cache;
        unsigned lightmap = 0;
        unsigned shadow_atten = 0;
    };
    struct LightTouches {
        struct Found {
            int searches = 0;
            std::vector<std::uint32_t> faces;
        };

        int last_seen = 0;
        int search_gathering = 0;
        float budget = 0.0f;
        float cone_budget = 0.0f;
        float last_range = 0.0f;
        Point3 last_position{0, 0, 0};
        Point3 last_axis{0, 0, 0};
        bool disabled = false;
        int searches = 0;
        SceneLight searched;
        std::optional<SceneLight> drawn;
        std::map<TargetKey, Found> found;
    };
    struct Touches {
        std::map<LightKey, LightTouches> lights;
        std::map<int, std::pair<int, const void*>> refreshed;  // mode -> (settings serial, scene)
        std::optional<int> updated;  // the last gathering handled
        std::map<TargetKey, int> target_since;  // gathering when first seen
    };

    Images images;
    Touches touches;
    std::uint64_t target_serials = 0;
    std::size_t face_searches = 0;
    int arena_draws = 0;  // arena draws since start, shown by the projector traces
    // With the scissors off each draw covers every pixel of its faces (tests
    // compare the two).
    bool splash_scissors = true;
    std::vector<std::uint32_t> fresh_faces;
    std::vector<int> run_first;
    std::vector<int> run_count;
};

// The two splash images "LightMap" and "ShadowAttenuation" of the objects
// file "COREImages": loaded once per data world (the last object of each
// name wins); 0 when the file or the image is missing.
void load_projector_images(Context& cx, const qb::World& world);
// Deletes them; the next load reads them again.
void release_projector_images(Context& cx);
unsigned lightmap_texture(const Context& cx);
unsigned shadow_attenuation_texture(const Context& cx);

// A target from a mesh: its positions scaled componentwise by scale, then
// carried through mesh_placement, three unshared vertices per face (face f
// is vertices 3f to 3f + 2), uploaded once. The octree is the one stored
// with mesh_object, or one built from the scaled mesh with cells of 100.
ProjectorTarget make_projector_target(Context& cx, const qb::Mesh& mesh, const qb::ObjectRef& mesh_object,
                                      const qb::Transform& mesh_placement, const std::array<float, 3>& scale,
                                      const std::vector<bool>& face_mask);

// Deletes a target's vertex array and buffer and forgets its cached faces.
void release_projector_target(Context& cx, ProjectorTarget& target);
// The same for every target of the list, which it empties.
void release_targets(Context& cx, std::vector<ProjectorTarget>& targets);

// A static target keeps its own bounds; any other's are the box of its
// bounds' corners carried through placement.
SplashTarget splash_target(const ProjectorTarget& target, const qb::Transform& placement, bool is_static,
                           const void* owner_tag);

// Draws the splashes of every light of the context onto the targets with the
// mesh program bound and the caller's model matrix set (the identity from
// the renderers); targets that are not static are drawn with their
// placement as the model, and the caller's model is put back. Each draw is
// scissored to the part of the frame its light can reach (within the
// caller's scissor, which is put back): elsewhere a splash adds nothing.
void draw_splashes(Context& cx, unsigned program, const std::vector<SplashTarget>& targets);
// With the scissors off each draw covers every pixel of its faces (tests
// compare the two); on by default.
void set_splash_scissors(Context& cx, bool on);

// ---- the face search, for tests and benchmarks --------------------------------

// Adds to out (ascending) the faces of the target's octree that a light may
// touch; nothing when the light's box misses the target's bounds. Counts
// the searches that reached the octree in the context.
void search_faces(Context& cx, const SceneLight& light, const SplashTarget& target, std::vector<std::uint32_t>& out);

// The cone test of one cell (centre in world space, radius): whether the
// light's cone may reach into it.
bool cone_cell_touches(const SceneLight& light, const Point3& centre, float radius);

// Face searches run since start.
std::size_t face_searches(const Context& cx);

// Drops the whole touch cache (a new data world, or a test's fresh start).
void forget_light_touches(Context& cx);

}  // namespace render
