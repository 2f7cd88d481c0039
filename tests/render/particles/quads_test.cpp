// Billboarded quads without GL: the corners and texture coordinates of each
// orientation mode, the colour modes, the atlas, the glow's dimming and the
// particles a quad definition leaves out.
#include "render/particles/quads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "particle_views.h"

namespace {

using particles_gl_test::corner;
using particles_gl_test::Definition;
using particles_gl_test::particle;
using render::ParticleVertex;
using render::Vec3;

// One particle at the origin, size 1, turned by a quarter, moving up, with
// the axes (y, z, x); the object stands at (0, 2, 0).
struct OneQuad {
    Definition d{"BillboardedQuad"};
    game::Particle p = particle({0, 0, 0});
    render::ParticleSource s;

    OneQuad() {
        d.def.blend_mode = 2;
        d.def.offset = 1.0f;  // axis length
        d.def.generator.flags[2] = true;  // the particles carry their orientation
        p.velocity = {0, 3, 0};
        p.rotation = 0.25f;
        p.orientation = {Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 0}};
        s.placement.m[10] = 2.0f;
        s.inherited_velocity = {2, 0, 0};
    }
    std::vector<ParticleVertex> build(std::int32_t mode, bool glow = false) {
        d.def.alignment = std::uint32_t(mode);
        s.settings = &d.settings();
        s.particles = {&p, 1};
        std::vector<ParticleVertex> out;
        render::build_quads(particles_gl_test::view(glow), s, out);
        return out;
    }
};

void expect_corners(const std::vector<ParticleVertex>& out, const std::array<Vec3, 4>& want) {
    ASSERT_EQ(out.size(), 6u);
    for (int k = 0; k < 4; ++k) {
        const Vec3 c = corner(out, 0, k);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], want[k][i], 1e-5f) << "corner " << k << " axis " << i;
    }
}

