// The model picker's 3D view in the GL harness, over the menu kit's picker
// scene.
#include "app/model_preview.h"

#include <gtest/gtest.h>

#include "game/particles/particle_settings.h"
#include "game/particles/particle_system.h"
#include "game/world/world.h"
#include "render/context.h"
#include "render/gl.h"
#include "render/particles/particle_renderer.h"
#include "render/scene_lights.h"
#include "testkit/game_builders.h"
#include "testkit/gl_context.h"
#include "testkit/menu_kit.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/pages/model_picker.h"
#include "ui/pages/pages.h"

namespace {

// With valid set, Tank Blue is a fighter model the renderer reads; without
// it the file holds no fighter model at all, and Tank Red's is faulty.
testkit::MenuSetup robots(bool valid) {
    testkit::MenuSetup s;
    s.load_scene = true;
    s.descriptions = {
        {.name = "Tank", .class_path = "Description\\Creature\\Fighter"},
        // Its model is no fighter model: a faulty menu model.
        {.name = "Tank Red", .model_of = "Tank", .with_mesh = true, .mesh_class = "Actor"},
        {.name = "Tank Gold", .model_of = "Tank"},
    };
    if (valid) s.descriptions.push_back({.name = "Tank Blue", .model_of = "Tank", .with_mesh = true});
    return s;
}

class Preview : public ::testing::Test {
protected:
    explicit Preview(bool valid = false) : m(robots(valid)), apps(*m, game::ui::make_page_factory()) {
        apps.leave_allowed = [] { return true; };
        apps.countdown = 0;
        apps.starting = false;
        apps.transition_state = 0;
        apps.first_page = false;
        fb.bind();
    }
    // The chooser of Tank's models, with the picker open on it.
    game::ui::ModelPicker* open_picker() {
        auto chooser = apps.factory->selector("Choose Fighter", "ChooserListNextBack");
        chooser->candidates = {m.object("Tank")};
        chooser->candidates.push_back(m.object("Tank"));  // two: the page shows
        chooser->with_models = true;
        apps.set_next(chooser, true);
        for (int i = 0; i < 10 && apps.current != chooser; ++i) apps.update();
        chooser->show_entry(apps, 0);
        // The View button's action: the picker as the next page.
        auto picker = std::make_shared<game::ui::ModelPicker>(chooser.get());
        apps.set_next(picker, true);
        for (int i = 0; i < 10 && apps.current != picker; ++i) apps.update();
        picker_ = picker;
        return picker.get();
    }

