// The fighter renderer in the GL harness: a test-kit fighter loaded, posed,
// skinned, painted and drawn.
#include "render/fighter_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "render/context.h"
#include "render/gl.h"
#include "render/matrix.h"
#include "render/mesh_program.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "testkit/fighter_models.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/screenshot.h"

namespace {

using render::FighterRenderer;

constexpr int kSize = 96;
constexpr int kLean = 1;  // the standard fighter's "Lean"

qb::Transform moved(float x, float y, float z) { return qb::transform_from({x, y, z}, {0, 0, 0, 1}); }

class FighterDraw : public ::testing::Test {
protected:
    FighterDraw() : fb_(kSize, kSize), standard_(testkit::build_standard_fighter(files_)) {
        render::set_switches({});
        const float eye[3] = {0, 1.2f, 5}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        float view[16], projection[16];
        glu::look_view(view, eye, ahead, up);
        glu::perspective(projection, 2.0f, 1.0f, 0.1f, 100.0f);
        glu::mul(vp_, projection, view);
        std::copy(eye, eye + 3, eye_);
        cx_.lighting = {};
        cx_.lighting.ambient = {0.35f, 0.35f, 0.35f};
        render::SceneLight light;
        light.position = {2, 3, 4};
        light.inner_range = 20;
        light.outer_range = 30;
        light.colour = {0.8f, 0.8f, 0.8f};
        cx_.lighting.lights = {light};
        glViewport(0, 0, kSize, kSize);
        clear();
    }
    // Loads the files into the world (once) and a renderer from them.
    void load(FighterRenderer& r, unsigned long long model_index = FighterRenderer::kSearchModel) {
        if (!files_loaded_.model) files_loaded_ = files_.add_to(world_);
        r.load(cx_, world_, *files_loaded_.model, files_loaded_.fighter, model_index);
    }

    void clear() {
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void draw(FighterRenderer& r, std::int32_t sequence, const qb::Transform& placement = {}) {
        FighterRenderer::AnimState state;
        state.sequence = sequence;
        state.serial = 1;
        r.draw(vp_, eye_, placement, state);
    }

    testkit::Picture picture() { return testkit::from_gl_rows(kSize, kSize, fb_.read_rgba()); }

    // The pixel (top-down) where a world point lands.
    std::array<int, 2> pixel_of(const std::array<float, 3>& p) const {
        float clip[4];
        for (int r = 0; r < 4; ++r) clip[r] = vp_[r] * p[0] + vp_[4 + r] * p[1] + vp_[8 + r] * p[2] + vp_[12 + r];
        const float x = (clip[0] / clip[3] * 0.5f + 0.5f) * kSize, y = (clip[1] / clip[3] * 0.5f + 0.5f) * kSize;
        return {int(x), kSize - 1 - int(y)};
    }
    static std::array<int, 3> at(const testkit::Picture& p, std::array<int, 2> xy) {
        const std::size_t i = (std::size_t(xy[1]) * std::size_t(p.width) + std::size_t(xy[0])) * 4;
        return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]};
    }
    static bool background(const std::array<int, 3>& c) { return c == std::array<int, 3>{26, 26, 26}; }

    const bool context_ = (testkit::gl(), true);  // before the framebuffer
    testkit::Framebuffer fb_;
    testkit::DataWorld world_;
    render::Context cx_;
    testkit::FighterFiles files_;
    testkit::StandardFighter standard_;
    testkit::FighterFiles::Files files_loaded_;
    float vp_[16], eye_[3];
};

const render::Paint kTeam{{{1.0f, 0.1f, 0.1f}, {0.1f, 0.2f, 1.0f}, {1.0f, 1.0f, 0.2f}}};
const render::Paint kOtherTeam{{{0.1f, 1.0f, 0.1f}, {0.9f, 0.9f, 0.9f}, {0.2f, 0.2f, 0.2f}}};

