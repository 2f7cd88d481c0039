#pragma once
// Collision shapes: the fields an affector carries, the collision form of a
// mesh (cached per world, read once), and the small vector helpers every
// query shares.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/contents.h"
#include "assets/mesh.h"
#include "data/scene.h"
#include "game/world/game_object.h"

namespace game {

class World;

// ---- vectors ------------------------------------------------------------------

// Kept in their own namespace: other files of the game have helpers of these names.
namespace geom {

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline float distance(const Vec3& a, const Vec3& b) { return length(sub(a, b)); }
inline Vec3 neg(const Vec3& a) { return {-a[0], -a[1], -a[2]}; }

// A placement's rows are the local axes in world coordinates.
inline Vec3 row(const qb::Transform& t, int i) { return {t.m[3 * i], t.m[3 * i + 1], t.m[3 * i + 2]}; }
inline Vec3 position(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }
// Where the object stands in the world: the translation of world(). An
// object that hangs under nothing, or by nothing, stands at its own offset;
// one hanging by position and rotation straight under an actor that hangs
// under nothing (a fighter's spheres) stands where that actor places its
// offset. Those are worked out with world()'s sums in world()'s order,
// without building the whole placement: collisions ask it for every pair.
inline Vec3 position(const GameObject& o) {
    const auto& t = o.local.m;
    const GameObject* p = o.parent;
    if (!p || (!o.follow_position && !o.follow_rotation)) return {t[9], t[10], t[11]};
    if (p->is_actor && !p->parent && o.follow_position && o.follow_rotation) {
        const auto& m = p->local.m;
        const float x = t[9], y = t[10], z = t[11];
        return {x * m[0] + y * m[3] + z * m[6] + m[9], x * m[1] + y * m[4] + z * m[7] + m[10],
                x * m[2] + y * m[5] + z * m[8] + m[11]};
    }
    return position(o.world());
}
// The object's world(), with the case position() works out in line (straight
// under an actor that hangs under nothing, by position and rotation: an
// arena's boxes, a fighter's spheres) made as world() makes it, by the one
// product, without walking the chain: collisions ask it of every affector
// they test.
inline qb::Transform placement(const GameObject& o) {
    const GameObject* p = o.parent;
    if (!p || (!o.follow_position && !o.follow_rotation)) return o.local;
    if (p->is_actor && !p->parent && o.follow_position && o.follow_rotation) return p->local.then(o.local);
    return o.world();
}
// World point or direction to the placement's own frame, and back.
inline Vec3 dir_to_local(const qb::Transform& t, const Vec3& v) {
    return {dot(row(t, 0), v), dot(row(t, 1), v), dot(row(t, 2), v)};
}
inline Vec3 to_local(const qb::Transform& t, const Vec3& p) { return dir_to_local(t, sub(p, position(t))); }
inline Vec3 dir_to_world(const qb::Transform& t, const Vec3& v) {
    return add(add(scale(row(t, 0), v[0]), scale(row(t, 1), v[1])), scale(row(t, 2), v[2]));
}
inline Vec3 to_world(const qb::Transform& t, const Vec3& p) { return add(dir_to_world(t, p), position(t)); }

}  // namespace geom

// ---- shape fields ---------------------------------------------------------------

enum ShapeKind : std::uint8_t { kNoShape = 0, kSphere = 1, kCone = 2, kMesh = 3, kBox = 4 };

// The stored names of the shape arrays the object keeps.
inline float hotspot(const GameObject& o) { return o.sphere[0]; }
inline float falloff(const GameObject& o) { return o.sphere[1]; }
inline float cone_aux(const GameObject& o) { return o.cone[0]; }
inline float cone_reach_min(const GameObject& o) { return o.cone[1]; }
inline float cone_near(const GameObject& o) { return o.cone[2]; }
inline float cone_far(const GameObject& o) { return o.cone[3]; }
inline float umbra(const GameObject& o) { return o.cone[4]; }
inline float penumbra(const GameObject& o) { return o.cone[5]; }
inline Vec3 box_min(const GameObject& o) { return {o.box[0], o.box[1], o.box[2]}; }
inline Vec3 box_max(const GameObject& o) { return {o.box[3], o.box[4], o.box[5]}; }

// falloff when it is set, else the hotspot.
inline float collision_radius(const GameObject& o) { return falloff(o) > 0.0f ? falloff(o) : hotspot(o); }

// A box as thin as a plane: the only kind a segment can hit.
inline bool flat_box(const GameObject& o) { return o.box[2] == o.box[5]; }

// ---- mesh shapes -----------------------------------------------------------------

// Bounding boxes over a mesh's triangles. A query answers the triangles
// whose boxes meet a box, in ascending triangle order, so that a query
// through the tree visits the same triangles in the same order as a walk
// over all of them would, minus those that cannot touch.
struct TriangleTree {
    struct Node {
        Vec3 lo{}, hi{};
        std::uint32_t first = 0, count = 0;  // leaf range in `order`
        std::int32_t left = -1, right = -1;
    };
    std::vector<Node> nodes;
    std::vector<std::uint32_t> order;

