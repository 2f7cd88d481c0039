#pragma once
// The arena: one arena objects file turned into what the renderer keeps of
// the static part of a fight scene. Its static mesh batches (placed in world
// space at load, so the whole arena draws with one identity model matrix),
// the projector targets that splashes land on, the fighting-surface
// triangles that answer the world's floor query, the environment cube, the
// specular cube and the ambient light. Arena objects that start to move are
// cut out of the static lists on request; their owner draws them as actor
// meshes from then on.
//
// The game view, whenever the current arena changes:
//   arena.reset();                                   // releases the last arena's GL objects
//   arena.load(world.data, key);                     // prints nothing; raises on malformed data
//   world.floor = arena.floor_hook();                // the world's floor(x, z, top)
//   g_lighting.ambient = qb::read_ambient(...);      // load sets it too
//   printf("arena %s: %zu triangles\n", key, arena.triangles());
// and every frame, in this order: set_moving, set_light_owners (once per
// load, on the first frame with light owners), draw (after the deferred
// sinks are set) and draw_glow inside the glow pass.
//
// Main thread only; GL calls with the context current. The destructor makes
// no GL call: reset releases everything while the context is current.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assets/scene.h"
#include "data/scene.h"
#include "render/batches.h"
#include "render/projectors.h"
#include "render/textures.h"

namespace render {

// Nine floats: the x, y, z of the first, second and third corner. y is up;
// the floor query works in the x-z plane.
struct FloorTriangle {
    std::array<Point3, 3> corner;
};

// The fighting surface's answers, shared with the floor hooks handed out.
float floor_height(const std::vector<FloorTriangle>& floor, float x, float z, float top);
std::optional<Point3> segment_point(const std::vector<FloorTriangle>& floor, const Point3& from, const Point3& to);

// Owner-id lists: an object-table index, then its parent, its parent's
// parent, up to the root. Stored parent links are not trusted: a parent
// outside the table, or one already on the chain (a cycle), is taken as the
// root, so no chain is longer than the table.
class ParentChains {
public:
    explicit ParentChains(std::vector<std::uint32_t> parents);
    std::vector<std::uint32_t> chain(std::uint32_t index);
    const std::vector<std::uint32_t>& parents() const { return parents_; }

private:
    std::vector<std::uint32_t> parents_;
    std::vector<std::uint32_t> mark_;  // the walk that last met each entry
    std::uint32_t walk_ = 0;
};

class Context;

class ArenaRenderer {
public:
    // What set_light_owners asks: the owner handle of an owner-id list.
    using OwnerOf = std::function<const void*(const std::vector<std::uint32_t>& ids)>;
    using FloorHook = std::function<float(float x, float z, float top)>;

    ArenaRenderer() = default;
    ArenaRenderer(const ArenaRenderer&) = delete;
    ArenaRenderer& operator=(const ArenaRenderer&) = delete;

    // Builds everything from the objects file whose key is name, appending
    // to this renderer's lists; call it on a renderer in its initial state.
    // The renderer draws in that context from then on (its GL names are the
    // context's), and sets the context's environment, specular cube and
    // ambient light.
    // Raises std::runtime_error "no arena file NAME" for an unknown key, and
    // the readers' qb::FormatError for malformed data (what was appended
    // before stays, and reset releases it).
    void load(Context& cx, const qb::World& world, const std::string& name);
    // Releases the GL objects of the last load (batches, targets, textures,
    // the environment cube) and returns to the initial state.
    void reset();

    // vp: the column-major view projection; eye: the camera position.
    void draw(const float* vp, const float* eye);
    void draw_glow(const float* vp, const float* eye);

    // The arena object indices that move from now on: their batches go,
    // and their targets unless static. Nothing changes for the same set.
    void set_moving(const std::set<std::uint32_t>& ids);
    // Gives every batch and target the owner handle of its owner-id list.
    void set_light_owners(const OwnerOf& owner_of);