// The golden shows the base square to the camera and the torso leaning 40
// degrees to the left about the pelvis, left halves red, right halves blue,
// a yellow band across each side.
TEST_F(FighterDraw, ASkinnedPaintedFighterMatchesItsGolden) {
    FighterRenderer r;
    load(r);
    ASSERT_TRUE(r.skinned);
    r.set_paint(kTeam);
    draw(r, kLean);
    const testkit::Picture p = picture();

    // The base does not move: its left front is red, its right front blue.
    const auto left = at(p, pixel_of({-0.3f, 0.2f, 0.5f})), right = at(p, pixel_of({0.3f, 0.2f, 0.5f}));
    EXPECT_GT(left[0], 2 * left[2]) << "left half takes paint colour 1";
    EXPECT_GT(right[2], 2 * right[0]) << "right half takes paint colour 2";
    // The torso's top leans left: where it stands upright is empty now, and
    // its leaning top corner is drawn.
    EXPECT_TRUE(background(at(p, pixel_of({0.35f, 1.95f, 0.4f}))));
    const float a = testkit::kLeanDegrees * 3.14159265f / 180.0f;
    const std::array<float, 3> top_left{-0.4f * std::cos(a) - 0.95f * std::sin(a),
                                        1.0f + 0.95f * std::cos(a) - 0.4f * std::sin(a), 0.4f};
    EXPECT_FALSE(background(at(p, pixel_of({top_left[0] + 0.1f, top_left[1] - 0.05f, 0.4f}))));

    const auto result = testkit::check_golden(std::filesystem::path(TARNEK_RENDER_GOLDENS) / "fighter_lean.png", p,
                                              testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
    r.release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FighterDraw, TheFirstPaintHolds) {
    FighterRenderer r;
    load(r);
    const testkit::GlCounter counter;
    r.set_paint(kTeam);
    draw(r, 0);
    const auto painted = at(picture(), pixel_of({-0.3f, 0.2f, 0.5f}));
    const std::size_t textures = counter.live(testkit::GlKind::Texture);
    EXPECT_EQ(textures, 1u);  // the painted mask

    r.set_paint(kOtherTeam);
    clear();
    draw(r, 0);
    EXPECT_EQ(r.paint, kTeam);
    EXPECT_EQ(at(picture(), pixel_of({-0.3f, 0.2f, 0.5f})), painted);
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), textures);
    r.release();
}

// A model picker that switches models 20 times leaves nothing behind when it
// releases each renderer before replacing it.
TEST_F(FighterDraw, TwentySwitchesLeaveNoGlObjects) {
    {
        // The shared program and its variants for these batches exist before counting.
        FighterRenderer first;
        load(first);
        draw(first, false);
        draw(first, true);
        first.release();
    }
    const testkit::GlCounter counter;
    FighterRenderer shown;
    for (int i = 0; i < 20; ++i) {
        shown.release();
        shown = FighterRenderer{};
        load(shown);
        shown.set_paint(i % 2 ? kTeam : kOtherTeam);
        clear();
        draw(shown, i % 2);
        for (const testkit::GlKind kind : {testkit::GlKind::Buffer, testkit::GlKind::VertexArray,
                                           testkit::GlKind::Texture, testkit::GlKind::Program})
            EXPECT_LE(counter.live(kind), 2u) << "switch " << i;
    }
    shown.release();
    for (const testkit::GlKind kind : {testkit::GlKind::Buffer, testkit::GlKind::VertexArray, testkit::GlKind::Texture,
                                       testkit::GlKind::Program, testkit::GlKind::Shader})
        EXPECT_EQ(counter.live(kind), 0u);
}

TEST_F(FighterDraw, LoadFindsTheModelObject) {
    const auto other = files_.model.add("NotAModel", "Actor");
    const struct {
        const char* name;
        unsigned long long index;
    } cases[] = {{"the index of the model", files_.model_root.index()},
                 {"past the end", 100000},
                 {"an object of another class", other.index()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FighterRenderer r;
        load(r, c.index);
        EXPECT_EQ(r.mesh.faces.size(), 24u);
        EXPECT_EQ(r.bones.size(), 2u);
        r.release();
    }

    testkit::ObjectsBuilder empty;
    empty.add("Lonely", "Actor");
    const qb::ObjectsFile& file = world_.add("Empty", empty);
    FighterRenderer r;
    try {
        r.load(cx_, world_, file, nullptr, 0);
        ADD_FAILURE() << "a file without a model loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no FighterModel found");  // a file added as bytes has no name
    }
}