    void build(const std::vector<std::array<float, 9>>& triangles);
    void query(const Vec3& lo, const Vec3& hi, std::vector<std::uint32_t>& out) const;
    // The triangles whose boxes, grown by `pad` on every side, the segment
    // from a to a + d crosses, in ascending order. A long slanted segment
    // crosses far fewer boxes than its own bounding box meets.
    void segment_query(const Vec3& a, const Vec3& d, float pad, std::vector<std::uint32_t>& out) const;
    // Offers the same triangles, in tree order, to fn until it answers true;
    // whether one did. For yes-or-no questions, where order cannot matter.
    template <class Fn>
    bool any_on_segment(const Vec3& a, const Vec3& d, float pad, Fn&& fn) const;

private:
    bool crosses(const Node& n, const Vec3& a, const Vec3& d, float pad) const;
};

inline bool TriangleTree::crosses(const Node& n, const Vec3& a, const Vec3& d, float pad) const {
    float t0 = 0.0f, t1 = 1.0f;
    for (std::size_t i = 0; i < 3; ++i) {
        const float lo = n.lo[i] - pad, hi = n.hi[i] + pad;
        if (d[i] == 0.0f) {
            if (a[i] < lo || a[i] > hi) return false;
            continue;
        }
        float ta = (lo - a[i]) / d[i], tb = (hi - a[i]) / d[i];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    return true;
}

template <class Fn>
bool TriangleTree::any_on_segment(const Vec3& a, const Vec3& d, float pad, Fn&& fn) const {
    if (nodes.empty()) return false;
    // Deep enough for any tree built from 2^32 triangles in leaves of 8.
    std::array<std::int32_t, 64> stack;
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& n = nodes[std::size_t(stack[--top])];
        if (!crosses(n, a, d, pad)) continue;
        if (n.left < 0) {
            for (std::uint32_t i = n.first; i < n.first + n.count; ++i)
                if (fn(order[i])) return true;
            continue;
        }
        stack[top++] = n.right;
        stack[top++] = n.left;
    }
    return false;
}

struct MeshShape {
    std::vector<std::array<float, 9>> triangles;  // corners a, b, c of each usable face
    std::vector<Vec3> normals;
    std::vector<std::array<std::int32_t, 3>> neighbours;  // smooth neighbour across edge k, else -1
    Vec3 centre{};
    float radius = 0.0f;
    std::map<std::string, std::vector<std::uint8_t>> channels;  // "Byte" channels by name, one byte per triangle
    TriangleTree tree;

    Vec3 corner(std::size_t t, int k) const {
        return {triangles[t][3 * k], triangles[t][3 * k + 1], triangles[t][3 * k + 2]};
    }
};

// The world's collision caches: read once, kept until the world ends.
struct DangerImageMap {
    bool valid = false;
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> grey;  // pixel level 4; may be shorter than the picture
    bool has_grey = false;
    std::uint32_t axes = 0;
    float scale = 1.0f;
};

struct CollisionState {
    std::map<std::pair<const qb::ObjectsFile*, std::uint32_t>, MeshShape> meshes;
    std::map<std::pair<const qb::ObjectsFile*, std::uint32_t>, DangerImageMap> danger_maps;
};

CollisionState& collision_state(World& world);

// The mesh's collision form, built on the first request; null without a file.
// A mesh that failed to read half-way keeps what was built before the fault.
const MeshShape* mesh_shape(World& world, const qb::ObjectRef& mesh);
// The geometry of a mesh already read, without channels or caching.
MeshShape mesh_shape_from(const qb::Mesh& mesh);

// (body begin, body end) of each chunk from the start, up to the first bad head.
std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks_of(const qb::Contents& data);
// The id of chunk `index`, 0 when the data ends before its head.
std::uint8_t chunk_version(const qb::Contents& data, std::size_t index);
// The first object of the branch, in pre-order, made from `source`.
GameObject* find_in_branch(GameObject* root, const qb::ObjectRef& source);

}  // namespace game
