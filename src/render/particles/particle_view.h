#pragma once
// What every particle shape builder shares: the one vertex format, the view
// a pass is drawn from, and the small vector helpers, each operation in the
// float order the shapes are written in (sums left to right).
//
// The builders (quads.h, shapes.h) only append vertices; the GL side
// (particle_renderer.h) uploads them. So every shape can be checked without
// a GL context.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "assets/scene.h"
#include "game/world/game_object.h"

namespace render {

using Vec3 = game::Vec3;
using Rgba = std::array<float, 4>;

// Nine floats, 36 bytes: position (attribute 0), texture coordinate
// (attribute 1), colour (attribute 2).
struct ParticleVertex {
    float x, y, z;
    float u, v;
    float r, g, b, a;
};
static_assert(sizeof(ParticleVertex) == 36);

// One pass's camera. Matrices are column-major.
struct ParticleView {
    std::array<float, 16> vp{};
    std::array<float, 16> view{};
    Vec3 eye{};
    Vec3 right{};  // (view[0], view[4], view[8])
    Vec3 up{};     // (view[1], view[5], view[9])
    Vec3 back{};   // (view[2], view[6], view[10]): view space's z axis
    float pixel_scale = 0;  // |(vp[0], vp[4], vp[8])| x (viewport width - 1) x 0.5
    bool glow = false;

    static ParticleView make(const float* vp, const float* view, const float* eye, int viewport_width, bool glow);

    // View-space coordinates of a world point; depth is z (negative in front).
    float depth(const Vec3& p) const { return p[0] * view[2] + p[1] * view[6] + p[2] * view[10] + view[14]; }
    float view_x(const Vec3& p) const { return p[0] * view[0] + p[1] * view[4] + p[2] * view[8] + view[12]; }
    float view_y(const Vec3& p) const { return p[0] * view[1] + p[1] * view[5] + p[2] * view[9] + view[13]; }
    // The world point at view-space (x, y, z): the view is rigid, so its
    // inverse is the transposed rotation after the translation.
    Vec3 from_view(float x, float y, float z) const;
};

namespace pv {

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 mul(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 neg(const Vec3& a) { return {-a[0], -a[1], -a[2]}; }
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Unit length; a vector of length 1e-9 or less is left as it is.
inline Vec3 unit(const Vec3& a) {
    const float l = length(a);
    return l > 1e-9f ? mul(a, 1.0f / l) : a;
}

// A placement's rotation rows (the object's axes in the world) and origin.
inline Vec3 axis(const qb::Transform& t, int i) { return {t.m[3 * i], t.m[3 * i + 1], t.m[3 * i + 2]}; }
inline Vec3 origin(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }
// v.x c0 + v.y c1 + v.z c2: a direction of the placement's frame in the world.
inline Vec3 turn(const qb::Transform& t, const Vec3& v) {
    Vec3 out;
    for (int i = 0; i < 3; ++i) out[i] = v[0] * t.m[i] + v[1] * t.m[3 + i] + v[2] * t.m[6 + i];
    return out;
}
inline Vec3 to_world(const qb::Transform& t, const Vec3& p) { return add(turn(t, p), origin(t)); }

inline Rgba premultiplied(const Rgba& c) { return {c[0] * c[3], c[1] * c[3], c[2] * c[3], 1.0f}; }

inline ParticleVertex vertex(const Vec3& p, float u, float v, const Rgba& c) {
    return {p[0], p[1], p[2], u, v, c[0], c[1], c[2], c[3]};
}

// Corners 0 to 3 as the triangles (0, 1, 2) and (0, 2, 3), one colour.
void push_quad(std::vector<ParticleVertex>& out, const std::array<Vec3, 4>& corners,
               const std::array<std::array<float, 2>, 4>& uv, const Rgba& colour);
// The same with a colour per corner.
void push_quad(std::vector<ParticleVertex>& out, const std::array<Vec3, 4>& corners,
               const std::array<std::array<float, 2>, 4>& uv, const std::array<Rgba, 4>& colours);

}  // namespace pv

}  // namespace render
