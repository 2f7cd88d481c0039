// The other particle shapes without GL: how many vertices each makes, what
// each leaves out, and where trails end.
#include "render/particles/shapes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "particle_views.h"

namespace {

using particles_gl_test::corner;
using particles_gl_test::Definition;
using particles_gl_test::particle;
using render::ParticleVertex;
using render::Vec3;

// The default velocity is small but not zero, so a test that doesn't care about direction still
// gets a moving spark; width is the same for every spark built here.
game::Spark spark(float life, const Vec3& velocity = {0.01f, 0, 0}) {
    game::Spark s;
    s.life = life;
    s.velocity = velocity;
    s.width = 0.2f;
    return s;
}

// The span is one unit along y, so a ribbon through the point reaches from y - 1 to y + 1. A break
// or a negative life keeps the point from being joined to its neighbours.
game::TrailerPoint point(const Vec3& at, bool breaks = false, float life = 1.0f) {
    game::TrailerPoint p;
    p.position = at;
    p.span = {0, 1, 0};
    p.colour = {1, 0.5f, 0, 1};
    p.breaks = breaks;
    p.life = life;
    return p;
}

// Returns only the vertex count, so callers check which orientations draw. z moves the particles
// along the view axis: the eye is at z = 10, so z = 20 puts them 10 units behind it.
std::size_t ring_vertices(std::int32_t orientation, std::size_t particles, float z = 0) {
    Definition d("Ring");
    // An orientation of -1 wraps to the largest unsigned value here, which tests a mode far out of
    // range as well as one just past the end.
    d.def.ring_modes[0] = std::uint32_t(orientation);
    d.def.ring_curves[0].constant = 1;  // inner radius
    d.def.ring_curves[1].constant = 2;  // outer radius
    std::vector<game::Particle> list(particles, particle({0, 0, z}));
    render::ParticleSource s;
    // Must follow the edits to def, since the settings are computed from it at this call. The
    // source keeps a pointer into d, so d has to outlive the build.
    s.settings = &d.settings();
    s.particles = list;
    std::vector<ParticleVertex> out;
    render::build_ring(particles_gl_test::view(), s, out);
    return out.size();
}

// Each particle carries the same flat triangle in the plane z = 0. A drawn particle yields 9
// vertices, so three of them give 27.
std::size_t triangle_vertices(std::int32_t orientation, std::size_t particles) {
    Definition d("FourFaceTriangle");
    d.def.triangle_modes[0] = std::uint32_t(orientation);
    std::vector<game::Particle> list(particles, particle({0, 0, 0}));
    for (game::Particle& p : list) p.triangle = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{-1, 0, 0}};
    render::ParticleSource s;
    s.settings = &d.settings();
    s.particles = list;
    std::vector<ParticleVertex> out;
    render::build_triangles(particles_gl_test::view(), s, out);
    return out.size();
}

