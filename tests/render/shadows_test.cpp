/*
 * Checks that the shadow renderer turns lights and casters into shadow maps, at the right size and
 * rate, and frees them again. update() keeps two records for each caster, draws the caster into
 * the map of each record that is ready, and append() adds those records to a light list as
 * darkening cones. The fixture supplies a camera, a box as caster and a floor; floor_with()
 * projects the cones onto the floor so that a test can read the shadow as a grey level. Other
 * tests look at the records directly or count GL binds and live objects. The shader sources are
 * also run through an external validator.
 */
#include "render/shadows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "render/context.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/matrix.h"
#include "render/mesh_program.h"
#include "render/projectors.h"
#include "testkit/command.h"
#include "testkit/fighter_models.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"
#include "testkit/require_tool.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

using render::ShadowRenderer;

constexpr int kSize = 64;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The vertical field of view in degrees. The projection and update() must get the same value,
// since the size of a map depends on how the caster appears on the screen.
constexpr float kFov = 70.5f;

TEST(ShadowProgram, PassesGlslang) {
    if (!testkit::require_tool("glslangValidator")) return;
    testkit::TempDir dir;
    const struct {
        const char* file;
        const char* source;
    } shaders[] = {{"shadow.vert", render::shadow_vertex_source()}, {"shadow.frag", render::shadow_fragment_source()}};
    for (const auto& s : shaders) {
        // GLSL wants the version directive ahead of all other code.
        EXPECT_TRUE(std::string(s.source).starts_with("#version 330 core\n"));
        const std::filesystem::path path = dir.path() / s.file;
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the validator opens it. The validator tells the shader stage from the file's extension.
        std::ofstream(path) << s.source;
        EXPECT_TRUE(testkit::capture("glslangValidator " + testkit::shell_quote(path.string()) + " 2>&1"))
            << s.file << " does not pass glslangValidator";
    }
}

// The inner range of 20 gives full strength at the distances of about 10 that most tests use.
render::SceneLight sphere_light(std::array<float, 3> at, bool is_static = true) {
    render::SceneLight light;
    light.position = at;
    light.inner_range = 20;
    light.outer_range = 30;
    light.is_static = is_static;
    return light;
}

// A floor under a box, seen from above and in front; the shadow is thrown
// onto the floor by the mesh program's splash mode, as the splash pass does
// for a darkening cone.
class Shadows : public ::testing::Test {
protected:
    Shadows() : fb_(kSize, kSize) {
        // The camera looks down at 45 degrees straight at the origin, and up is perpendicular to
        // that direction.
        const float eye[3] = {0, 6, 6}, ahead[3] = {0, -0.7071f, -0.7071f}, up[3] = {0, 0.7071f, -0.7071f};
        float projection[16];
        glu::look_view(view_, eye, ahead, up);
        // The argument is the cotangent of half the field of view; dividing by 360 instead of 180
        // does the halving.
        glu::perspective(projection, 1.0f / std::tan(kFov * 3.14159265f / 360.0f), 1.0f, 0.1f, 100.0f);
        glu::mul(vp_, projection, view_);
        std::copy(eye, eye + 3, eye_);
        glViewport(0, 0, kSize, kSize);

        qb::Mesh box;
        // A unit box centred on (0, 1, 0), which is why the casters standing for it use that
        // centre.
        testkit::add_box(box, {-0.5f, 0.5f, -0.5f}, {0.5f, 1.5f, 0.5f});
        box_ = render::make_projector_target(cx_, box, {}, {}, {1, 1, 1}, std::vector<bool>(box.faces.size(), true));
        floor_ = render::make_projector_target(cx_, testkit::quad_mesh(3.0f), {}, {}, {1, 1, 1}, {true, true});
        // Bound as the attenuation texture, a single white texel leaves the shadow's strength
        // unchanged.
        const std::uint8_t white[4] = {255, 255, 255, 255};
        white_ = glu::texture_rgba(1, 1, white);
    }
    ~Shadows() override {
        shadows_.release();
        render::release_projector_target(cx_, box_);
        render::release_projector_target(cx_, floor_);
        const GLuint t = white_;
        glDeleteTextures(1, &t);
    }

    ShadowRenderer::Caster caster(std::array<float, 3> centre, const void* owner = nullptr) {
        ShadowRenderer::Caster c;
        c.owner = owner;
        c.centre[0] = centre[0];
        c.centre[1] = centre[1];
        c.centre[2] = centre[2];
        // Half the diagonal of a unit box, sqrt(3) / 2 = 0.866, rounded up so that the sphere
        // encloses it.
        c.radius = 0.87f;
        const unsigned vao = box_.vao;
        // Captures the vertex array by value, so the caster can be copied or kept. The count of 36
        // is six faces of two triangles.
        c.draw = [vao](unsigned) {
            tarnek_glBindVertexArray(vao);
            glDrawArrays(GL_TRIANGLES, 0, 36);
        };
        return c;
    }

