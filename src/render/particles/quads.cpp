/*
 * Builds the quads of one particle instance and appends them to a vertex list, six vertices for
 * each particle drawn. build_quads() looks up how the orientation mode places a quad, works out
 * once in set_up() what the particles share, then gives each particle its size, colour, corners
 * and texture cell. Modes without a placement and streaks that cannot be projected add nothing.
 * The state that lasts beyond a call is the list of remembered colours, which set_up() extends.
 */
#include "render/particles/quads.h"

#include <algorithm>
#include <cmath>

#include "data/float_int.h"

namespace render {

namespace {

using F = QuadFacing;
using A = QuadAxis;

// Indexed by the orientation mode, so the order is fixed and the size must match the range check
// in quad_mode(). Modes 2, 8, 10 and 12 draw nothing.
constexpr QuadMode kModes[24] = {
    {F::kCamera, A::kNone},           // 0
    {F::kStreak, A::kToObject},       // 1
    {F::kNone, A::kNone},             // 2
    {F::kStreak, A::kVelocity},       // 3
    {F::kStreak, A::kInherited},      // 4
    {F::kStreak, A::kObject2},        // 5
    {F::kAxis, A::kParticle2},        // 6
    {F::kAxis, A::kObject2},          // 7
    {F::kNone, A::kNone},             // 8
    {F::kAxis, A::kObject0},          // 9
    {F::kNone, A::kNone},             // 10
    {F::kAxis, A::kObject1},          // 11
    {F::kNone, A::kNone},             // 12
    {F::kTurned, A::kNone},           // 13
    {F::kWorldPlane, A::kXY},         // 14
    {F::kObjectPlane, A::kNone},      // 15
    {F::kAxis, A::kParticle0},        // 16
    {F::kAxis, A::kParticle1},        // 17
    {F::kWorldPlane, A::kXY},         // 18
    {F::kWorldPlane, A::kXZ},         // 19
    {F::kWorldPlane, A::kYZ},         // 20
    {F::kParticlePlane, A::kXY},      // 21
    {F::kParticlePlane, A::kXZ},      // 22
    {F::kParticlePlane, A::kYZ},      // 23
};

constexpr float kTwoPi = 6.2831855f;

using Corners = std::array<Vec3, 4>;

// What every particle of the instance shares.
struct Setup {
    QuadMode mode;
    Rgba base;
    bool premultiply;  // additive blending
    bool scaled;       // a width or height scale other than 1
    bool size_from_value;
    float x = 0, y = 0;  // half extents before the particle's size
    float object_scale = 1;
};

// Mode 1 fades by the angle between the line from the eye to the object and the object's third
// axis, mode 2 by how nearly the view runs along that axis. Other modes keep the base.
Rgba fade(const ParticleView& view, const ParticleSource& s, Rgba base) {
    const qb::ParticleRendererDef& d = s.def();
    const game::RendererSettings& rs = *s.settings;
    const Vec3 n = pv::unit(pv::axis(s.placement, 2));
    if (rs.fade_mode == 1) {
        const Vec3 to_object = pv::unit(pv::sub(pv::origin(s.placement), view.eye));
        const float v = value_at(s, d.size_curve, 0.0f);
        const float f = pv::dot(to_object, n) * (1.0f - v) + 1.0f;
        if (f > 1.0f) return {0, 0, 0, 0};
        if (!s.cone) return base;
        const float a1 = std::sin(s.cone_outer_angle * 0.017453292f);
        const float a0 = std::sin(s.cone_inner_angle * 0.017453292f);
        if (f >= a1) return {0, 0, 0, 0};
        // Falls from full alpha at the inner angle to none at the outer. Angles 0 and 30 give a0 =
        // 0 and a1 = 0.5, so f = 0.4 leaves 0.1 / 0.5 = 0.2. Equal angles cannot divide by zero,
        // because f >= a1 has already returned.
        if (f >= a0) base[3] *= (a1 - f) / (a1 - a0);
        return base;
    }
    if (rs.fade_mode == 2) {
        const Vec3 forward = pv::neg(view.back);
        const float k = std::fabs(pv::dot(forward, n));
        // Fades over the last tenth: k = 0.95 leaves half the alpha and k = 1 none.
        if (k > 0.9f) base[3] *= 1.0f - (k - 0.9f) * 10.0f;
    }
    return base;
}

Setup set_up(const ParticleView& view, const ParticleSource& s) {
    const qb::ParticleRendererDef& d = s.def();
    const game::RendererSettings& rs = *s.settings;
    Setup u;
    u.mode = quad_mode(rs.orientation_mode);
    u.premultiply = rs.blend_mode != 2;
    u.base = base_colour(s);
    // Premultiplying comes before the fade and sets alpha to 1, so afterwards alpha carries only
    // the fade.
    if (u.premultiply) u.base = pv::premultiplied(u.base);
    u.base = fade(view, s, u.base);
    // The list only grows: with 3 remembered colours and 5 particles, entries 3 and 4 get the
    // current base while the first three keep theirs.
    if (rs.colour_mode == 0 && s.remembered && s.remembered->size() < s.particles.size())
        s.remembered->resize(s.particles.size(), u.base);
    u.scaled = d.width_scale != 1.0f || d.height_scale != 1.0f;
    u.size_from_value = rs.fade_mode == 3;
    u.object_scale = pv::length(pv::axis(s.placement, 0));
    u.x = d.width_scale * u.object_scale;
    u.y = d.height_scale * u.object_scale;
    return u;
}

// t is the age clamped to 0 to 1. Mode 7 without an override evaluates the colour value afresh and
// so bypasses the base and its fade. Modes not listed use the base.
Rgba particle_colour(const ParticleSource& s, const Setup& u, const game::Particle& p, std::size_t i, float t) {
    const Rgba& b = u.base;
    switch (s.settings->colour_mode) {
    case 0: return s.remembered && i < s.remembered->size() ? (*s.remembered)[i] : b;
    case 1: return {b[0] * t, b[1] * t, b[2] * t, b[3] * t};
    case 2: {
        const float k = 1.0f - t;
        return {b[0] * k, b[1] * k, b[2] * k, b[3] * k};
    }
    case 3: return {b[0] * p.alpha, b[1] * p.alpha, b[2] * p.alpha, b[3] * p.alpha};
    case 4: return {b[0], b[1], b[2], b[3] * t};
    case 5: return {b[0], b[1], b[2], b[3] * (1.0f - t)};
    case 7: return s.colour_override ? b : colour_at(s, s.def().colour, t);
    case 8: return {b[0] * p.colour[0], b[1] * p.colour[1], b[2] * p.colour[2], b[3] * p.colour[3]};
    default: return b;
    }
}

// The axis is returned at its own length; axis_corners() normalises it, streak_corners() only on
// request. The particle's own axes are turned into the world when its coordinates are in the
// placement's frame.
Vec3 quad_axis(const ParticleSource& s, QuadAxis axis, const game::Particle& p, const Vec3& at) {
    const bool space = s.settings->space;
    switch (axis) {
    case A::kToObject: return pv::sub(pv::origin(s.placement), at);
    case A::kVelocity: return p.velocity;
    case A::kInherited: return s.inherited_velocity;
    case A::kObject0: return pv::axis(s.placement, 0);
    case A::kObject1: return pv::axis(s.placement, 1);
    case A::kObject2: return pv::axis(s.placement, 2);
    case A::kParticle0: return space ? pv::turn(s.placement, p.orientation[0]) : p.orientation[0];
    case A::kParticle1: return space ? pv::turn(s.placement, p.orientation[1]) : p.orientation[1];
    case A::kParticle2: return space ? pv::turn(s.placement, p.orientation[2]) : p.orientation[2];
    default: return {0, 0, 0};
    }
}

// Modes 0 and 13.
Corners camera_corners(const ParticleView& view, const ParticleSource& s, const Vec3& at, float size, float ex,
                       float ey, float rotation, bool turned) {
    const float ox = s.settings->offset_x, oy = s.settings->offset_y;
    Vec3 r = view.right, up = view.up;
    float grow = 0;
    if (turned) {
        // Rotation counts in turns: 0.25 makes right point where up was and up point to the old
        // left.
        const float theta = kTwoPi * rotation;
        const float c = std::cos(theta), sn = std::sin(theta);
        r = pv::add(pv::mul(view.right, c), pv::mul(view.up, sn));
        up = pv::sub(pv::mul(view.up, c), pv::mul(view.right, sn));
    } else {
        // The world length of size pixels at the particle's distance: depth -100, size 2 and a
        // pixel scale of 1000 give 0.2. It changes only the offset, not the extents.
        grow = -view.depth(at) * size / view.pixel_scale;
    }
    const Vec3 m = pv::add(pv::add(at, pv::mul(up, (ey + grow) * oy)), pv::mul(r, (ex + grow) * ox));
    const Vec3 rx = pv::mul(r, ex), uy = pv::mul(up, ey);
    return {pv::sub(pv::sub(m, rx), uy), pv::sub(pv::add(m, rx), uy), pv::add(pv::add(m, rx), uy),
            pv::add(pv::sub(m, rx), uy)};
}

// Modes 1, 3, 4 and 5; false when the streak is not drawn.
bool streak_corners(const ParticleView& view, const ParticleSource& s, const game::Particle& p, const Vec3& at,
                    float ey, QuadAxis axis, Corners& out) {
    const game::RendererSettings& rs = *s.settings;
    Vec3 a = quad_axis(s, axis, p, at);
    if (rs.axis_normalise != 0 && pv::length(a) > 1e-9f) a = pv::unit(a);
    const Vec3 q = pv::add(at, pv::mul(a, rs.axis_length));
    const float depth_p = view.depth(at), depth_q = view.depth(q);
    // The streak's end point must lie at least 5 units in front of the camera; the negated test
    // also rejects NaN.
    if (!(depth_q <= -5.0f)) return false;
    // The screen positions divide by depth(P): a particle on the camera
    // plane (or behind it) would give infinite corners.
    if (depth_p > -1e-3f) return false;
    const float dist = -depth_p;
    const Vec3 from_eye_p = pv::sub(at, view.eye), from_eye_q = pv::sub(q, view.eye);
    const float sp = -pv::dot(from_eye_p, view.right) / depth_p, tp = -pv::dot(from_eye_p, view.up) / depth_p;
    const float sq = -pv::dot(from_eye_q, view.right) / depth_q, tq = -pv::dot(from_eye_q, view.up) / depth_q;
    // The difference of the two projected points, scaled back to the particle's distance. With P
    // at x = 0, 10 away, and Q at x = 2, 20 away, dx = (0.1 - 0) * 10 = 1.
    const float dx = (sq - sp) * dist, dy = (tq - tp) * dist;
    float len = std::sqrt(dx * dx + dy * dy);
    // Avoids 0 / 0; ux and uy then become 0 and all four corners meet at the particle, leaving no
    // area.
    if (len == 0.0f) len = 1e-6f;
    const float ux = dx / len, uy = dy / len;
    const Vec3 o = pv::mul(pv::sub(pv::mul(view.right, uy), pv::mul(view.up, ux)), ey);
    const Vec3 head = pv::add(at, pv::add(pv::mul(view.right, dx + ey * ux), pv::mul(view.up, dy + ey * uy)));
    const Vec3 tail = pv::sub(at, pv::mul(pv::add(pv::mul(view.right, ux), pv::mul(view.up, uy)), ey));
    // A diamond: two side corners ey from the particle, the head ey past the projected end, and
    // the tail ey behind.
    out = {pv::add(at, o), head, pv::sub(at, o), tail};
    return true;
}

// Modes 6, 7, 9, 11, 16 and 17.
Corners axis_corners(const ParticleView& view, const ParticleSource& s, const game::Particle& p, const Vec3& at,
                     float ex, float ey, QuadAxis axis) {
    // The quad turns about its axis towards the eye. A zero axis, or one exactly along the line of
    // sight, makes the cross product zero; unit() leaves that alone and the quad has no area.
    const Vec3 a = pv::unit(quad_axis(s, axis, p, at));
    const Vec3 v = pv::unit(pv::sub(at, view.eye));
    const Vec3 w = pv::unit(pv::cross(v, a));
    const Vec3 side = pv::mul(w, ex), along = pv::mul(a, ey);
    const Vec3 m = pv::add(pv::add(at, pv::mul(side, s.settings->offset_x)), pv::mul(along, s.settings->offset_y));
    return {pv::add(pv::sub(m, side), along), pv::add(pv::add(m, side), along), pv::sub(pv::add(m, side), along),
            pv::sub(pv::sub(m, side), along)};
}

// Corners passed here are in the coordinates of the raw position, so the placement is applied
// once, to the finished corners.
Corners mapped(const ParticleSource& s, Corners c) {
    if (!s.settings->space) return c;
    for (Vec3& v : c) v = pv::to_world(s.placement, v);
    return c;
}

// Modes 14, 18, 19 and 20, from the raw position.
Corners world_plane_corners(const ParticleSource& s, const game::Particle& p, float ex, float ey, QuadAxis plane) {
    const game::RendererSettings& rs = *s.settings;
    float a = ey, b = ex;
    if (rs.rotation_flag) {
        const float theta = kTwoPi * p.rotation;
        const float c = std::cos(theta), sn = std::sin(theta);
        a = c * ey - sn * ex;
        b = c * ex + sn * ey;
    }
    float x = p.position[0], y = p.position[1];
    const float z = p.position[2];
    x += rs.offset_x * a;
    y += rs.offset_y * b;
    if (plane == A::kXZ)
        return mapped(s, {Vec3{x - a, y, z - b}, Vec3{x + a, y, z - b}, Vec3{x + a, y, z + b}, Vec3{x - a, y, z + b}});
    if (plane == A::kYZ)
        return mapped(s, {Vec3{x, y - a, z - b}, Vec3{x, y + a, z - b}, Vec3{x, y + a, z + b}, Vec3{x, y - a, z + b}});
    return mapped(s, {Vec3{x - a, y - b, z}, Vec3{x + a, y - b, z}, Vec3{x + a, y + b, z}, Vec3{x - a, y + b, z}});
}

// Mode 15.
Corners object_plane_corners(const ParticleSource& s, const game::Particle& p, float ex, float ey) {
    const game::RendererSettings& rs = *s.settings;
    Vec3 raw = p.position;
    raw[1] += rs.offset_x * ey;
    raw[0] += rs.offset_y * ex;
    const float theta = rs.rotation_flag ? kTwoPi * p.rotation : 0.0f;
    const float c = std::cos(theta), sn = std::sin(theta);
    const Vec3 c0 = pv::axis(s.placement, 0), c1 = pv::axis(s.placement, 1);
    // These axes are already world directions, so only the centre goes through the placement. At
    // rotation 0, v1 runs along the second axis with ey and v2 along the first with ex.
    const Vec3 v1 = pv::mul(pv::sub(pv::mul(c1, c), pv::mul(c0, sn)), ey);
    const Vec3 v2 = pv::mul(pv::add(pv::mul(c0, c), pv::mul(c1, sn)), ex);
    const Vec3 m = rs.space ? pv::to_world(s.placement, raw) : raw;
    return {pv::sub(pv::add(m, v1), v2), pv::add(pv::add(m, v1), v2), pv::add(pv::sub(m, v1), v2),
            pv::sub(pv::sub(m, v1), v2)};
}

// Modes 21, 22 and 23, from the raw position.
Corners particle_plane_corners(const ParticleSource& s, const game::Particle& p, float ex, float ey, QuadAxis plane) {
    const game::RendererSettings& rs = *s.settings;
    const game::Axes& o = p.orientation;
    Vec3 m = p.position;
    Vec3 e1, e2;
    // In each plane e1 goes with ey and offset_x, e2 with ex and offset_y. The offsets follow the
    // coordinate axes, while the edges follow the particle's axes.
    if (plane == A::kXY) {
        e1 = pv::mul(o[0], ey);
        e2 = pv::mul(o[1], ex);
        m[0] += rs.offset_x * ey;
        m[1] += rs.offset_y * ex;
    } else if (plane == A::kXZ) {
        e1 = pv::mul(o[0], ey);
        e2 = pv::mul(o[2], ex);
        m[0] += rs.offset_x * ey;
        m[2] += rs.offset_y * ex;
    } else {
        e1 = pv::mul(o[1], ey);
        e2 = pv::mul(o[2], ex);
        m[1] += rs.offset_x * ey;
        m[2] += rs.offset_y * ex;
    }
    return mapped(s, {pv::sub(pv::add(m, e1), e2), pv::add(pv::add(m, e1), e2), pv::add(pv::sub(m, e1), e2),
                      pv::sub(pv::sub(m, e1), e2)});
}

}  // namespace

QuadMode quad_mode(std::int32_t mode) {
    if (mode < 0 || mode > 23) return {F::kNone, A::kNone};
    return kModes[mode];
}

// Picks one of 16 cells in a 4 by 4 grid. In mode 1, t = 0.6 gives 9.6, cut to 9, so column 1 and
// row 2: u = 0.25, v = 0.5. At t = 1 the masks wrap 16 to cell 0. Mode 2 picks the cell by the
// serial, whatever the age.
AtlasCell atlas_cell(std::int32_t atlas_mode, float t, std::int32_t serial) {
    std::int32_t frame;
    if (atlas_mode == 1)
        frame = qb::truncate_to_int32(t * 16.0f);
    else if (atlas_mode == 2)
        frame = serial & 15;
    else
        return {};
    return {float(frame & 3) * 0.25f, float((frame >> 2) & 3) * 0.25f, 0.25f};
}

// The factor reaches full strength at 4, and distance then dims it: 2 at distance 1000 gives 0.5 *
// exp(-0.7), about 0.25.
float glow_dimming(float glow_factor, float distance) {
    return std::min(0.25f * glow_factor, 1.0f) * std::exp(-0.0007f * distance);
}

void build_quads(const ParticleView& view, const ParticleSource& s, std::vector<ParticleVertex>& out) {
    const game::RendererSettings& rs = *s.settings;
    const QuadMode mode = quad_mode(rs.orientation_mode);
    if (mode.facing == F::kNone) return;
    if (mode.facing == F::kParticlePlane && !rs.orientation_flag) return;
    const Setup u = set_up(view, s);
    const bool near_test = mode.facing == F::kCamera || mode.facing == F::kTurned || mode.facing == F::kStreak;
    const bool own_extents = mode.facing == F::kWorldPlane || mode.facing == F::kObjectPlane;
    const qb::ParticleRendererDef& d = s.def();

    for (std::size_t i = 0; i < s.particles.size(); ++i) {
        const game::Particle& p = s.particles[i];
        const Vec3 at = rs.space ? pv::to_world(s.placement, p.position) : p.position;
        // -depth is the distance in front of the camera: with near_distance 10, a particle 8 away
        // is skipped. Axis and plane quads are not tested.
        if (near_test && rs.near_distance >= -view.depth(at)) continue;
        const float size = p.size;
        float x = u.x, y = u.y;
        if (u.size_from_value) {
            const float v = value_at(s, d.size_curve, p.age);
            x = d.width_scale * v;
            y = d.height_scale * v;
        }
        float ex = x * size, ey = y * size;
        // With both scales at 1, world-plane and object-plane quads use the bare size, axis quads
        // only for ey. Size 3 and object scale 2 give 3 by 3 for the former, ex = 6 and ey = 3 for
        // the latter.
        if (!u.scaled && (own_extents || mode.facing == F::kAxis)) {
            ey = size;
            if (own_extents) ex = size;
        }
        const float t = std::clamp(p.age, 0.0f, 1.0f);
        Rgba colour = particle_colour(s, u, p, i, t);
        // Folds the alpha left by the fade or colour mode into the colour: (0.5, 0, 0) with alpha
        // 0.5 becomes (0.25, 0, 0) with alpha 1. Mode 0 is left out, as its remembered colours
        // were taken from the premultiplied base.
        if (u.premultiply && rs.colour_mode != 0) colour = pv::premultiplied(colour);
        if (view.glow) {
            const float k = glow_dimming(d.glow_factor, pv::length(pv::sub(at, view.eye)));
            for (int c = 0; c < 3; ++c) colour[c] *= k;
        }

        Corners corners;
        switch (mode.facing) {
        case F::kCamera: corners = camera_corners(view, s, at, size, ex, ey, 0, false); break;
        case F::kTurned: corners = camera_corners(view, s, at, size, ex, ey, p.rotation, true); break;
        case F::kStreak:
            if (!streak_corners(view, s, p, at, ey, mode.axis, corners)) continue;
            break;
        case F::kAxis: corners = axis_corners(view, s, p, at, ex, ey, mode.axis); break;
        case F::kWorldPlane: corners = world_plane_corners(s, p, ex, ey, mode.axis); break;
        case F::kObjectPlane: corners = object_plane_corners(s, p, ex, ey); break;
        case F::kParticlePlane: corners = particle_plane_corners(s, p, ex, ey, mode.axis); break;
        case F::kNone: continue;
        }

        const AtlasCell cell = atlas_cell(rs.atlas_mode, t, p.serial);
        const float u0 = cell.u, v0 = cell.v, u1 = cell.u + cell.size, v1 = cell.v + cell.size;
        pv::push_quad(out, corners, {{{u1, v1}, {u0, v1}, {u0, v0}, {u1, v0}}}, colour);
    }
}

}  // namespace render
