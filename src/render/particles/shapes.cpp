/*
 * Turns sparks, trailers, trails and particles into world-space triangles, appended to the
 * caller's vertex list. Sparks, trailers, pyramids and rings are built directly from each
 * element's position and axes. The two ribbon builders instead project their points to view-plane
 * coordinates per unit of distance, widen the line there at right angles to its direction, and
 * carry both edges back into the world, so the ribbon faces the camera. Both refill the same lists
 * in ShapeScratch, so one scratch object serves one call at a time.
 */
#include "render/particles/shapes.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr float kTwoPi = 6.2831855f;

using Corners = std::array<Vec3, 4>;
using Uvs = std::array<std::array<float, 2>, 4>;

// A point of the view plane at (sx, sy) per unit of distance, carried back
// into the world at that distance.
Vec3 carried_back(const ParticleView& view, float sx, float sy, float distance) {
    // The view looks along negative z, hence the minus. This undoes the division that gave sx and
    // sy: view x 6 at distance 3 is sx 2, and 2 * 3 is 6 again.
    return view.from_view(sx * distance, sy * distance, -distance);
}

}  // namespace

// The kite's long axis is the velocity as seen on screen. The tail q lies 220 times the velocity
// behind the head p; o points sideways and e towards the tail, both scaled to the spark's width.
void build_sparks(const ParticleView& view, const game::SparkEmitter& emitter, std::vector<ParticleVertex>& out) {
    for (const game::Spark& s : emitter.sparks) {
        const float a = s.life;
        // Negated so that a NaN life is skipped along with 0 and below.
        if (!(a > 0.0f)) continue;
        const Vec3 p = s.position;
        const Vec3 q = pv::sub(p, pv::mul(s.velocity, 220.0f));
        const Vec3 d = pv::sub(q, p);
        const float dr = pv::dot(d, view.right), du = pv::dot(d, view.up);
        float len = std::sqrt(dr * dr + du * du);
        // Motion straight along the line of sight gives dr = du = 0; the tiny length avoids 0 / 0,
        // and o and e then come out as zero.
        if (len == 0.0f) len = 1e-6f;
        const float w = s.width;
        const Vec3 o = pv::mul(pv::mul(pv::sub(pv::mul(view.right, du), pv::mul(view.up, dr)), w), 1.0f / len);
        const Vec3 e = pv::mul(pv::mul(pv::add(pv::mul(view.right, dr), pv::mul(view.up, du)), w), 1.0f / len);
        const float k = 1.0f - a;
        // h falls slowly at first, and green and blue carry one more factor of life, so red
        // outlasts them: life 1 gives (1, 1, 0.75), life 0.5 gives (0.75, 0.375, 0.28).
        const float h = 1.0f - k * k;
        const Rgba colour{h, a * h, 0.75f * a * h, 1.0f};
        pv::push_quad(out, {pv::add(p, o), pv::sub(p, e), pv::sub(p, o), pv::add(q, e)},
                      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, colour);
    }
}

// The ribbon's two edges are position + span and position - span. A point's fade is its v texture
// coordinate, not an alpha; the colours blend from one point to the next.
void build_trailer(const game::AttackTrailer& trailer, std::vector<ParticleVertex>& out) {
    const std::vector<game::TrailerPoint>& points = trailer.points;
    if (points.size() < 2) return;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const game::TrailerPoint &a = points[k], &b = points[k + 1];
        // A break at either end drops the quad, so one breaking point inside the ribbon removes
        // both quads that touch it.
        if (a.breaks || b.breaks || b.life < 0.0f) continue;
        const Rgba ca{a.colour[0], a.colour[1], a.colour[2], 1.0f};
        const Rgba cb{b.colour[0], b.colour[1], b.colour[2], 1.0f};
        pv::push_quad(out,
                      {pv::add(a.position, a.span), pv::sub(a.position, a.span), pv::sub(b.position, b.span),
                       pv::add(b.position, b.span)},
                      {{{0, a.fade}, {1, a.fade}, {1, b.fade}, {0, b.fade}}}, {ca, ca, cb, cb});
    }
}