    // The floor, lit grey everywhere, with every darkening cone of the light
    // list projected onto it.
    testkit::Picture floor_with(const render::Lighting& lighting) {
        fb_.bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const unsigned p = render::mesh_program(cx_);
        render::use_mesh_program(cx_, p, vp_, eye_);
        render::set_model(cx_, p, kIdentity);
        const auto at = [p](const char* name) { return tarnek_glGetUniformLocation(p, name); };
        tarnek_glUniform3f(at("pos_scale"), 1, 1, 1);
        tarnek_glUniform1i(at("lightmap"), 5);
        tarnek_glUniform1i(at("shadow_atten"), 6);
        // Samplers of other kinds on other units, as the batch passes set them.
        for (int unit = 0; unit < 4; ++unit) tarnek_glUniform1i(at(("tex" + std::to_string(unit)).c_str()), unit);
        // GL rejects a draw when samplers of different types point at the same unit, so even the
        // ones this mode does not read get a unit of their own.
        tarnek_glUniform1i(at("env"), 4);
        tarnek_glUniform1i(at("bumpmap"), 7);
        glEnable(GL_BLEND);
        // Gives destination * (1 - source): a map value of 0.6 leaves 0.4 of the grey already
        // there, and a value of 0 changes nothing.
        glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
        glDepthMask(GL_FALSE);
        for (const render::SceneLight& light : lighting.lights) {
            // Leaves out everything but darkening cones, the form in which append() delivers
            // shadows.
            if (light.blend != 2 || light.kind != 1) continue;
            tarnek_glUniform1i(at("splash"), 2);
            tarnek_glUniform3fv(at("splash_pos"), 1, light.position.data());
            // The matrix is stored by rows, so GL is asked to transpose it.
            tarnek_glUniformMatrix3fv(at("splash_axes"), 1, GL_TRUE, light.placement.m.data());
            tarnek_glUniform1f(at("splash_far"), light.outer_range);
            tarnek_glUniform1f(at("splash_near"), light.near_distance);
            // Keeps the tangent above zero and finite, as it would run away towards 90 degrees.
            const float angle = std::clamp(light.outer_angle, 1.0f, 89.0f);
            tarnek_glUniform1f(at("splash_tan"), std::tan(angle * 3.14159265f / 180.0f));
            tarnek_glUniform3f(at("splash_colour"), 1, 1, 1);
            tarnek_glUniform1f(at("splash_alpha"), 1);
            tarnek_glActiveTexture(GL_TEXTURE5);
            glBindTexture(GL_TEXTURE_2D, light.own_image);
            tarnek_glActiveTexture(GL_TEXTURE6);
            glBindTexture(GL_TEXTURE_2D, white_);
            tarnek_glActiveTexture(GL_TEXTURE0);
            tarnek_glBindVertexArray(floor_.vao);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        // The program is shared through the context, so the splash mode must not stay set for its
        // next user.
        tarnek_glUniform1i(at("splash"), 0);
        glDisable(GL_BLEND);
        // The depth mask also governs glClear; left off, the next call could not clear the depth
        // buffer.
        glDepthMask(GL_TRUE);
        return testkit::from_gl_rows(kSize, kSize, fb_.read_rgba());
    }

    // The pixel (top-down) where a world point lands.
    int grey_at(const testkit::Picture& p, const std::array<float, 3>& w) const {
        // Multiplies by the column-major matrix, divides by w and flips y, because GL counts rows
        // from the bottom. The origin lands in the centre: x = 32, y = 63 - 32 = 31. The point
        // must be in view, as nothing is clipped here.
        float clip[4];
        for (int r = 0; r < 4; ++r) clip[r] = vp_[r] * w[0] + vp_[4 + r] * w[1] + vp_[8 + r] * w[2] + vp_[12 + r];
        const int x = int((clip[0] / clip[3] * 0.5f + 0.5f) * kSize);
        const int y = kSize - 1 - int((clip[1] / clip[3] * 0.5f + 0.5f) * kSize);
        return p.rgba[(std::size_t(y) * kSize + std::size_t(x)) * 4];
    }

    // Largest texel of a record's map.
    static int brightest(const ShadowRenderer::Shadow& s) {
        std::vector<std::uint8_t> texels(std::size_t(s.size) * std::size_t(s.size) * 4);
        glBindTexture(GL_TEXTURE_2D, s.texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        int most = 0;
        for (std::size_t i = 0; i < texels.size(); i += 4) most = std::max(most, int(texels[i]));
        return most;
    }

    const bool context_ = (testkit::gl(), true);  // before the framebuffer
    testkit::Framebuffer fb_;
    render::Context cx_;
    float view_[16], vp_[16], eye_[3];
    render::ProjectorTarget box_, floor_;
    unsigned white_ = 0;
    ShadowRenderer shadows_;
};

TEST_F(Shadows, AConeShadowDarkensTheFloorUnderTheBox) {
    const struct {
        const char* name;
        int mode;
        bool dark;
    } cases[] = {{"shadow type 3", 3, true}, {"shadow type 0", 0, false}};
    // Both cases use the same renderer, so the second also shows that type 0 drops the shadow left
    // by the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        render::Lighting lighting;
        lighting.lights = {sphere_light({0.5f, 10, 0})};
        shadows_.update(cx_, c.mode, 0, {caster({0, 1, 0})}, lighting, view_, kFov);
        // A separate list, so that only shadows are projected and not the light that cast them.
        render::Lighting next;
        shadows_.append(next);
        ASSERT_EQ(next.lights.size(), c.dark ? 1u : 0u);
        const testkit::Picture p = floor_with(next);
        // Only the first point lies in the shadow. With strength 0.6 it should read about 204 *
        // 0.4 = 81.6, while the other keeps the cleared 204.
        const int under = grey_at(p, {0, 0, 0}), aside = grey_at(p, {2.5f, 0, 0});
        EXPECT_EQ(aside, 204);  // 0.8 grey
        if (c.dark) {
            // The map holds the strength 0.6: the floor keeps 0.4 of its light.
            EXPECT_NEAR(under, 0.4 * 204, 4);
        } else {
            EXPECT_EQ(under, 204);
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Each record's framebuffer is rendered at most once an update, at 256 >>
// level texels; near casters every frame, far ones now and then, casters
// behind the camera only when their size changes.
TEST_F(Shadows, MapsAreRenderedAtMostOncePerRecordAndFrame) {
    render::Lighting lighting;
    // One static and one moving light, so that under type 3 both slots of a caster have something
    // to cast from.
    lighting.lights = {sphere_light({0, 10, 0}), sphere_light({3, 6, 0}, false)};
    // One caster near the camera, one far ahead and one behind it, as the camera stands at z = 6
    // and looks towards -z. Record i belongs to caster i / 2 and slot i % 2.
    const std::vector<ShadowRenderer::Caster> casters{caster({0, 1, 0}), caster({0, 1, -1400}), caster({0, 1, 40})};
    for (auto& c : const_cast<std::vector<ShadowRenderer::Caster>&>(casters)) c.radius = 0.87f;
    // Lights must reach the far caster: widen them.
    for (auto& l : lighting.lights) l.inner_range = l.outer_range = 5000;

    testkit::GlCounter counter;
    std::vector<int> renders(6, 0);
    for (int frame = 0; frame < 8; ++frame) {
        // Starts the count afresh, because the limit of one bind holds for a single update.
        counter.reset_binds();
        shadows_.update(cx_, 3, 0, casters, lighting, view_, kFov);
        ASSERT_EQ(shadows_.shadows.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const ShadowRenderer::Shadow& s = shadows_.shadows[i];
            ASSERT_TRUE(s.ready) << "record " << i;
            const std::size_t binds = counter.framebuffer_binds(s.framebuffer);
            EXPECT_LE(binds, 1u) << "record " << i << " frame " << frame;
            renders[i] += int(binds);
            EXPECT_EQ(s.size, 256 >> s.level);
            GLint width = 0;
            glBindTexture(GL_TEXTURE_2D, s.texture);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            EXPECT_EQ(width, s.size);
        }
    }
    EXPECT_EQ(renders[0], 8);  // near: every frame, in both slots
    EXPECT_EQ(renders[1], 8);
    EXPECT_EQ(shadows_.shadows[0].size, 256);
    EXPECT_GT(renders[2], 1);  // far: now and then, in a small map
    EXPECT_LT(renders[2], 8);
    // At most 32 texels means level 3 or more, as 256 >> 3 = 32.
    EXPECT_LE(shadows_.shadows[2].size, 32);
    EXPECT_EQ(renders[4], 1);  // behind the camera: once, when its size was set
}

TEST_F(Shadows, WhichLightsCast) {
    render::Lighting moving_only;
    moving_only.lights = {sphere_light({0, 10, 0}, false)};
    render::Lighting at_the_caster;
    // A light at the centre itself gives no direction to throw a shadow in.
    at_the_caster.lights = {sphere_light({0, 1, 0})};
    render::Lighting shadow_lights;  // shadow records never cast
    shadow_lights.lights = {sphere_light({0, 10, 0})};
    shadow_lights.lights[0].blend = 2;
    render::Lighting no_vertex_bit;
    no_vertex_bit.lights = {sphere_light({0, 10, 0})};
    no_vertex_bit.lights[0].mask = 4;
    const struct {
        const char* name;
        int mode;
        const render::Lighting* lighting;
        bool slot0, slot1;
    } cases[] = {
        {"a moving light with type 1", 1, &moving_only, false, false},
        {"a moving light with type 2", 2, &moving_only, false, false},
        {"a moving light with type 3 casts in slot 1", 3, &moving_only, false, true},
        {"lights at the caster's centre", 3, &at_the_caster, false, false},
        {"a shadow light", 3, &shadow_lights, false, false},
        {"a light without vertex lighting", 3, &no_vertex_bit, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new renderer for each case, so that no record is ready merely because of an earlier
        // one.
        ShadowRenderer s;
        s.update(cx_, c.mode, 0, {caster({0, 1, 0})}, *c.lighting, view_, kFov);
        // Both records exist even when no light casts; ready tells whether a slot has a shadow.
        ASSERT_EQ(s.shadows.size(), 2u);
        EXPECT_EQ(s.shadows[0].ready, c.slot0);
        EXPECT_EQ(s.shadows[1].ready, c.slot1);
        s.release();
    }
}

TEST_F(Shadows, StraightDownAndTheMapsStrength) {
    render::Lighting lighting;
    // Placed at equal distances on either side, so their sideways parts cancel and the combined
    // direction is straight down.
    lighting.lights = {sphere_light({4, 10, 0}), sphere_light({-4, 10, 0})};  // together: strength above 0.6
    shadows_.update(cx_, 1, 0, {caster({0, 1, 0})}, lighting, view_, kFov);
    const ShadowRenderer::Shadow& s = shadows_.shadows[0];
    ASSERT_TRUE(s.ready);
    // The shadow's cone starts four radii from the caster's centre, against the direction of the
    // light: 1 + 4 * 0.87 = 4.48.
    EXPECT_EQ(s.light.position, (std::array<float, 3>{0, 1 + 4 * 0.87f, 0}));
    EXPECT_EQ(s.light.placement.m[7], -1.0f);  // the axis points down
    EXPECT_EQ(s.level, 1);  // type 1 starts a level lower
    EXPECT_EQ(s.light.mask, 16u);
    EXPECT_EQ(s.light.own_image, s.texture);
    // The strength is capped at 0.6, and 0.6 * 255 = 153. The lower bound allows one step of
    // rounding and shows that the cap is really reached.
    EXPECT_LE(brightest(s), 153);  // 0.6
    EXPECT_GE(brightest(s), 152);
}

// Dropped records and a mode of 0 delete their maps at once; nothing grows
// over 20 switches of the caster list.
TEST_F(Shadows, DroppedRecordsReleaseTheirMaps) {
    render::mesh_program(cx_);
    render::shadow_program(cx_);  // shared programs exist before counting
    testkit::GlCounter counter;
    render::Lighting lighting;
    lighting.lights = {sphere_light({0, 10, 0}), sphere_light({3, 6, 0}, false)};
    for (int i = 0; i < 20; ++i) {
        std::vector<ShadowRenderer::Caster> casters;
        // The caster count runs through 0, 1 and 2, so records are both added and dropped along
        // the way.
        for (int k = 0; k < i % 3; ++k) casters.push_back(caster({float(k), 1, 0}));
        // Every fifth round uses mode 0. In round 4 there is one caster, yet no map may be left.
        shadows_.update(cx_, i % 5 == 4 ? 0 : 3, 0, casters, lighting, view_, kFov);
        std::size_t maps = 0;
        // A record can exist without a map, so only those with a framebuffer count. Each map is
        // expected to own exactly one framebuffer and one texture.
        for (const auto& s : shadows_.shadows) maps += s.framebuffer != 0;
        EXPECT_EQ(counter.live(testkit::GlKind::Framebuffer), maps) << "switch " << i;
        EXPECT_EQ(counter.live(testkit::GlKind::Texture), maps) << "switch " << i;
    }
    shadows_.release();
    EXPECT_EQ(counter.live(testkit::GlKind::Framebuffer), 0u);
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 0u);
    // The shared programs were made before the counter, so a count above zero would mean that the
    // renderer had made one of its own.
    EXPECT_EQ(counter.live(testkit::GlKind::Program), 0u);
}

}  // namespace