TEST(Shapes, VertexCounts) {
    game::SparkEmitter sparks;
    // Lives 0 and -1 are left out. The last spark stands still but has life left, so it counts: 3
    // sparks x 6 vertices = 18.
    sparks.sparks = {spark(1), spark(0.5f), spark(0), spark(-1), spark(0.2f, {0, 0, 0})};
    std::vector<ParticleVertex> spark_out;
    render::build_sparks(particles_gl_test::view(), sparks, spark_out);

    game::AttackTrailer trailer;
    // Joined: (0, 1) and (4, 5). Breaks at 2 and 3 cut both their sides;
    // point 6 has a negative life, so (5, 6) is not joined.
    trailer.points = {point({0, 0, 0}), point({1, 0, 0}), point({2, 0, 0}, true), point({3, 0, 0}),
                      point({4, 0, 0}), point({5, 0, 0}), point({6, 0, 0}, false, -0.1f)};
    // Of the six neighbouring pairs, the two breaks cut (1, 2), (2, 3) and (3, 4), and the
    // negative life cuts (5, 6). The two left make 2 x 6 = 12 vertices.
    trailer.points[3].breaks = true;
    std::vector<ParticleVertex> trailer_out;
    render::build_trailer(trailer, trailer_out);

    const struct {
        const char* shape;
        std::size_t got, want;
    } cases[] = {
        {"ring, 2 particles", ring_vertices(0, 2), 240},
        {"ring facing the camera", ring_vertices(3, 1), 120},
        {"ring orientation 4", ring_vertices(4, 3), 0},
        {"ring orientation -1", ring_vertices(-1, 3), 0},
        {"camera-facing ring behind the eye", ring_vertices(3, 1, 20), 0},
        {"triangles, 3 particles", triangle_vertices(0, 3), 27},
        {"triangles facing the eye", triangle_vertices(2, 1), 9},
        {"triangle orientation 4", triangle_vertices(4, 1), 0},
        {"sparks: three live ones", spark_out.size(), 18},
        {"trailer: two joined pairs", trailer_out.size(), 12},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.shape;
}

// A ribbon quad needs two neighbouring points, so a single point must give an empty output.
TEST(Shapes, TrailerWithOnePointDrawsNothing) {
    game::AttackTrailer trailer;
    trailer.points = {point({0, 0, 0})};
    std::vector<ParticleVertex> out;
    render::build_trailer(trailer, out);
    EXPECT_TRUE(out.empty());
}

TEST(Shapes, TrailerRibbonSpansEachPointAndFades) {
    game::AttackTrailer trailer;
    trailer.points = {point({0, 0, 0}), point({1, 0, 0})};
    // The two fades differ so that the v coordinate shows which point a corner came from. Alpha
    // stays at the colour's 1, so fade must not leak into it.
    trailer.points[0].fade = 0.25f;
    trailer.points[1].fade = 0.5f;
    std::vector<ParticleVertex> out;
    render::build_trailer(trailer, out);
    ASSERT_EQ(out.size(), 6u);
    const Vec3 want[4] = {{0, 1, 0}, {0, -1, 0}, {1, -1, 0}, {1, 1, 0}};
    const float u[4] = {0, 1, 1, 0}, v[4] = {0.25f, 0.25f, 0.5f, 0.5f};
    // The same corner positions that corner() uses, repeated because corner() returns only the
    // position and u, v and a are read here too.
    constexpr std::size_t kAt[4] = {0, 1, 2, 5};
    for (int k = 0; k < 4; ++k) {
        const Vec3 c = corner(out, 0, k);
        EXPECT_EQ(c, want[k]) << "corner " << k;
        EXPECT_EQ(out[kAt[k]].u, u[k]);
        EXPECT_EQ(out[kAt[k]].v, v[k]);
        EXPECT_EQ(out[kAt[k]].a, 1.0f);
    }
}

TEST(Shapes, SparkColourFadesFromWhiteYellowToBlack) {
    for (const float life : {1.0f, 0.5f}) {
        game::SparkEmitter e;
        e.sparks = {spark(life)};
        std::vector<ParticleVertex> out;
        render::build_sparks(particles_gl_test::view(), e, out);
        ASSERT_EQ(out.size(), 6u);
        // At life 0.5, h = 1 - 0.25 = 0.75, giving the colour (0.75, 0.375, 0.28125); at life 1, h
        // = 1 and the colour is (1, 1, 0.75). Alpha stays 1 in both.
        const float h = 1.0f - (1.0f - life) * (1.0f - life);
        EXPECT_FLOAT_EQ(out[0].r, h);
        EXPECT_FLOAT_EQ(out[0].g, life * h);
        EXPECT_FLOAT_EQ(out[0].b, 0.75f * life * h);
        EXPECT_FLOAT_EQ(out[0].a, 1.0f);
    }
}

// The trail points at the caller's settings, so these must outlive it. The definition is left
// unset, and a test that needs alpha blending sets it afterwards.
game::Trail trail_with(const game::StreamerSettings& settings, std::vector<game::TrailPoint> points) {
    game::Trail t;
    t.settings = &settings;
    t.points = std::move(points);
    return t;
}

TEST(Shapes, TrailEndsAtItsOwnerWithTheStartWidthAndAlpha) {
    game::StreamerSettings settings;  // start width 0.4, start alpha 1, life 2000
    qb::PointStreamerDef def;
    // Needed because the checks below read the alpha channel; additive blending puts the fade into
    // the colour instead.
    def.streamer_mode = 2;  // alpha blending
    settings.def = &def;
    // With the time at 1000, the second point is 500 old, a quarter of the 2000 life. The owner's
    // position adds the third cross-section.
    game::Trail t = trail_with(settings, {{{-4, 0, 0}, 0, 0}, {{-2, 0, 0}, 500, 0}});
    t.definition = &def;
    const Vec3 owner{3, 1, 0};
    std::vector<ParticleVertex> out;
    render::ShapeScratch scratch;
    render::build_trail(particles_gl_test::view(), t, owner, 1000, out, scratch);
    ASSERT_EQ(out.size(), 12u);  // three cross-sections, two quads
    // In each quad corners 0 and 1 are the earlier cross-section's minus and plus sides, 2 and 3
    // the later one's plus and minus. Quad 1's later cross-section is the owner's, and its
    // midpoint must be the owner.
    const Vec3 minus = corner(out, 1, 3), plus = corner(out, 1, 2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((minus[i] + plus[i]) / 2, owner[i], 1e-5f);
    float width = 0;
    for (int i = 0; i < 3; ++i) width += (plus[i] - minus[i]) * (plus[i] - minus[i]);
    // The start width is measured from the centre to one side, so the full distance across is 2 x
    // 0.4 = 0.8.
    EXPECT_NEAR(std::sqrt(width), 2 * 0.4f, 1e-5f);
    EXPECT_FLOAT_EQ(out[11].a, 1.0f);  // the owner's cross-section: the start alpha
    EXPECT_FLOAT_EQ(out[5].a, 0.75f);  // a quarter of its life: a quarter toward the end alpha
    EXPECT_FLOAT_EQ(out[0].a, 0.0f);  // the first point: alpha 0
}

TEST(Shapes, TrailPointsNearTheCameraPlaneGetNoWidthAndNoAlpha) {
    game::StreamerSettings settings;
    // Equal alphas at both ends rule out ageing as the cause of a transparent point.
    settings.start_alpha = 1;
    settings.end_alpha = 1;
    // The second point has depth 9.5 - 10 = -0.5. With the owner at (4, 0, 0) there are four
    // cross-sections, hence three quads and 18 vertices.
    game::Trail t = trail_with(settings, {{{-4, 0, 0}, 0, 0}, {{0, 0, 9.5f}, 0, 0}, {{2, 0, 0}, 0, 0}});
    std::vector<ParticleVertex> out;
    render::ShapeScratch scratch;
    render::build_trail(particles_gl_test::view(), t, {4, 0, 0}, 0, out, scratch);
    ASSERT_EQ(out.size(), 18u);
    // Cross-section 1 is within a unit of the camera plane: it and the one
    // before it (whose direction it gives) are flat and transparent. Additive
    // without a definition: alpha in the colour.
    const Vec3 m1 = corner(out, 0, 3), p1 = corner(out, 0, 2);
    EXPECT_EQ(m1, p1);
    EXPECT_EQ(out[2].r, 0.0f);
    const Vec3 m0 = corner(out, 0, 0), p0 = corner(out, 0, 1);
    EXPECT_EQ(m0, p0);
    // Cross-section 2's direction comes from 2 to 3: it keeps its width.
    EXPECT_NE(corner(out, 2, 0), corner(out, 2, 1));
}

TEST(Shapes, StreamRunsSplitByGap) {
    Definition d("StreamParticleRenderer");
    d.def.stream_flag = true;       // split
    d.def.stream_values[3] = 100;   // split gap, ms
    std::vector<game::Particle> list;
    // Ages 0.5, 0.45, 0.1, 0.05 at 0.001 per ms: gaps of 50, 350 and 50 ms.
    for (const float age : {0.5f, 0.45f, 0.1f, 0.05f}) {
        // Age over age rate gives milliseconds, so 0.5 becomes 500. Spacing the positions by age
        // keeps neighbours apart, so no segment has zero length.
        game::Particle p = particle({age * 10, 0, 0});
        p.age = age;
        p.age_rate = 0.001f;
        list.push_back(p);
    }
    render::ParticleSource s;
    s.settings = &d.settings();
    s.particles = list;
    std::vector<ParticleVertex> out;
    render::ShapeScratch scratch;
    render::build_stream(particles_gl_test::view(), s, out, scratch);
    // A run of n particles gives n - 1 quads. Only the 350 ms gap exceeds 100, so the split falls
    // between the second and third particles.
    EXPECT_EQ(out.size(), 12u);  // two runs of two particles, one quad each
    d.def.stream_flag = false;
    // Changing def alone has no effect on the source; calling settings() again recomputes what it
    // points at. With the flag off the 350 ms gap no longer splits, leaving three quads.
    s.settings = &d.settings();
    out.clear();
    render::build_stream(particles_gl_test::view(), s, out, scratch);
    EXPECT_EQ(out.size(), 18u);  // one run of four
}

}  // namespace