// The apex sits at the particle's position, and the base corners are offsets from it along the
// three frame axes. Orientation 0 takes the frame from the particle or the identity; 1 to 3 build
// it from the line of sight and axis orientation - 1.
void build_triangles(const ParticleView& view, const ParticleSource& s, std::vector<ParticleVertex>& out) {
    const game::RendererSettings& rs = *s.settings;
    const std::int32_t orientation = rs.triangle_frame;
    if (orientation < 0 || orientation > 3) return;
    const bool additive = rs.blend_mode != 2;
    const qb::Transform& t = s.placement;
    for (const game::Particle& p : s.particles) {
        const float age = std::clamp(p.age, 0.0f, 1.0f);
        Rgba colour = colour_at(s, s.def().colour, age);
        if (const game::Rgba* o = s.colour_override) {
            // A negative override alpha keeps the alpha of the colour curve: (1, 0, 0, -1) is red
            // that still fades with age.
            const float alpha = (*o)[3] < 0.0f ? colour[3] : (*o)[3];
            colour = {(*o)[0], (*o)[1], (*o)[2], alpha};
        }
        if (additive) colour = pv::premultiplied(colour);

        Vec3 at = rs.space ? pv::to_world(t, p.position) : p.position;
        // Without rs.space the position is not transformed, but orientations 1 to 3 still shift it
        // by the placement's origin.
        if (orientation != 0 && !rs.space) at = pv::add(at, pv::origin(t));
        std::array<Vec3, 3> frame;
        if (orientation == 0) {
            frame = rs.orientation_flag ? p.orientation : game::kIdentityAxes;
            if (rs.space)
                for (Vec3& a : frame) a = pv::turn(t, a);
        } else {
            const int i = orientation - 1;
            const Vec3 x = rs.space ? pv::axis(t, i) : game::kIdentityAxes[std::size_t(i)];
            const Vec3 y = rs.space ? pv::axis(t, 1) : game::kIdentityAxes[1];
            // w is perpendicular to both the line of sight and x, so the frame turns about x as
            // the eye moves.
            const Vec3 w = pv::unit(pv::cross(pv::unit(pv::sub(at, view.eye)), x));
            frame = {w, x, pv::cross(w, y)};
        }
        std::array<Vec3, 4> corner;
        for (int k = 0; k < 3; ++k) {
            const Vec3& c = p.triangle[std::size_t(k)];
            corner[std::size_t(k)] = pv::add(
                pv::add(pv::add(at, pv::mul(frame[0], c[0])), pv::mul(frame[1], c[1])), pv::mul(frame[2], c[2]));
        }
        corner[3] = at;
        // The base has to vanish under either blend: black adds nothing, and alpha 0 hides the
        // colour. Keeping the same rgb in the alpha case stops the faces darkening towards the
        // base.
        const Rgba base = additive ? Rgba{0, 0, 0, 1} : Rgba{colour[0], colour[1], colour[2], 0};
        auto put = [&](int k) {
            if (k == 3) {
                out.push_back(pv::vertex(corner[3], p.texture_offset[0], p.texture_offset[1], colour));
                return;
            }
            const auto& uv = p.triangle_uv[std::size_t(k)];
            out.push_back(pv::vertex(corner[std::size_t(k)], uv[0], uv[1], base));
        };
        // Three side faces, each holding the apex (3) once; the base 0, 1, 2 is not drawn.
        for (const int k : {0, 3, 2, 0, 1, 3, 1, 2, 3}) put(k);
    }
}

