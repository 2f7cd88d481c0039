/*
 * Checks the mesh program by drawing small quads into a 32 by 32 framebuffer and reading the
 * pixels back. The MeshPasses fixture owns the context, textures and batches. A test usually
 * builds quads, calls begin() to set the program and matrices, draws, and then compares pixels, a
 * golden or the lists of deferred draws. The sinks and the glow mode are state on the shared
 * context that later draws see, so tests set them around the draws they concern and clear them
 * again. Two tests stand outside the fixture: one passes the shader texts to an external
 * validator, the other checks the order of the top layer with draws that only record their number.
 */
#include "render/mesh_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/context.h"
#include "render/deferred.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/matrix.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "render/textures.h"
#include "testkit/command.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"
#include "testkit/require_tool.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

using render::MeshBatch;

TEST(MeshProgram, EveryShaderTextPassesGlslang) {
    if (!testkit::require_tool("glslangValidator")) return;
    testkit::TempDir dir;
    const struct {
        const char* file;
        // glslangValidator picks the shader stage from the file extension, so the names must end
        // in .vert and .frag.
        const char* source;
    } shaders[] = {{"mesh.vert", render::mesh_vertex_source()}, {"mesh.frag", render::mesh_fragment_source()}};
    for (const auto& s : shaders) {
        const std::filesystem::path path = dir.path() / s.file;
        // The stream is a temporary that closes at the end of this statement, so the whole text is
        // on disk before the validator reads it.
        std::ofstream(path) << s.source;
        const auto out = testkit::capture("glslangValidator " + testkit::shell_quote(path.string()) + " 2>&1");
        EXPECT_TRUE(out) << s.file << " does not pass glslangValidator";
    }
}

constexpr int kSize = 32;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A quad seen from straight above, drawn with the mesh program.
class MeshPasses : public ::testing::Test {
protected:
    // The initializer names only the framebuffer, yet context_ is declared earlier and so is
    // initialized before it.
    MeshPasses() : fb_(kSize, kSize) {
        // The switches are not held in cx_, so they are put back to their defaults here and an
        // earlier test's settings do not carry over.
        render::set_switches({});
        testkit::ObjectsBuilder b;
        grey_ = testkit::add_solid_image(b, "Grey", 4, 4, {128, 128, 128, 255}).index();
        // The two alpha values sit on either side of the alpha test's limit, 7 just below it and 8
        // exactly on it.
        alpha7_ = testkit::add_solid_image(b, "Seven", 1, 1, {200, 100, 50, 7}, true).index();
        alpha8_ = testkit::add_solid_image(b, "Eight", 1, 1, {200, 100, 50, 8}, true).index();
        file_ = &world_.add("t", b);
        cx_.world = &world_.world();
        program_ = render::mesh_program(cx_);

        // The eye looks along -y, so up cannot be the y axis as well. With -z as up the view is
        // well defined.
        const float eye[3] = {0, 5, 0}, down[3] = {0, -1, 0}, up[3] = {0, 0, -1};
        float view[16], projection[16];
        glu::look_view(view, eye, down, up);
        glu::perspective(projection, 3.0f, 1.0f, 0.1f, 100.0f);
        glu::mul(vp_, projection, view);
        // The view is also kept apart from the projection, because ordering the top layer needs
        // depths in view space.
        std::copy(view, view + 16, view_);
        std::copy(eye, eye + 3, eye_);
        glViewport(0, 0, kSize, kSize);
        clear();
    }
    // Runs while all members still exist: batches and textures are released before the context,
    // the cache and the world go. The sinks are cleared because they may still point to a test's
    // local lists when a failed assertion ended it early.
    ~MeshPasses() override {
        for (auto& batches : made_) render::release_batches(batches);
        render::release_textures(cx_, cache_);
        render::release_world_textures(cx_, world_.world());
        cx_.world = nullptr;
        cx_.lighting = {};
        cx_.pass.transparent_sink = nullptr;
        cx_.pass.top_sink = nullptr;
        render::set_glow_occluders(cx_, false);
    }

