// One frame of the model picker's 3D view over the sample (RobotA's model on
// the picker's stage: the stage's meshes and lights gathered, the robot
// drawn in its rest pose) at 1024 x 768 with llvmpipe, against its peer:
// the same model drawn by a fighter renderer in the game view's form (an
// animation state, its blending memory), the cost the game view pays per
// fighter. "ratio" is the preview's time over the peer's; the target is
// 1 plus the small cost of gathering the stage. The time is the CPU's
// issuing of the calls; glFinish after each frame keeps the rasteriser's
// queue from growing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/model_preview.h"
#include "game/world/world.h"
#include "render/context.h"
#include "render/fighter_renderer.h"
#include "render/gl.h"
#include "render/matrix.h"
#include "testkit/game_builders.h"
#include "testkit/gl_context.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"
#include "ui/pages/model_picker.h"
#include "ui/pages/pages.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;

struct Stage {
    testkit::TempDir dir;
    std::unique_ptr<game::World> world;
    std::unique_ptr<game::ui::AppManager> apps;
    std::shared_ptr<game::ui::DescriptionSelector> chooser;
    std::shared_ptr<game::ui::ModelPicker> picker;

    Stage() {
        testkit::write_sample(testkit::sample_sources(), dir.path() / "data", {.mutation = {}});
        world = std::make_unique<game::World>(dir.path() / "data", testkit::small_world());
        apps = std::make_unique<game::ui::AppManager>(*world, game::ui::make_page_factory());
        apps->leave_allowed = [] { return true; };
        apps->countdown = 0;
        apps->starting = false;
        apps->transition_state = 0;
        apps->first_page = false;
        chooser = apps->factory->selector("Choose Robot", "ChooserListNextBack");
        for (const char* robot : {"RobotA Description", "RobotB Description"})
            chooser->candidates.push_back(world->data.find("Description\\Creature\\Fighter", robot));
        chooser->with_models = true;
        show(chooser);
        chooser->show_entry(*apps, 0);
        picker = std::make_shared<game::ui::ModelPicker>(chooser.get());
        show(picker);
    }
    void show(const std::shared_ptr<game::ui::UIManager>& page) {
        apps->set_next(page, true);
        for (int i = 0; i < 10 && apps->current != page; ++i) apps->update();
    }
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_PickerPreviewFrame(benchmark::State& state) {
    testkit::gl();
    testkit::Framebuffer fb(kWidth, kHeight);
    fb.bind();
    glViewport(0, 0, kWidth, kHeight);
    Stage stage;
    render::Context cx;
    app::ModelPreview preview(*stage.apps, *stage.world, cx);
    game::GameObject* robot = stage.picker->preview(*stage.world);
    game::GameObject* model = game::ui::ModelPicker::robot_model(robot);
    if (!robot || !model || !preview.draw(0) || preview.previewed() == 0) {
        state.SkipWithError("the picker shows no robot");
        return;
    }
    double preview_ms = 0;
    int frame = 1;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const auto start = std::chrono::steady_clock::now();
        preview.draw(frame++);
        preview_ms += ms_since(start);
        glFinish();
    }
    preview_ms /= double(state.iterations());

    // The peer: the same model in a fighter renderer of its own, drawn as
    // the game view draws a fighter, through the same camera.
    render::FighterRenderer fighter;
    fighter.load(cx, stage.world->data, *model->file, stage.world->data.file("RobotA"), model->index);
    const float eye[3] = {0, 55, 230}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    float view[16], projection[16], vp[16];
    glu::look_view(view, eye, ahead, up);
    glu::perspective(projection, 2.3f, float(kWidth) / float(kHeight), 10.0f, 5000.0f);
    glu::mul(vp, projection, view);
    render::FighterRenderer::AnimState anim;
    anim.serial = 1;
    constexpr int kPeerFrames = 200;
    double peer_ms = 0;
    for (int i = 0; i < kPeerFrames; ++i) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        anim.time = float(i) * 20.0f;
        const auto start = std::chrono::steady_clock::now();
        fighter.draw(vp, eye, robot->world(), anim);
        peer_ms += ms_since(start);
        glFinish();
    }
    peer_ms /= kPeerFrames;
    fighter.release();
    preview.release();
    state.counters["preview_ms"] = preview_ms;
    state.counters["peer_ms"] = peer_ms;
    state.counters["ratio"] = peer_ms > 0 ? preview_ms / peer_ms : 0;
}
BENCHMARK(BM_PickerPreviewFrame)->Unit(benchmark::kMillisecond);

}  // namespace
