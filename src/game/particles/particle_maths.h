#pragma once
// Helpers of the particle code, kept to this folder: vector arithmetic, each
// operation in the float order the particle step is specified in (a + b
// component by component, lengths as sqrt((x·x + y·y) + z·z)), and the
// search of a branch for an object made from a data row.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "assets/scene.h"
#include "game/particles/particle_system.h"

namespace game::pm {

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 mul(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// a + b, held at the int32 limits: burst counts come from scripts.
inline std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t(a) + std::int64_t(b);
    return std::int32_t(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

// v.x a0 + v.y a1 + v.z a2.
inline Vec3 turn(const Axes& r, const Vec3& v) {
    Vec3 out;
    for (int i = 0; i < 3; ++i) out[i] = v[0] * r[0][i] + v[1] * r[1][i] + v[2] * r[2][i];
    return out;
}

inline Axes axes_of(const qb::Transform& t) {
    return {Vec3{t.m[0], t.m[1], t.m[2]}, Vec3{t.m[3], t.m[4], t.m[5]}, Vec3{t.m[6], t.m[7], t.m[8]}};
}
inline Vec3 translation_of(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }

// The point p of the placement's frame in the world.
inline Vec3 to_world(const qb::Transform& t, const Vec3& p) { return add(turn(axes_of(t), p), translation_of(t)); }

// A world point in the placement's frame: the inverse of to_world, the
// origin for a placement that has none.
inline Vec3 to_local(const qb::Transform& t, const Vec3& p) {
    const Axes a = axes_of(t);
    const Vec3 d = sub(p, translation_of(t));
    // The inverse of the matrix whose rows are the axes, by its adjugate.
    const Vec3 c0 = cross(a[1], a[2]), c1 = cross(a[2], a[0]), c2 = cross(a[0], a[1]);
    const float det = dot(a[0], c0);
    if (!(det != 0.0f) || !std::isfinite(det)) return {0, 0, 0};
    return {dot(d, c0) / det, dot(d, c1) / det, dot(d, c2) / det};
}

// The object made from a data row in a branch, depth first, the root
// first; the bound keeps a damaged tree from hanging the walk.
inline GameObject* made_in_branch(GameObject* root, const qb::ObjectRef& ref, std::size_t bound) {
    if (!ref.file) return nullptr;
    std::vector<GameObject*> stack{root};
    for (std::size_t visited = 0; !stack.empty() && visited <= bound; ++visited) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (!o) continue;
        if (o->file == ref.file && o->index == ref.index) return o;
        for (auto it = o->children.rbegin(); it != o->children.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

}  // namespace game::pm