// What fails to read names its file (none here: the test's files are added
// as bytes), the model, and the object the reader was at: the error ends
// the run, and says where.
TEST_F(FighterDraw, ABodyMeshThatCannotBeReadNamesTheModelFile) {
    files_.model.object(standard_.mesh.index()).contents(testkit::Bytes{1, 2, 3});
    FighterRenderer r;
    try {
        load(r);
        ADD_FAILURE() << "a torn mesh loaded";
    } catch (const qb::FormatError& e) {
        EXPECT_EQ(std::string(e.what()), "Model: Contents: read of 4 bytes at 2 exceeds size 3");
    }
    EXPECT_FALSE(r.loaded);
    r.release();
}

// Without its deform record the body is never skinned: every state draws
// the bind pose and no part is drawn.
TEST_F(FighterDraw, WithoutADeformRecordTheBodyStaysInItsBindPose) {
    files_.fighter.object(standard_.deform.index()).class_path("Unused");
    FighterRenderer r;
    load(r);
    EXPECT_FALSE(r.skinned);
    EXPECT_TRUE(r.attachments.empty());
    draw(r, kLean);
    EXPECT_TRUE(r.last_pose.empty());
    EXPECT_FALSE(background(at(picture(), pixel_of({0.35f, 1.95f, 0.4f}))));  // the upright torso
    r.release();
}

// A part hanging from the pelvis is skinned from the pelvis's placement in
// the body pose, then placed with the fighter.
TEST_F(FighterDraw, APartFollowsTheBoneItHangsFrom) {
    const auto mount = files_.actor("Mount", standard_.pelvis);
    const auto shield = files_.actor("Shield", mount);
    qb::Mesh box;
    testkit::add_box(box, {0, 0, 0}, {0.2f, 0.2f, 0.2f});
    const auto part =
        files_.mesh("ShieldMesh", box, standard_.mask, {{"Shield", testkit::Bytes(box.vertices.size(), 255)}});
    files_.model_child_first(part);  // the body stays the last mesh child
    qb::AnimBank bank;
    bank.channels = {{"Shield", 0xFFFF, {0, 0, 0}, {0, 0, 0, 1}}};
    files_.bank("ShieldBank", bank);
    files_.deform("ShieldDeform", {{shield, qb::Transform{}}});

    FighterRenderer r;
    load(r);
    ASSERT_EQ(r.attachment_roots(), (std::vector<std::string>{"Mount"}));
    draw(r, 0, moved(5, 0, 0));  // standing: the pelvis at (0, 1, 0)
    const FighterRenderer::Attachment& shield_part = r.attachments[0];
    ASSERT_FALSE(shield_part.batches.empty());
    const auto& first = shield_part.batches[0].vertices.at(0).position;  // box corner 0 is the origin of its space
    EXPECT_FLOAT_EQ(first[0], 5.0f);
    EXPECT_FLOAT_EQ(first[1], 1.0f);
    EXPECT_FLOAT_EQ(first[2], 0.0f);
    r.release();
}

// The model picker's form poses the body alone, without owner or memory.
TEST_F(FighterDraw, ThePickerFormDrawsTheBodyAlone) {
    FighterRenderer r;
    load(r);
    r.set_paint(kTeam);
    int owner = 0;
    FighterRenderer::AnimState state;
    state.sequence = kLean;
    state.serial = 1;
    state.owner = &owner;
    r.draw(vp_, eye_, {}, state);
    const testkit::Picture by_state = picture();
    const std::vector<qb::Transform> remembered = r.last_pose;
    clear();
    r.draw(vp_, eye_, qb::Transform{}, kLean, 0.0f);
    EXPECT_EQ(picture().rgba, by_state.rgba);
    EXPECT_EQ(r.owner, nullptr);
    ASSERT_EQ(r.last_pose.size(), remembered.size());
    r.release();
}

TEST_F(FighterDraw, DrawGlowWithoutABodyDrawsNothing) {
    FighterRenderer r;
    r.program = render::mesh_program(cx_);
    const std::array<float, 16> before = render::current_vp(cx_);
    float other[16] = {};
    r.draw_glow(other, eye_);
    EXPECT_EQ(render::current_vp(cx_), before);
}

}  // namespace