    // Depth is cleared too, otherwise a second quad at the same height could lose the depth test
    // against the first.
    void clear(float grey = 0.0f) {
        glClearColor(grey, grey, grey, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The batches of a quad with one layer of the image on both faces.
    std::vector<MeshBatch>& quad(std::uint32_t image, std::uint32_t flags, float half = 1.0f, float y = 0.0f,
                                 int mode = 0) {
        // The tests rely on these flags and modes: 0x18 gives a lit batch and 0x80 a top-layer
        // batch, while mode 0 is opaque, mode 1 adds and mode 4 blends.
        qb::Layer layer = testkit::image_layer({file_, image}, {0, 1});
        layer.mode = std::uint32_t(mode);
        const render::TextureSource texture = [&](const qb::ObjectRef& i) {
            return render::texture_of(cx_, cache_, i);
        };
        made_.push_back(render::build_batches(cx_, testkit::quad_mesh(half, y, flags), {{"M", {layer}, 0}}, {}, texture,
                                              nullptr, nullptr, false, {}, nullptr));
        // The fixture keeps the batches until its destructor releases them. The caller gets a
        // reference and must not release them itself.
        return made_.back();
    }

    // Call this before drawing, and again after the program or its matrices have been changed. The
    // model matrix is set after the program is in use.
    void begin() {
        render::use_mesh_program(cx_, program_, vp_, eye_);
        render::set_model(cx_, program_, kIdentity);
    }

    testkit::Picture picture() { return testkit::from_gl_rows(kSize, kSize, fb_.read_rgba()); }
    // Returns ints rather than bytes, so that the values compare with the int arrays of the cases
    // and print as numbers.
    static std::array<int, 3> at(const testkit::Picture& p, int x, int y) {
        const std::size_t i = (std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4;
        return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]};
    }

    // The comma expression calls gl() for its effect and yields true. Moving this member below fb_
    // would create the framebuffer without a context.
    const bool context_ = (testkit::gl(), true);  // before the framebuffer
    testkit::Framebuffer fb_;
    testkit::DataWorld world_;
    render::Context cx_;
    const qb::ObjectsFile* file_ = nullptr;
    std::uint32_t grey_ = 0, alpha7_ = 0, alpha8_ = 0;
    unsigned program_ = 0;
    render::TextureCache cache_;
    std::deque<std::vector<MeshBatch>> made_;  // references to earlier quads stay valid
    float vp_[16], view_[16], eye_[3];
};

TEST_F(MeshPasses, TheAlphaTestDiscardsBelow8Of255) {
    const struct {
        const char* name;
        std::uint32_t image;
        std::array<int, 3> centre;
    } cases[] = {{"7/255 is discarded", alpha7_, {0, 0, 0}}, {"8/255 is drawn", alpha8_, {200, 100, 50}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        begin();
        const std::vector<MeshBatch>& batches = quad(c.image, 0);
        // Makes sure the batch really takes the alpha path, as otherwise the 8/255 case would pass
        // without any test of alpha.
        ASSERT_TRUE(batches[0].has_alpha[0]);
        render::draw_batches(cx_, program_, batches, 0, nullptr, nullptr);
        EXPECT_EQ(at(picture(), kSize / 2, kSize / 2), c.centre);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The golden of the lit quad: grey under one sphere light, and the pixel
// under the light as the lighting rule computes it on the CPU.
TEST_F(MeshPasses, ALitQuadMatchesItsGolden) {
    cx_.lighting.ambient = {0.2f, 0.2f, 0.2f};
    render::SceneLight light;
    light.position = {0, 1.5f, 0};
    light.placement.m[10] = 1.5f;
    // The falloff runs from 1 at the inner range to 0 at the outer one. The light is 1.5 above the
    // quad, halfway between 0.5 and 2.5.
    light.inner_range = 0.5f;
    light.outer_range = 2.5f;
    light.colour = {1.0f, 0.8f, 0.6f};
    cx_.lighting.lights = {light};
    clear(0.1f);
    begin();
    const std::vector<MeshBatch>& batches = quad(grey_, 0x18);
    // An unlit batch would make the comparison below meaningless, so the flags are checked first.
    ASSERT_EQ(batches[0].lighting, 1);
    render::draw_batches(cx_, program_, batches, 0, nullptr, nullptr);
    const testkit::Picture p = picture();

    // Lights are chosen at the batch's centre (0, 0, 0): falloff 1 - (1.5 - 0.5) / 2.
    const float falloff = light.affector_intensity({0, 0, 0});
    // An exact comparison works because 1.5, 0.5, 2.5 and the result are all exact in binary.
    ASSERT_EQ(falloff, 0.5f);
    // The pixel under the light sees it almost straight above: n . l is 1
    // within 2e-3; towards the corners it falls to 0.65.
    for (int ch = 0; ch < 3; ++ch) {
        // Red gives 0.2 + 1.0 * 0.5 = 0.7, so 128 * 0.7 = 89.6. Green gives 0.6 and 76.8, blue 0.5
        // and 64.
        const float lit = std::min(1.0f, 0.2f + light.colour[std::size_t(ch)] * falloff);
        const float expected = 128.0f * lit;
        EXPECT_NEAR(float(at(p, kSize / 2, kSize / 2)[std::size_t(ch)]), expected, 2.0f) << "channel " << ch;
    }
    const auto result = testkit::check_golden(std::filesystem::path(TARNEK_RENDER_GOLDENS) / "lit_quad.png", p,
                                              testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
}

// Locations are looked up when a program is first used, never per draw, and
// nothing is read back from the program.
TEST_F(MeshPasses, NoUniformIsLookedUpAfterTheFirstFrame) {
    // A program of its own has not been used by the fixture, so its first use falls within the
    // counted frames.
    const unsigned fresh = glu::program(render::mesh_vertex_source(), render::mesh_fragment_source());
    std::vector<MeshBatch>& opaque = quad(grey_, 0x18);
    // The first reference, opaque, survives this call because made_ is a deque.
    std::vector<MeshBatch>& blended = quad(grey_, 0x80, 0.5f, 0.1f, 4);
    cx_.lighting.lights = {render::SceneLight{}};
    const testkit::GlCounter counter;
    std::vector<std::size_t> lookups;
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<render::DeferredDraw> transparent, top;
        // The lists live for one frame only, so the sinks have to be cleared before the frame
        // ends.
        cx_.pass.transparent_sink = &transparent;
        cx_.pass.top_sink = &top;
        render::use_mesh_program(cx_, fresh, vp_, eye_);
        render::set_model(cx_, fresh, kIdentity);
        render::draw_batches(cx_, fresh, opaque, 0, nullptr, nullptr);
        render::draw_batches(cx_, fresh, blended, -1, nullptr, nullptr);
        // With the sinks cleared, the replay below cannot append to the lists it is walking
        // through.
        cx_.pass.transparent_sink = nullptr;
        cx_.pass.top_sink = nullptr;
        for (const render::DeferredDraw& d : transparent) d.draw();
        // Glow batches are drawn in both modes, so that lookups made by either one would be
        // counted.
        render::set_glow_occluders(cx_, true);
        render::draw_glow_batches(cx_, fresh, opaque, nullptr, nullptr);
        render::set_glow_occluders(cx_, false);
        render::draw_glow_batches(cx_, fresh, opaque, nullptr, nullptr);
        render::draw_top_layer(cx_, top, view_);
        lookups.push_back(counter.uniform_lookups());
    }
    EXPECT_GT(lookups[0], 0u);
    // The counter adds up over the frames, so equal totals mean that frames two and three looked
    // up nothing.
    EXPECT_EQ(lookups[1], lookups[0]);
    EXPECT_EQ(lookups[2], lookups[0]);
    EXPECT_EQ(counter.uniform_reads(), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(MeshPasses, SinksTakeTopLayerAndTransparentBatches) {
    std::vector<MeshBatch> batches;
    for (const auto& [flags, mode] : std::vector<std::pair<std::uint32_t, int>>{{0, 0}, {0x80, 0}, {0, 4}, {0x80, 4}})
        batches.push_back(quad(grey_, flags, 1.0f, 0.0f, mode)[0]);
    std::vector<render::DeferredDraw> transparent, top;
    cx_.pass.transparent_sink = &transparent;
    cx_.pass.top_sink = &top;
    begin();
    // Pass 0 draws batch 0 at once, hands batches 1 and 3 to the top sink and leaves the blended
    // batch 2 to pass 1.
    render::draw_batches(cx_, program_, batches, 0, nullptr, nullptr);
    EXPECT_EQ(top.size(), 2u);  // both top-layer batches, once
    EXPECT_EQ(transparent.size(), 0u);
    render::draw_batches(cx_, program_, batches, 1, nullptr, nullptr);
    EXPECT_EQ(top.size(), 2u);  // pass 1 skips them
    ASSERT_EQ(transparent.size(), 1u);
    // A deferred draw points at the caller's batch and does not copy it, so the batch list must
    // outlive the draw.
    EXPECT_EQ(transparent[0].batch, &batches[2]);
    EXPECT_EQ(transparent[0].stage_count, 1);

    // Without a top sink a top-layer batch is drawn like any other.
    clear();
    cx_.pass.top_sink = nullptr;
    cx_.pass.transparent_sink = nullptr;
    begin();
    // The temporary list ends with this statement. That works only because no sink is set and
    // nothing keeps a pointer to it.
    render::draw_batches(cx_, program_, {batches[1]}, 0, nullptr, nullptr);
    EXPECT_NE(at(picture(), kSize / 2, kSize / 2), (std::array<int, 3>{0, 0, 0}));
}

// Occluders darken the glow target where opaque geometry hides glow; a batch
// whose first stage blends does not occlude.
TEST_F(MeshPasses, GlowOccludersAreTheOpaqueBatches) {
    std::vector<MeshBatch> batches{quad(grey_, 0, 1.0f)[0], quad(grey_, 0, 1.0f, 0.0f, 1)[0]};
    batches[1].blended = false;  // only the stage mode decides here
    const struct {
        const char* name;
        std::size_t batch;
        std::array<int, 3> centre;
    } cases[] = {{"opaque occludes", 0, {0, 0, 0}}, {"additive does not", 1, {255, 255, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // White stands for glow already in the target. An occluder turns it black and a batch that
        // does not occlude leaves it at 255.
        clear(1.0f);
        begin();
        render::set_glow_occluders(cx_, true);
        render::draw_glow_batches(cx_, program_, {batches[c.batch]}, nullptr, nullptr);
        render::set_glow_occluders(cx_, false);
        EXPECT_EQ(at(picture(), kSize / 2, kSize / 2), c.centre);
    }
}

// A deferred draw keeps the lighting point it was made with.
TEST_F(MeshPasses, ADeferredDrawIsLitWhereItWasDeferred) {
    // Without ambient light an unlit quad is exactly black, so any red at all shows that the light
    // reached it.
    cx_.lighting.ambient = {0, 0, 0};
    render::SceneLight light;
    light.position = {0, 5, 0};
    light.outer_range = 3;
    cx_.lighting.lights = {light};
    // The light at height 5 reaches 3 units. The quad's centre is 5 away and out of reach, while
    // this point is 1 away and in reach.
    const std::array<float, 3> below{0, 4, 0};
    std::vector<MeshBatch>& batches = quad(grey_, 0x18, 1.0f, 0.0f, 4);
    const struct {
        const char* name;
        const std::array<float, 3>* at;
        bool lit;
    } cases[] = {{"at the batch's centre the light is out of reach", nullptr, false},
                 {"at the given point it is in reach", &below, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<render::DeferredDraw> transparent;
        cx_.pass.transparent_sink = &transparent;
        begin();
        render::draw_batches(cx_, program_, batches, 1, c.at, nullptr);
        cx_.pass.transparent_sink = nullptr;
        ASSERT_EQ(transparent.size(), 1u);
        EXPECT_EQ(transparent[0].position, (c.at ? below : std::array<float, 3>{0, 0, 0}));
        // Clearing after the batch was deferred leaves only the replayed draw in the picture.
        clear();
        // Under identity matrices the flat quad would be seen edge-on and cover no pixels, so a
        // lit centre also shows that the draw set its own.
        render::use_mesh_program(cx_, program_, kIdentity, eye_);  // the draw brings its own matrices
        render::set_model(cx_, program_, kIdentity);
        transparent[0].draw();
        EXPECT_EQ(at(picture(), kSize / 2, kSize / 2)[0] > 0, c.lit);
    }
}

// Each branch set of the fragment stage is drawn by a variant of the
// program in which the branches' uniforms are constants; its pixels are
// those of the program itself, for every kind of batch.
TEST_F(MeshPasses, VariantsDrawThePixelsOfTheProgram) {
    cx_.lighting.ambient = {0.2f, 0.25f, 0.3f};
    render::SceneLight near, far;
    near.position = {0.4f, 1.0f, 0.2f};
    near.outer_range = 3.0f;
    near.colour = {1.0f, 0.7f, 0.4f};
    far.position = {-1.0f, 2.0f, -0.5f};
    far.outer_range = 4.0f;
    far.colour = {0.3f, 0.5f, 1.0f};
    cx_.lighting.lights = {near, far};
    const struct {
        const char* name;
        std::uint32_t image, flags;
        int mode;
    } cases[] = {
        {"unlit", grey_, 0, 0},           {"lit", grey_, 0x18, 0},          {"alpha-tested", alpha8_, 0x18, 0},
        {"discarded", alpha7_, 0, 0},     {"additive", alpha8_, 0x18, 1},   {"multiplied", grey_, 0x18, 2},
        {"blended", alpha8_, 0x80, 4},    {"mode 3", grey_, 0, 3},
    };
    // Each call builds its quads anew and draws the same sequence, so the two pictures differ only
    // in whether variants were used. Pass -1 takes opaque and blended batches alike, and no sinks
    // are set, so everything is drawn at once.
    const auto draw_all = [&] {
        clear(0.3f);
        begin();
        float y = 0.0f;
        for (const auto& c : cases) {
            // Quads stacked towards the eye, each a little smaller.
            render::draw_batches(cx_, program_, quad(c.image, c.flags, 1.0f - y, y, c.mode), -1, nullptr, nullptr);
            y += 0.1f;
        }
        return picture();
    };
    const testkit::GlCounter counter;
    const testkit::Picture varied = draw_all();
    EXPECT_GT(counter.live(testkit::GlKind::Program), 1u) << "the batches were drawn by variants";
    render::set_mesh_variants(cx_, false);
    const testkit::Picture plain = draw_all();
    // Variants are switched on again before the comparison, so the context is restored even if it
    // fails.
    render::set_mesh_variants(cx_, true);
    EXPECT_EQ(varied.rgba, plain.rgba);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(TopLayer, DrawsFarthestFirstAndKeepsTheOrderOfEqualKeys) {
    // A view looking down -z from the origin: depth is z.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<int> drawn;
    const auto draw = [&](int id, float z, int bias, int stages) {
        render::DeferredDraw d;
        d.position = {0, 0, z};
        d.sort_bias = bias;
        d.stage_count = stages;
        // The id is captured by value because it is a parameter of this helper, while drawn is
        // shared by all the draws and must outlive them.
        d.draw = [&drawn, id] { drawn.push_back(id); };
        return d;
    };
    std::vector<render::DeferredDraw> list{draw(0, -5, 0, 1), draw(1, -1, 0, 1), draw(2, -5, 0, 1),
                                           draw(3, -9, 1, 2), draw(4, -1, -1, 1), draw(5, NAN, 0, 1)};
    // Draws 0 and 2 have equal keys and keep their list order, behind draw 1 with its larger z of
    // -1. Draw 4 has that same z, but its bias of -1 puts it behind them, so bias outweighs depth.
    // Draw 3 leads despite z -9, with bias 1 and two stages, and the NaN depth goes last.
    EXPECT_EQ(render::top_layer_order(list, view), (std::vector<std::size_t>{3, 1, 0, 2, 4, 5}));
    render::Context cx;
    // This empties the list, so the order has to be asked for beforehand. The ids equal the list
    // positions, hence the same expected numbers.
    render::draw_top_layer(cx, list, view);
    EXPECT_EQ(drawn, (std::vector<int>{3, 1, 0, 2, 4, 5}));
    EXPECT_TRUE(list.empty());
}

}  // namespace
