/*
 * Draws the model picker's view with the camera its page supplies. draw() builds the matrices,
 * replaces the context's lighting with the picker layer's, draws that layer's meshes, the chosen
 * robot and the particles, then puts the lighting back. Loading a robot is costly in comparison,
 * so one FighterRenderer is kept in fighter_ and previewed_ holds the handle of the robot it was
 * loaded for. Models that fail to load are remembered in failed_ and not tried again.
 */
#include "app/model_preview.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/game_view.h"
#include "app/gui_scene.h"
#include "app/menu_hooks.h"
#include "assets/lighting.h"
#include "data/objects_file.h"
#include "data/read_faults.h"
#include "game/world/fighter_records.h"
#include "game/world/game_object.h"
#include "game/world/world.h"
#include "render/batches.h"
#include "render/camera.h"
#include "render/gl.h"
#include "render/matrix.h"
#include "render/scene_lights.h"
#include "ui/app_manager.h"
#include "ui/pages/model_picker.h"

namespace app {

namespace {

// The picker's layer: objects whose top ancestor is a GUI root on layer 1.
bool on_picker_layer(const game::GameObject* o) { return on_gui_layer(o, 1); }

// The robot's fighter data lives in the file of the model's key without a
// final "Model1".
std::string fighter_key(const std::string& model_key) {
    constexpr std::string_view kSuffix = "Model1";
    // "RobotModel1" gives "Robot". A key that is just "Model1" stays whole, since the size must
    // exceed the suffix's and the result is thus never empty.
    if (model_key.size() > kSuffix.size() && model_key.ends_with(kSuffix))
        return model_key.substr(0, model_key.size() - kSuffix.size());
    return model_key;
}

// The key the data model holds the file under; empty when it holds none.
std::string key_of(const qb::World& data, const qb::ObjectsFile* file) {
    // The map is keyed by name, so finding a file by its pointer takes a walk through all entries.
    for (const auto& [key, f] : data.files)
        if (f.get() == file) return key;
    return {};
}

}  // namespace

ModelPreview::ModelPreview(game::ui::AppManager& apps, game::World& world, render::Context& context,
                           render::ParticleRenderer* particles)
    : apps_(apps), world_(world), cx_(context), particles_(particles) {
    meshes_.splashes = throw_splashes;
}

game::ui::ModelPicker* current_picker(game::ui::AppManager& apps) {
    // The cast gives null both when there is no current page and when it is a page of another
    // kind.
    auto* picker = dynamic_cast<game::ui::ModelPicker*>(apps.current.get());
    return picker && picker->active && !leaving_for_game(apps) ? picker : nullptr;
}

// The renderers let go of their resources before the fighter is destroyed. Clearing previewed_
// makes the next draw load the robot again; failed_ is kept, so faulty models stay excluded.
void ModelPreview::release() {
    meshes_.release();
    if (fighter_) fighter_->release();
    fighter_.reset();
    previewed_ = 0;
}

render::FighterRenderer* ModelPreview::robot_renderer(game::GameObject* robot, game::GameObject* model) {
    if (failed_.count({model->file, model->index})) return nullptr;
    // The cache goes by the robot's handle, so another robot with the same model is loaded afresh
    // and gets its own paint.
    if (robot->handle == previewed_ && fighter_) return fighter_.get();
    if (fighter_) fighter_->release();
    fighter_ = std::make_unique<render::FighterRenderer>();
    // Cleared before the load and set only at the end, so a load that throws leaves no handle
    // pointing at a half-loaded renderer.
    previewed_ = 0;
    const qb::ObjectsFile& file = *model->file;
    const qb::ObjectsFile* anim = world_.data.file(fighter_key(key_of(world_.data, &file)));
    try {
        fighter_->load(cx_, world_.data, file, anim, model->index);
    } catch (const std::exception& e) {
        // A faulty menu model costs its picture, once, not the program.
        qb::rethrow_out_of_memory(e);
        // Recorded once per file and index: the early return at the top keeps later frames from
        // loading and reporting it again.
        world_.data.read_error(qb::error_in_file(file, "preview " + model->name, e.what()));
        failed_.insert({model->file, model->index});
        fighter_.reset();
        return nullptr;
    }
    // Paint is set at load time only; while the cached renderer is reused, changes to the pilot's
    // colours don't reach it.
    if (const game::GameObject* pilot = game::ui::ModelPicker::robot_pilot(robot); pilot && pilot->pilot)
        fighter_->set_paint(render::Paint{pilot->pilot->colors[0], pilot->pilot->colors[1], pilot->pilot->colors[2]});
    previewed_ = robot->handle;
    return fighter_.get();
}

bool ModelPreview::draw(int frame) {
    const render::Lighting saved = cx_.lighting;
    game::ui::ModelPicker* picker = current_picker(apps_);
    game::GameObject* camera = picker ? picker->camera(world_) : nullptr;
    // No picker on show, or no camera for it: nothing has been drawn or cleared yet.
    if (!camera) {
        cx_.lighting = saved;
        return false;
    }
    glClear(GL_DEPTH_BUFFER_BIT);

    const render::Lens lens = render::camera_lens(camera, &world_.data);
    constexpr float kAspect = 4.0f / 3.0f;
    // The lens angle is horizontal, and the projection needs half the vertical one at 4:3. For 90
    // degrees, tan 45 is 1, so half is atan 0.75, about 36.9 degrees; f is then 1.333 and
    // projection[0] is 1.
    const float half = std::atan(0.75f * std::tan(0.5f * lens.field_of_view * 3.14159265358979f / 180.0f));
    const float f = 1.0f / std::tan(half);
    float projection[16] = {};
    projection[0] = f / kAspect;
    projection[5] = f;
    // With elements 11 and 14 this maps the near plane to depth -1 and the far plane to 1.
    projection[10] = (lens.far + lens.near) / (lens.near - lens.far);
    projection[11] = -1;
    projection[14] = 2 * lens.far * lens.near / (lens.near - lens.far);
    const qb::Transform placed = camera->world();
    const float eye[3] = {placed.m[9], placed.m[10], placed.m[11]};
    // The transform's rows serve as camera axes: elements 3 to 5 are up, 6 to 8 forward, 9 to 11
    // the position.
    const float forward[3] = {placed.m[6], placed.m[7], placed.m[8]};
    const float up[3] = {placed.m[3], placed.m[4], placed.m[5]};
    float view[16], vp[16];
    glu::look_view(view, eye, forward, up);
    glu::mul(vp, projection, view);

    if (const qb::ObjectsFile* scene = world_.data.file("LoadScene"))
        cx_.lighting.ambient = qb::read_ambient(world_.data, *scene);
    const render::FrameLights lights = render::collect_lights(cx_, world_, frame, on_picker_layer, 2);
    const render::RenderOptions in_force = cx_.options ? *cx_.options : render::RenderOptions{};
    // With lighting switched off the collected lights are dropped, but the ambient set above
    // remains.
    if (!in_force.lighting) cx_.lighting.lights.clear();
    cx_.reflections = in_force.reflections != 0;

    std::vector<render::ActorMeshRenderer::Item> items;
    for (game::GameObject* o : world_.scene_objects()) {
        if (!o->is_actor || !o->file || o->mesh_excluded || o->destroyed || !game::in_scene(o)) continue;
        if (!on_picker_layer(o) || !shown_with_ancestors(o)) continue;
        // Needs the owners from collect_lights, so the lights are gathered before the items.
        items.push_back(gui_item(world_, o, lights.owners));
    }
    meshes_.draw(cx_, world_.data, items, vp, eye);

    game::GameObject* robot = picker->preview(world_);
    game::GameObject* model = game::ui::ModelPicker::robot_model(robot);
    // The robot is drawn separately from the layer's items, and only if it has a model with a
    // file; robot_renderer gives null for one that failed to load.
    if (model && model->file)
        if (render::FighterRenderer* r = robot_renderer(robot, model)) r->draw(vp, eye, robot->world(), -1, 0.0f);

    if (particles_) {
        particles_->object_filter = on_picker_layer;
        particles_->draw(world_, vp, view, eye, false, nullptr);
        // The particle renderer is borrowed, so it goes back without a filter.
        particles_->object_filter = nullptr;
    }

    cx_.lighting = saved;
    return true;
}

}  // namespace app