    // The height of the highest fighting-surface point under (x, z) that is
    // not above top; -1e30 for none.
    float floor_height(float x, float z, float top) const;
    // The first point where the segment meets a fighting-surface triangle.
    std::optional<Point3> segment_point(const Point3& from, const Point3& to) const;
    bool segment_hits(const Point3& from, const Point3& to) const;
    // The floor query in the shape of the world's floor hook; it keeps its
    // own copy of the triangles, so it stays valid past a reset.
    FloorHook floor_hook() const;

    unsigned texture(const qb::ObjectRef& image);

    const Point3& bounds_min() const { return bounds_min_; }
    const Point3& bounds_max() const { return bounds_max_; }
    std::size_t triangles() const { return triangles_; }
    unsigned program() const { return program_; }
    const std::vector<MeshBatch>& batches() const { return batches_; }
    const std::vector<std::vector<std::uint32_t>>& batch_owners() const { return batch_owners_; }
    const std::vector<ProjectorTarget>& targets() const { return targets_; }
    const std::vector<std::vector<std::uint32_t>>& target_owners() const { return target_owners_; }
    const std::set<std::uint32_t>& moving() const { return moving_; }
    const std::vector<FloorTriangle>& floor() const { return *floor_; }

private:
    void load_floor(const qb::World& world, const qb::ObjectsFile& file);
    void load_item(const qb::World& world, const qb::ObjectsFile& file, const qb::DrawItem& item,
                   const std::vector<std::uint32_t>& owners);

    Point3 bounds_min_{1e30f, 1e30f, 1e30f};
    Point3 bounds_max_{-1e30f, -1e30f, -1e30f};
    std::size_t triangles_ = 0;
    Context* cx_ = nullptr;  // the context of the last load
    unsigned program_ = 0;  // the shared mesh program; not this renderer's to delete
    std::vector<MeshBatch> batches_;
    std::vector<std::vector<std::uint32_t>> batch_owners_;
    std::vector<ProjectorTarget> targets_;
    std::vector<std::vector<std::uint32_t>> target_owners_;
    std::set<std::uint32_t> moving_;
    TextureCache textures_;
    std::shared_ptr<std::vector<FloorTriangle>> floor_ = std::make_shared<std::vector<FloorTriangle>>();
    // Cut out by set_moving, kept until reset: deferred draws of this frame
    // may still point at them, and GL names are released only at reset.
    std::vector<MeshBatch> retired_batches_;
    std::vector<ProjectorTarget> retired_targets_;
    unsigned environment_ = 0;  // the cube this renderer made, now the context's environment
};

// The environment cube of an arena file: the six face images of its first
// environment object ("Actor\\Creature\\Environment"); 0 when there is
// none or it cannot be read. Never raises.
unsigned load_environment(const qb::World& world, const qb::ObjectsFile& file);

// ---- what the game view derives from the arena file for its moving pieces -------------

// Per entry of an arena file: whether it lies in the subtree of an
// environment object ("Actor\\Creature\\Environment"), and its baked
// placement (the stored actor placements composed down the parent table),
// computed once per entry. Walks are bounded like ParentChains.
class ArenaBake {
public:
    // A fault in an actor record is counted by `faults` when given.
    explicit ArenaBake(const qb::ObjectsFile* file, const qb::World* faults = nullptr);

    const qb::ObjectsFile* file() const { return file_; }
    bool in_environment(std::uint32_t entry) const;
    // Identity for an entry outside the table.
    const qb::Transform& baked(std::uint32_t entry);

private:
    const qb::ObjectsFile* file_;
    const qb::World* faults_ = nullptr;
    std::vector<std::uint32_t> parents_;
    std::vector<bool> environment_;
    std::vector<qb::Transform> baked_;
    std::vector<bool> computed_;
    std::vector<std::uint32_t> mark_;
    std::uint32_t walk_ = 0;
};

// Whether a live placement has left its baked one: the largest of the nine
// rotation differences and the three position differences times 0.001 is
// above 0.0001.
bool leaves_bake(const qb::Transform& live, const qb::Transform& baked);

}  // namespace render