// Each circle has its own radius, colour and height along the normal, so unequal heights turn the
// flat ring into a sloping band. Orientation 3 lies in the view plane and uses no heights; 0 to 2
// take their plane from kPlanes or from the particle's axes.
void build_ring(const ParticleView& view, const ParticleSource& s, std::vector<ParticleVertex>& out) {
    const game::RendererSettings& rs = *s.settings;
    const std::int32_t orientation = rs.ring_orientation;
    if (orientation < 0 || orientation > 3) return;
    const bool additive = rs.blend_mode != 2;
    const qb::Transform& t = s.placement;
    // Fixed planes: normal, first and second in-plane axis.
    static constexpr std::array<std::array<Vec3, 3>, 3> kPlanes = {{
        {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}},
        {{{0, -1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
    }};
    for (const game::Particle& p : s.particles) {
        const float age = p.age, size = p.size;
        const float ri = value_at(s, *rs.inner_radius, age) * size;
        const float ro = value_at(s, *rs.outer_radius, age) * size;
        float hi = 0, ho = 0;
        if (orientation != 3) {
            hi = value_at(s, *rs.inner_height, age) * size;
            ho = value_at(s, *rs.outer_height, age) * size;
        }
        const Vec3 at = rs.space ? pv::to_world(t, p.position) : p.position;
        Vec3 n{}, a, b;
        if (orientation == 3) {
            const float depth = view.depth(at);
            // Depth is negative ahead of the eye. With d = -depth the ring stays if ro *
            // pixel_scale / d + d >= 5, so only rings nearer than 5 can fail: with ro *
            // pixel_scale = 4, d = 2 gives 4 and is skipped, d = 1 gives 5 and stays. The negated
            // test also drops NaN.
            if (depth == 0.0f || !(-(ro * view.pixel_scale) / depth - depth >= 5.0f)) continue;
            a = view.up;
            b = view.right;
        } else {
            // Orientations 1 and 2 differ from kPlanes in sign even for unrotated axes: 1 has the
            // normal (0, 1, 0) here but (0, -1, 0) in the table. Heights follow the normal, so the
            // two sources are not interchangeable.
            if (rs.orientation_flag) {
                const game::Axes& o = p.orientation;
                if (orientation == 0) {
                    n = o[2], a = o[1], b = o[0];
                } else if (orientation == 1) {
                    n = o[1], a = pv::neg(o[2]), b = o[0];
                } else {
                    n = pv::neg(o[0]), a = o[1], b = o[2];
                }
            } else {
                n = kPlanes[std::size_t(orientation)][0];
                a = kPlanes[std::size_t(orientation)][1];
                b = kPlanes[std::size_t(orientation)][2];
            }
            if (rs.space) {
                n = pv::turn(t, n);
                a = pv::turn(t, a);
                b = pv::turn(t, b);
            }
        }
        Rgba inner = colour_at(s, *rs.inner_colour, age), outer = colour_at(s, *rs.outer_colour, age);
        if (additive) {
            inner = pv::premultiplied(inner);
            outer = pv::premultiplied(outer);
        }
        const float rho = rs.rotation_flag ? p.rotation : 0.0f;
        const Vec3 inner_centre = pv::add(at, pv::mul(n, hi)), outer_centre = pv::add(at, pv::mul(n, ho));
        // Point k lies 18 degrees times k round from a towards b. The rotation slides the texture
        // and leaves the geometry alone: rho 0.25 with texture_repeat 2 runs u from 0.5 to 2.5.
        auto edge = [&](int k, Vec3& in, Vec3& outer_point, float& u) {
            const float phi = float(k) * (kTwoPi * 0.05f);
            const Vec3 dir = pv::add(pv::mul(a, std::cos(phi)), pv::mul(b, std::sin(phi)));
            in = pv::add(inner_centre, pv::mul(dir, ri));
            outer_point = pv::add(outer_centre, pv::mul(dir, ro));
            u = (float(k) / 20.0f + rho) * rs.texture_repeat;
        };
        Vec3 in0, out0;
        float u0;
        edge(0, in0, out0, u0);
        for (int k = 0; k < 20; ++k) {
            Vec3 in1, out1;
            float u1;
            // k + 1 reaches 20, which is the start position again but with u a full texture_repeat
            // further on; reusing edge 0 there would run the texture backwards across the last
            // segment.
            edge(k + 1, in1, out1, u1);
            const ParticleVertex c0 = pv::vertex(in0, u0, 0, inner), c1 = pv::vertex(out0, u0, 1, outer),
                                 c2 = pv::vertex(in1, u1, 0, inner), c3 = pv::vertex(out1, u1, 1, outer);
            // Both triangles share the diagonal from this inner point to the next outer one.
            for (const ParticleVertex* v : {&c0, &c2, &c3, &c0, &c3, &c1}) out.push_back(*v);
            in0 = in1, out0 = out1, u0 = u1;
        }
    }
}

// A trail without a definition counts as additive.
bool trail_additive(const game::Trail& trail) { return !trail.definition || trail.definition->streamer_mode != 2; }

// Works in three passes: collect the sections (the points, then the owner), project them, then
// emit one quad between each section and the one before. With no points only the owner's section
// is left, and nothing is drawn.
void build_trail(const ParticleView& view, const game::Trail& trail, const Vec3& owner, float now,
                 std::vector<ParticleVertex>& out, ShapeScratch& scratch) {
    if (!trail.settings) return;
    const game::StreamerSettings& d = *trail.settings;
    // Whole periods are taken off every v alike, which keeps the numbers small and the spacing
    // unchanged. With period 1000 and now 3250 the shift is 3, so the owner gets v 0.25 and a
    // point with texture 2.9 gets -0.1.
    const float shift = d.period != 0.0f ? std::floor(now / d.period) : 0.0f;
    std::vector<ShapeScratch::Section>& cs = scratch.sections;
    cs.clear();
    for (std::size_t k = 0; k < trail.points.size(); ++k) {
        const game::TrailPoint& p = trail.points[k];
        const float f = d.life != 0.0f ? (now - p.birth_time) / d.life : 0.0f;
        ShapeScratch::Section c;
        c.position = p.position;
        c.width = d.start_width + f * (d.end_width - d.start_width);
        // The first point, at the far end from the owner, is forced to alpha 0 so the ribbon fades
        // out there instead of ending in a hard edge.
        c.alpha = k == 0 ? 0.0f : d.start_alpha + f * (d.end_alpha - d.start_alpha);
        c.v = p.texture - shift;
        cs.push_back(c);
    }
    ShapeScratch::Section last;
    last.position = owner;
    last.width = d.start_width;
    last.alpha = d.start_alpha;
    last.v = d.period != 0.0f ? now / d.period - shift : 0.0f;
    cs.push_back(last);
    if (cs.size() < 2) return;

    for (ShapeScratch::Section& c : cs) {
        c.depth = view.depth(c.position);
        // Marks sections behind the eye or less than 1 unit ahead. The clamp on distance keeps
        // their projection finite, and the loop below hides them.
        c.near = c.depth >= -1.0f;
        c.distance = std::max(-c.depth, 1.0f);
        c.sx = view.view_x(c.position) / c.distance;
        c.sy = view.view_y(c.position) / c.distance;
    }
    const bool additive = trail_additive(trail);
    // Each cross-section's two edges, then the quads between them.
    std::array<Vec3, 2> previous{};
    Rgba previous_colour{};
    for (std::size_t k = 0; k < cs.size(); ++k) {
        // Each section takes its direction from the segment to the next one; the last has none and
        // reuses the segment before it.
        const std::size_t from = k + 1 < cs.size() ? k : k - 1;
        const ShapeScratch::Section &a = cs[from], &b = cs[from + 1];
        const ShapeScratch::Section& c = cs[k];
        float ox = 0, oy = 0, alpha = c.alpha;
        // A segment with a near end has no usable screen direction, so the section gets no width
        // and no alpha. The quad is still emitted, and the ribbon fades back in towards the next
        // section that is clear.
        if (a.near || b.near) {
            alpha = 0;
        } else {
            const float dx = b.sx - a.sx, dy = b.sy - a.sy;
            const float len = std::sqrt(dx * dx + dy * dy);
            if (len != 0.0f) {
                // Dividing by distance cancels against carried_back, so width is the world
                // distance from the centre line to each edge: width 3 at distance 10 is 0.3 here
                // and 3 again in the world.
                ox = -dy / len * c.width / c.distance;
                oy = dx / len * c.width / c.distance;
            }
        }
        const std::array<Vec3, 2> edges{carried_back(view, c.sx - ox, c.sy - oy, c.distance),
                                        carried_back(view, c.sx + ox, c.sy + oy, c.distance)};
        const float clamped = std::clamp(alpha, 0.0f, 1.0f);
        const Rgba colour = additive ? Rgba{clamped, clamped, clamped, 1} : Rgba{1, 1, 1, clamped};
        if (k > 0) {
            const float v0 = cs[k - 1].v, v1 = c.v;
            pv::push_quad(out, {previous[0], previous[1], edges[1], edges[0]}, {{{0, v0}, {1, v0}, {1, v1}, {0, v1}}},
                          {previous_colour, previous_colour, colour, colour});
        }
        previous = edges;
        previous_colour = colour;
    }
}

namespace {

// The colour of a stream's particle.
Rgba stream_colour(const ParticleSource& s, const Rgba& base, const game::Particle& p, bool additive) {
    // Modes 1 and 2 fade the colour in or out with age, alpha included. Modes 4 and 5 return at
    // once with alpha already multiplied into the colour, whatever `additive` says.
    const float t = std::clamp(p.age, 0.0f, 1.0f);
    Rgba c;
    switch (s.settings->stream_colour_mode) {
    case 1: c = {base[0] * t, base[1] * t, base[2] * t, base[3] * t}; break;
    case 2: {
        const float k = 1.0f - t;
        c = {base[0] * k, base[1] * k, base[2] * k, base[3] * k};
        break;
    }
    case 4: return pv::premultiplied(s.colour_override ? base : colour_at(s, s.def().colour, t));
    case 5: {
        const float k = base[3] * p.alpha;
        return {base[0] * k, base[1] * k, base[2] * k, 1.0f};
    }
    default: c = base; break;
    }
    return additive ? pv::premultiplied(c) : c;
}

// Whether the run goes on from particle i to the next.
bool continues(const game::RendererSettings& rs, const game::Particle& p, const game::Particle& next) {
    // Without splitting, the whole instance is one run.
    if (!rs.split) return true;
    if (rs.split_gap == 0.0f) return (p.flags & game::Particle::kRelative) != 0;
    // Turns the age difference back into time: ages 0.5 and 0.4 at a rate of 0.001 are 100 apart.
    // A rate of 0 counts as no gap.
    const float per_age = p.age_rate != 0.0f ? 1.0f / p.age_rate : 0.0f;
    return (p.age - next.age) * per_age <= rs.split_gap;
}

// Draws particles first up to, but not including, end as one ribbon; a single particle has no
// direction and draws nothing.
void stream_run(const ParticleView& view, const ParticleSource& s, std::size_t first, std::size_t end,
                std::vector<ParticleVertex>& out, ShapeScratch& scratch) {
    const game::RendererSettings& rs = *s.settings;
    const std::size_t n = end - first;
    if (n < 2) return;
    std::vector<ShapeScratch::Section>& ps = scratch.sections;
    std::vector<ShapeScratch::Offset>& offs = scratch.offsets;
    // The offsets are summed with += below, so values left from the previous run must be cleared.
    ps.assign(n, {});
    offs.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        ShapeScratch::Section& c = ps[i];
        c.position = s.particles[first + i].position;
        // A point nearer than 2, or behind the eye, keeps its view x and y but is drawn at
        // distance 2.
        c.distance = std::max(-view.depth(c.position), 2.0f);
        c.sx = view.view_x(c.position) / c.distance;
        c.sy = view.view_y(c.position) / c.distance;
    }
    // Each segment adds its unit normal to both of its ends, so inner points hold the sum of two
    // and end points one. The 1e-6 makes a segment of no length add zero instead of NaN.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const float dx = ps[i + 1].sx - ps[i].sx, dy = ps[i + 1].sy - ps[i].sy;
        const float len = std::sqrt(dx * dx + dy * dy) + 1e-6f;
        for (const std::size_t j : {i, i + 1}) {
            offs[j].x += -dy / len;
            offs[j].y += dx / len;
            ++offs[j].count;
        }
    }
    const bool additive = rs.blend_mode != 2;
    const Rgba base = base_colour(s);
    std::array<Vec3, 2> previous{};
    Rgba previous_colour{};
    for (std::size_t i = 0; i < n; ++i) {
        const game::Particle& p = s.particles[first + i];
        const ShapeScratch::Section& c = ps[i];
        // Dividing by count averages the normals. At a right-angled bend (0, 1) and (-1, 0)
        // average to (-0.5, 0.5), about 0.71 long, so the ribbon narrows there.
        const float k = p.size * rs.width_factor / c.distance / float(offs[i].count);
        const float ox = offs[i].x * k, oy = offs[i].y * k;
        const std::array<Vec3, 2> edges{carried_back(view, c.sx - ox, c.sy - oy, c.distance),
                                        carried_back(view, c.sx + ox, c.sy + oy, c.distance)};
        const Rgba colour = stream_colour(s, base, p, additive);
        if (i > 0) {
            const game::Particle& q = s.particles[first + i - 1];
            float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
            if (rs.stream_texture_mode == 2) {
                // The earlier particle's serial picks one of 4 x 4 cells: its low two bits the
                // column, the next two the row. Serial 6 gives u0 0.5 and v0 0.25.
                u0 = float(q.serial & 3) * 0.25f;
                v0 = float((q.serial >> 2) & 3) * 0.25f;
                u1 = u0 + 0.25f;
                v1 = v0 + 0.25f;
            } else if (rs.stream_texture_mode == 4) {
                // v depends only on the particle and the scene time, so neighbouring quads agree
                // at their shared edge and the texture runs on unbroken.
                v0 = q.age * rs.v_scale + s.scene_ms * rs.v_speed;
                v1 = p.age * rs.v_scale + s.scene_ms * rs.v_speed;
            }
            pv::push_quad(out, {previous[0], previous[1], edges[1], edges[0]}, {{{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}},
                          {previous_colour, previous_colour, colour, colour});
        }
        previous = edges;
        previous_colour = colour;
    }
}

}  // namespace

void build_stream(const ParticleView& view, const ParticleSource& s, std::vector<ParticleVertex>& out,
                  ShapeScratch& scratch) {
    const std::size_t n = s.particles.size();
    std::size_t first = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The last particle always closes its run, so every particle lands in exactly one run.
        if (i + 1 < n && continues(*s.settings, s.particles[i], s.particles[i + 1])) continue;
        stream_run(view, s, first, i + 1, out, scratch);
        first = i + 1;
    }
}

}  // namespace render