    const bool context_ = (testkit::gl(), true);
    testkit::Framebuffer fb{32, 24};
    testkit::MenuWorld m;
    game::ui::AppManager apps;
    std::shared_ptr<game::ui::ModelPicker> picker_;
};

TEST_F(Preview, WithoutAPickerNothingIsDrawnAndTheLightingStays) {
    render::Context cx;
    app::ModelPreview preview(apps, *m, cx);
    cx.lighting = {};
    cx.lighting.ambient = {0.1f, 0.2f, 0.3f};
    EXPECT_FALSE(preview.draw(0));
    EXPECT_EQ(cx.lighting.ambient, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
}

TEST_F(Preview, AModelThatCannotBeLoadedIsReportedOnceAndDrawsNoRobot) {
    game::ui::ModelPicker* picker = open_picker();
    ASSERT_EQ(apps.current.get(), picker);
    ASSERT_NE(picker->camera(*m), nullptr);
    ASSERT_NE(game::ui::ModelPicker::robot_model(picker->preview(*m)), nullptr);
    render::Context cx;
    app::ModelPreview preview(apps, *m, cx);
    cx.lighting = {};
    cx.lighting.ambient = {0.1f, 0.2f, 0.3f};
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(preview.draw(frame));
    // A new preview object of the same model is not tried again either.
    picker->update_model(apps);
    EXPECT_TRUE(preview.draw(3));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("error: Masters.QBObjects: preview Tank Red Mesh: no FighterModel found\n", 0), 0u) << err;
    EXPECT_EQ(m->data.read_errors(), 1u);
    EXPECT_EQ(preview.previewed(), 0u);
    EXPECT_EQ(cx.lighting.ambient, (std::array<float, 3>{0.1f, 0.2f, 0.3f})) << "put back";
    preview.release();
}

class ValidPreview : public Preview {
protected:
    ValidPreview() : Preview(true) {}
};

TEST_F(ValidPreview, TheRobotIsLoadedOncePerPreviewObject) {
    game::ui::ModelPicker* picker = open_picker();
    ASSERT_EQ(apps.current.get(), picker);
    picker->selector->model_index = 2;  // Tank Blue
    picker->update_model(apps);
    render::Context cx;
    app::ModelPreview preview(apps, *m, cx);
    EXPECT_TRUE(preview.draw(0));
    const std::uint32_t robot = picker->preview(*m)->handle;
    EXPECT_EQ(preview.previewed(), robot);
    EXPECT_TRUE(preview.draw(1));
    EXPECT_EQ(preview.previewed(), robot);
    // The same model on a new preview object is a new robot.
    picker->update_model(apps);
    EXPECT_TRUE(preview.draw(2));
    EXPECT_NE(preview.previewed(), robot);
    EXPECT_EQ(preview.previewed(), picker->preview(*m)->handle);
    // Leaving the picker draws nothing more.
    apps.set_last();
    for (int i = 0; i < 5; ++i) apps.update();
    EXPECT_FALSE(preview.draw(3));
    preview.release();
}

// The picker's own particles are drawn in its view, through its camera;
// a particle of any other scene is not, and the particle renderer is left
// without a filter.
TEST_F(ValidPreview, ParticlesOfThePickersLayerAreDrawnInItsView) {
    game::ui::ModelPicker* picker = open_picker();
    ASSERT_EQ(apps.current.get(), picker);
    game::GameObject* camera = picker->camera(*m);
    ASSERT_NE(camera, nullptr);
    // A white particle 40 units in front of the lens, of the picker's scene
    // or of one of its own.
    const qb::Transform lens = camera->world();
    const std::array<float, 3> ahead{lens.m[9] + 40 * lens.m[6], lens.m[10] + 40 * lens.m[7],
                                     lens.m[11] + 40 * lens.m[8]};
    qb::ParticleRendererDef quad;
    quad.kind = "BillboardedQuad";
    quad.blend_mode = 1;
    const game::RendererSettings settings = game::renderer_settings(quad);
    game::Particle white;
    white.position = ahead;
    white.size = 10.0f;
    white.flags = game::Particle::kAlive;
    game::GameObject* elsewhere = (*m).create_child(nullptr, "Elsewhere", "Thing");
    render::ParticleRenderer particles;
    render::Context cx;
    particles.load(cx);
    app::ModelPreview preview(apps, *m, cx, &particles);
    for (game::GameObject* owner : {elsewhere, camera}) {
        SCOPED_TRACE(owner->name);
        (*m).particles->instances.clear();
        auto instance = std::make_unique<game::ParticleInstance>();
        instance->definition = &quad;
        instance->settings = &settings;
        instance->object = owner;
        instance->particles = {white};
        instance->step_frame = (*m).frame;
        (*m).particles->instances.push_back(std::move(instance));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        EXPECT_TRUE(preview.draw(0));
        EXPECT_FALSE(particles.object_filter);
        // The middle of the view, where the lens looks.
        const std::vector<std::uint8_t> rgba = fb.read_rgba();
        const std::uint8_t* middle = &rgba[(std::size_t(12) * 32 + 16) * 4];
        EXPECT_EQ(middle[0] > 200, owner == camera) << int(middle[0]);
    }
    (*m).particles->instances.clear();
    preview.release();
}

// The sample's picker: the chooser of RobotA's models opened on its stage,
// the robot drawn on the pedestal through the stage's camera.
TEST(SamplePicker, TheChosenModelStandsOnThePedestal) {
    testkit::gl();
    constexpr int kWidth = 256, kHeight = 192;
    testkit::Framebuffer fb(kWidth, kHeight);
    fb.bind();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data", {.mutation = {}});
    game::World world(dir.path() / "data", testkit::small_world());
    game::ui::AppManager apps(world, game::ui::make_page_factory());
    apps.leave_allowed = [] { return true; };
    apps.countdown = 0;
    apps.starting = false;
    apps.transition_state = 0;
    apps.first_page = false;
    auto chooser = apps.factory->selector("Choose Robot", "ChooserListNextBack");
    for (const char* robot : {"RobotA Description", "RobotB Description"})
        chooser->candidates.push_back(world.data.find("Description\\Creature\\Fighter", robot));
    chooser->with_models = true;
    apps.set_next(chooser, true);
    for (int i = 0; i < 10 && apps.current != chooser; ++i) apps.update();
    ASSERT_EQ(chooser->show_entry(apps, 0), "RobotA Description");
    ASSERT_EQ(chooser->models.size(), 2u);
    auto picker = std::make_shared<game::ui::ModelPicker>(chooser.get());
    apps.set_next(picker, true);
    for (int i = 0; i < 10 && apps.current != picker; ++i) apps.update();
    ASSERT_EQ(apps.current, picker);
    EXPECT_EQ(picker->name_label->label, "RobotA Standard");
    ASSERT_NE(picker->camera(world), nullptr);

    render::Context cx;
    app::ModelPreview preview(apps, world, cx);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(preview.draw(0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("preview "), std::string::npos) << err;
    EXPECT_EQ(preview.previewed(), picker->preview(world)->handle);
    const testkit::Picture picture = testkit::from_gl_rows(kWidth, kHeight, fb.read_rgba());
    const testkit::Comparison result =
        testkit::check_golden(std::filesystem::path(TARNEK_APP_GOLDENS) / "picker_robot.png", picture,
                              testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
    preview.release();
}

}  // namespace