TEST(Quads, CornersOfEachOrientationMode) {
    const struct {
        std::int32_t mode;
        std::array<Vec3, 4> corners;
    } cases[] = {
        {0, {{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}}},    // facing the camera
        {13, {{{1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}}}},   // turned a quarter
        {1, {{{1, 0, 0}, {0, 3, 0}, {-1, 0, 0}, {0, -1, 0}}}},      // streak to the object
        {3, {{{1, 0, 0}, {0, 4, 0}, {-1, 0, 0}, {0, -1, 0}}}},      // along the velocity
        {4, {{{0, -1, 0}, {3, 0, 0}, {0, 1, 0}, {-1, 0, 0}}}},      // along the inherited velocity
        {5, {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}},        // along the view: collapsed
        {6, {{{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}}}},    // the particle's third axis
        {9, {{{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}}}},    // the object's first axis
        {16, {{{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}}}},   // the particle's first axis
        {11, {{{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}}}},   // the object's second axis
        {17, {{{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 0, -1}}}},     // an axis along the view
        {7, {{{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 0, -1}}}},
        {14, {{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}}},   // world planes
        {18, {{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}}},
        {19, {{{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}}},
        {20, {{{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}}}},
        {15, {{{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}}}},   // the object's plane
        {21, {{{0, 1, -1}, {0, 1, 1}, {0, -1, 1}, {0, -1, -1}}}},   // the particle's planes
        {22, {{{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}}}},
        {23, {{{-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        OneQuad q;
        expect_corners(q.build(c.mode), c.corners);
    }
}

TEST(Quads, ModesThatDrawNothing) {
    for (const std::int32_t mode : {2, 8, 10, 12, 24, -1, 1000}) {
        OneQuad q;
        EXPECT_TRUE(q.build(mode).empty()) << "mode " << mode;
    }
    for (const std::int32_t mode : {21, 22, 23}) {
        OneQuad q;
        q.d.def.generator.flags[2] = false;
        EXPECT_TRUE(q.build(mode).empty()) << "mode " << mode << " without the orientation flag";
    }
}

TEST(Quads, TextureCoordinatesOfTheAtlasModes) {
    const struct {
        std::uint32_t atlas;
        float age;
        std::int32_t serial;
        float u, v, w;  // the cell
    } cases[] = {
        {0, 0.3f, 0, 0, 0, 1},          // the whole texture
        {1, 0.3f, 0, 0, 0.25f, 0.25f},  // frame 4
        {1, 0.99f, 0, 0.75f, 0.75f, 0.25f},  // frame 15
        {1, 1.0f, 0, 0, 0, 0.25f},      // frame 16 shows cell 0
        {2, 0.3f, 7, 0.75f, 0.25f, 0.25f},
        {2, 0.3f, 23, 0.75f, 0.25f, 0.25f},  // the serial's low four bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("atlas " + std::to_string(c.atlas) + " age " + std::to_string(c.age));
        OneQuad q;
        q.d.def.frame_layout = c.atlas;
        q.p.age = c.age;
        q.p.serial = c.serial;
        const auto out = q.build(0);
        ASSERT_EQ(out.size(), 6u);
        const float want[4][2] = {{c.u + c.w, c.v + c.w}, {c.u, c.v + c.w}, {c.u, c.v}, {c.u + c.w, c.v}};
        constexpr std::size_t kAt[4] = {0, 1, 2, 5};
        for (int k = 0; k < 4; ++k) {
            const ParticleVertex& v = out[kAt[k]];
            EXPECT_FLOAT_EQ(v.u, want[k][0]) << "corner " << k;
            EXPECT_FLOAT_EQ(v.v, want[k][1]) << "corner " << k;
        }
    }
}

render::Rgba colour_of(const std::vector<ParticleVertex>& out) {
    EXPECT_EQ(out.size(), 6u);
    if (out.empty()) return {};
    return {out[0].r, out[0].g, out[0].b, out[0].a};
}

void expect_colour(const render::Rgba& got, const render::Rgba& want) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1e-6f) << "channel " << c;
}

TEST(Quads, ColourModes) {
    // Base (0.5, 0.25, 1, 0.8), age 0.25, particle alpha 0.5, particle colour
    // (0.5, 1, 0.5, 0.5); the colour value itself answers red.
    const struct {
        std::uint32_t mode;
        std::uint32_t blend;
        render::Rgba want;
    } cases[] = {
        {0, 2, {0.5f, 0.25f, 1, 0.8f}},            // remembered: the base when first drawn
        {1, 2, {0.125f, 0.0625f, 0.25f, 0.2f}},    // base x t
        {2, 2, {0.375f, 0.1875f, 0.75f, 0.6f}},    // base x (1 - t)
        {3, 2, {0.25f, 0.125f, 0.5f, 0.4f}},       // base x the particle's alpha
        {4, 2, {0.5f, 0.25f, 1, 0.2f}},            // alpha x t
        {5, 2, {0.5f, 0.25f, 1, 0.6f}},            // alpha x (1 - t)
        {6, 2, {0.5f, 0.25f, 1, 0.8f}},            // base
        {7, 2, {1, 0, 0, 1}},                      // the colour value at t
        {8, 2, {0.25f, 0.25f, 0.5f, 0.4f}},        // base x the particle's colour
        {9, 2, {0.5f, 0.25f, 1, 0.8f}},            // above 8: base
        {0, 0, {0.4f, 0.2f, 0.8f, 1}},             // additive: the base premultiplied once
        {1, 0, {0.025f, 0.0125f, 0.05f, 1}},       // and each mode's colour again
        {6, 0, {0.4f, 0.2f, 0.8f, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("colour mode " + std::to_string(c.mode) + " blend " + std::to_string(c.blend));
        OneQuad q;
        q.d.def.blend_mode = c.blend;
        q.d.def.quad_mode = c.mode;
        q.d.def.colour.constant = {0.5f, 0.25f, 1, 0.8f};
        q.d.def.colour.base = std::make_shared<qb::ColorValue>();
        q.d.def.colour.base->constant = {1, 0, 0, 1};
        q.p.age = 0.25f;
        q.p.alpha = 0.5f;
        q.p.colour = {0.5f, 1, 0.5f, 0.5f};
        std::vector<game::Rgba> remembered;
        q.s.remembered = &remembered;
        expect_colour(colour_of(q.build(0)), c.want);
    }
}

TEST(Quads, ColourModeZeroKeepsEachIndexsFirstColour) {
    OneQuad q;
    q.d.def.quad_mode = 0;
    q.d.def.colour.constant = {1, 1, 1, 1};
    std::vector<game::Rgba> remembered;
    q.s.remembered = &remembered;
    game::Rgba green{0, 1, 0, 0.5f};
    q.s.colour_override = &green;
    expect_colour(colour_of(q.build(0)), {0, 1, 0, 0.5f});
    // The override changes and a second particle comes: the first keeps green.
    game::Rgba blue{0, 0, 1, -1};  // a negative alpha keeps the definition's
    q.s.colour_override = &blue;
    const game::Particle two[2] = {q.p, particle({1, 0, 0})};
    q.s.particles = two;
    std::vector<ParticleVertex> out;
    render::build_quads(particles_gl_test::view(), q.s, out);
    ASSERT_EQ(out.size(), 12u);
    expect_colour({out[0].r, out[0].g, out[0].b, out[0].a}, {0, 1, 0, 0.5f});
    expect_colour({out[6].r, out[6].g, out[6].b, out[6].a}, {0, 0, 1, 1});
}

TEST(Quads, GlowHalvesAtAbout990Units) {
    EXPECT_NEAR(render::glow_dimming(4, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(render::glow_dimming(8, 0), 1.0f, 1e-6f);  // full brightness from 4 on
    EXPECT_NEAR(render::glow_dimming(2, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(render::glow_dimming(4, 990), 0.5f, 0.001f);
    // Through the builder: an additive white particle 990 units from the eye.
    OneQuad q;
    q.d.def.blend_mode = 0;
    q.d.def.quad_mode = 6;
    q.d.def.glow_factor = 4;
    q.d.def.colour.constant = {1, 1, 1, 1};
    q.p.position = {0, 0, -980};
    const render::Rgba c = colour_of(q.build(0, true));
    EXPECT_NEAR(c[0], 0.5f, 0.001f);
    EXPECT_NEAR(c[3], 1.0f, 1e-6f);  // alpha is not dimmed
    expect_colour(colour_of(q.build(0, false)), {1, 1, 1, 1});
}

TEST(Quads, NearDistanceLeavesOutCloseParticlesOfTheFacingModes) {
    for (const std::int32_t mode : {0, 1, 3, 13, 14, 15, 6}) {
        OneQuad q;
        q.d.def.near_limit = 2.0f;
        q.p.position = {0, 0, 8.5f};  // 1.5 units in front of the eye
        q.p.velocity = {0, 0, -20};
        const bool facing = mode == 0 || mode == 1 || mode == 3 || mode == 13;
        EXPECT_EQ(q.build(mode).empty(), facing) << "mode " << mode;
    }
}

TEST(Quads, StreaksAreLeftOutWhenAnEndIsOnOrBehindTheCameraPlane) {
    const struct {
        const char* name;
        Vec3 at;
        Vec3 velocity;
        bool drawn;
    } cases[] = {
        {"in front", {0, 0, 0}, {0, 3, 0}, true},
        {"far end nearer than 5", {0, 0, 6}, {0, 1, 0}, false},
        {"head on the camera plane", {0, 0, 10}, {0, 0, -20}, false},
        {"head just in front of the plane", {0, 0, 9.9999f}, {0, 0, -20}, false},
        {"head behind the eye", {0, 0, 12}, {0, 0, -20}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneQuad q;
        q.d.def.near_limit = -100.0f;  // only the streak's own tests
        q.p.position = c.at;
        q.p.velocity = c.velocity;
        const auto out = q.build(3);
        EXPECT_EQ(!out.empty(), c.drawn);
        for (const ParticleVertex& v : out) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
}

TEST(Quads, ConeFadeAlongTheAxis) {
    // Looking straight down the object's third axis: d . n = -1 gives f = 0
    // (unaffected), d . n = 1 gives f = 2 (hidden).
    for (const float z : {1.0f, -1.0f}) {
        OneQuad q;
        q.d.def.size_mode = 1;
        q.d.def.quad_mode = 6;
        q.d.def.colour.constant = {1, 1, 1, 1};
        q.s.placement.m[10] = 0;
        q.s.placement.m[8] = z;
        q.s.placement.m[4] = z;  // keep the frame right-handed
        const render::Rgba c = colour_of(q.build(0));
        EXPECT_FLOAT_EQ(c[3], z > 0 ? 1.0f : 0.0f) << "z " << z;
    }
}

}  // namespace
