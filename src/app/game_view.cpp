#include "app/game_view.h"

#include <algorithm>
#include <cstdio>

#include "data/switches.h"
#include "game/world/session_records.h"
#include "render/batches.h"
#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/textures.h"

namespace app {

namespace {

const game::GameObject* top_of(const game::GameObject* o) {
    while (o->parent) o = o->parent;
    return o;
}

// The world's renderer port while a game view draws: screen projections
// through the last main view's matrix, once a frame has been drawn, and the
// scripts' render-to-texture requests for the next frame.
class ViewRenderPort final : public game::RenderPort {
public:
    ViewRenderPort(std::function<game::Vec3(const game::Vec3&)>& project, std::vector<GameView::Capture>& captures)
        : project_(project), captures_(captures) {}
    bool projects() override { return bool(project_); }
    game::Vec3 world_to_screen(const game::Vec3& point) override { return project_ ? project_(point) : game::Vec3{}; }
    void capture(std::uint32_t image, std::uint32_t actor) override { captures_.push_back({image, actor}); }

private:
    std::function<game::Vec3(const game::Vec3&)>& project_;
    std::vector<GameView::Capture>& captures_;
};

// A data object's live value: the float a world object keeps under the
// name of its first direct child made from that data object.
std::optional<float> live_value(const game::World& world, const qb::ObjectRef& ref) {
    for (const auto& [object, floats] : world.named_floats) {
        if (object->destroyed) continue;
        for (const game::GameObject* child : object->children) {
            if (!child || child->file != ref.file || child->index != ref.index) continue;
            auto it = floats.find(child->name);
            if (it != floats.end()) return it->second;
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

GameView::GameView(game::World& world, const RenderSwitches& switches) : world(world), switches_(switches) {}

GameView::~GameView() {
    // The port answers through this view.
    if (dynamic_cast<ViewRenderPort*>(world.renderer.get())) world.renderer = std::make_shared<game::RenderPort>();
    if (render::g_texture_detail == &switches_.texture_detail) render::g_texture_detail = nullptr;
    if (render::g_bump_enabled == &switches_.bump_mapping) render::g_bump_enabled = nullptr;
    if (gl_ready) render::g_live_values = nullptr;
    if (render::current_world() == &world.data) render::set_world(nullptr);
}

void GameView::wire_session() {
    world.fighter_factory = [this](const qb::ObjectRef& ref) {
        Fighter& f = setup_fighter(world, ref.info().name, false, false);
        fighters.push_back(&f);
        return f.object;
    };
    world.slot_hook = [this](game::GameObject* creature, int slot) { slot_taken(creature, slot); };
}

void GameView::slot_taken(game::GameObject* creature, int slot) {
    if (slot == 0) {
        for (Fighter* f : fighters)
            if (f->object == creature) {
                default_viewed = f;
                break;
            }
    }
    if (default_viewed) world.viewed_fighter = default_viewed->object;
    const std::string team = creature->team >= 0 ? ", team " + std::to_string(creature->team) : std::string();
    std::printf("slot %d: %s%s%s\n", slot, creature->name.c_str(), creature->user_input ? " (player)" : " (computer)",
                team.c_str());
}

void GameView::init_gl() {
    overlay.load(world.data);
    render::set_world(&world.data);
    // Built now, so that a driver that cannot compile it fails the start-up.
    render::mesh_program();
    particles.load();
    particles.object_filter = [this](const game::GameObject* o) { return !o || shown(o); };
    render::g_bump_enabled = &switches_.bump_mapping;
    render::g_texture_detail = &switches_.texture_detail;
    game::World* w = &world;
    render::g_live_values = [w](const qb::ObjectRef& ref) { return live_value(*w, ref); };
    gl_ready = true;
}

std::string GameView::find_arena() const {
    for (game::GameObject* o : world.scene_objects()) {
        if (!o->file || o->class_path != "Actor\\Creature\\Environment") continue;
        if (top_of(o)->gui) continue;
        const game::GameObject* session = world.scene_session_of(o);
        if (session && world.current_session && session != world.current_session->root) continue;
        for (const auto& [key, file] : world.data.files)
            if (file.get() == o->file) return key;
    }
    return {};
}

game::GameObject* GameView::scene_camera() const {
    game::GameObject* camera = world.renderer_camera;
    if (!camera || !world.object(camera->handle) || !game::in_scene(camera)) return nullptr;
    for (const game::GameObject* o = camera; o; o = o->parent)
        if (o->has_fighter_stats) return nullptr;
    return camera;
}

Fighter* GameView::viewed_fighter() const {
    const game::GameObject* camera = world.renderer_camera;
    if (camera && world.object(camera->handle) && game::in_scene(camera)) {
        for (const game::GameObject* o = camera; o; o = o->parent) {
            if (!o->has_fighter_stats) continue;
            for (Fighter* f : fighters)
                if (f->object == o) return f;
        }
    }
    return default_viewed;
}

bool GameView::shown(const game::GameObject* object) const {
    if (top_of(object)->gui) return false;
    const game::GameObject* session = world.scene_session_of(object);
    if (session && world.current_session) return session == world.current_session->root;
    return true;
}

qb::Transform GameView::ear() const {
    const Fighter* viewed = viewed_fighter();
    return render::ear_placement(scene_camera(), viewed ? viewed->object : nullptr);
}

bool GameView::master_forces(const char* value_name) const {
    if (!world.current_session || !world.current_session->master_description) return false;
    const game::World::ObjectValue* v = world.object_value(world.current_session->master_description, value_name);
    return v && v->word != 0;
}

void GameView::draw(int width, int height, int frame, bool snap) {
    if (!gl_ready) return;
    apply_reflections();                                   // 1
    keep_arena();                                          // 2
    keep_fighters();                                       // 3

    glViewport(0, 0, width, height);                       // 4
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.62f, 0.55f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const render::CameraFrame cam = camera_step(width, height, snap);  // 5
    int shadow_mode = 0;
    const render::FrameLights lights = gather_lights(frame, shadow_mode);  // 6
    place_arena_pieces(lights);                            // 7
    render::update_animated_textures(world.image_phases);  // 8

    transparent_.clear();                                  // 9
    top_.clear();
    render::set_transparent_sink(qb::switch_on(qb::Switch::kNoDefer) ? nullptr : &transparent_);
    render::set_top_sink(&top_);

    draw_arena(cam);                                       // 10
    draw_actor_meshes(cam);                                // 11, 12
    load_renderers();                                      // 13
    draw_fighters(cam);                                    // 14
    render::set_transparent_sink(nullptr);                 // 15
    update_shadows(cam, lights, shadow_mode);              // 16
    if (!camera_override) process_trailers();              // 17
    render::set_transparent_sink(nullptr);                 // 18
    render::set_top_sink(nullptr);
    draw_particles(cam, transparent_);                     // 19
    overlay.draw_world(world, cam.view_projection.data()); // 20
    draw_glow(cam, width, height);                         // 21
    render::draw_top_layer(top_, cam.view.data());         // 22
    if (!camera_override) overlay.draw(world, width, height);  // 23
}

void GameView::apply_reflections() {
    const bool on = switches_.reflections || master_forces("ForceReflections");
    render::g_reflections_enabled = on;
    if (int(on) == reflections_state) return;
    reflections_state = int(on);
    if (!arena_key.empty()) load_arena(arena_key);
    // The fighter renderer's models are loaded again with the switch.
}

void GameView::keep_arena() {
    if (!arena_key.empty() && !refind_arena) return;
    const std::string key = find_arena();
    if (key == arena_key) return;
    if (!key.empty()) {
        load_arena(key);
        return;
    }
    arena_key.clear();
    fighters.clear();
    default_viewed = nullptr;
}

void GameView::keep_fighters() {
    std::erase_if(fighters, [this](const Fighter* f) { return !f->object || !world.object(f->object->handle); });
    if (std::find(fighters.begin(), fighters.end(), default_viewed) == fighters.end()) default_viewed = nullptr;
    load_renderers();
}

render::CameraFrame GameView::camera_step(int width, int height, bool snap) {
    render::CameraChoice choice;
    choice.camera_override = camera_override;
    choice.scene_camera = scene_camera();
    const Fighter* viewed = viewed_fighter();
    choice.viewed_fighter = viewed ? viewed->object : nullptr;
    choice.default_viewed = default_viewed ? default_viewed->object : nullptr;
    choice.eye_switch = camera_override ? nullptr : qb::switch_value(qb::Switch::kEye);
    choice.width = width;
    choice.height = std::max(height, 1);
    choice.snap = snap;
    const bool had_projection = bool(screen_projection_);
    const render::CameraFrame frame = camera.step(choice, screen_projection_);
    if (!had_projection && screen_projection_) world.renderer = std::make_shared<ViewRenderPort>(screen_projection_, captures);
    return frame;
}

render::FrameLights GameView::gather_lights(int frame, int& shadow_mode) {
    render::FrameLights lights = render::collect_lights(
        world, frame, [this](const game::GameObject* o) { return shown(o); }, 0, int(switches_.serial));
    render::g_lighting.scene = world.current_session ? world.current_session->root : nullptr;
    const bool lighting = switches_.lighting || master_forces("ForceLighting");
    shadow_mode = lighting ? switches_.shadow_type : 0;
    if (!lighting) render::g_lighting.lights.clear();
    // The shadow renderer appends last frame's shadow maps here.
    return lights;
}

// ---- the passes whose renderers are still to come ---------------------------

void GameView::load_arena(const std::string& key) {
    arena_key = key;
    // The arena renderer loads the file here, installs the world's floor
    // query, sets the ambient colour and prints "arena %s: %zu triangles".
}

void GameView::place_arena_pieces(const render::FrameLights&) {}

void GameView::draw_arena(const render::CameraFrame&) {}

void GameView::draw_actor_meshes(const render::CameraFrame&) {}

void GameView::load_renderers() {}

void GameView::draw_fighters(const render::CameraFrame&) {}

void GameView::update_shadows(const render::CameraFrame&, const render::FrameLights&, int) {}

void GameView::process_trailers() {
    if (world.particles) world.particles->process_trailers();
}

void GameView::draw_particles(const render::CameraFrame& cam, std::vector<render::DeferredDraw>& transparent) {
    if (!qb::switch_on(qb::Switch::kNoParticles)) {
        particles.draw(world, cam.view_projection.data(), cam.view.data(), cam.eye.data(), false, &transparent);
        return;
    }
    // Without particles the transparent draws run in the order they were made.
    for (render::DeferredDraw& d : transparent)
        if (d.draw) d.draw();
}

void GameView::draw_glow(const render::CameraFrame& cam, int width, int height) {
    if (qb::switch_on(qb::Switch::kNoGlow) || !switches_.glow) return;
    glow.begin();
    // The glow passes of the arena, the actor meshes and the fighters come
    // with their renderers, before the particles'.
    if (!qb::switch_on(qb::Switch::kNoParticles))
        particles.draw(world, cam.view_projection.data(), cam.view.data(), cam.eye.data(), true, nullptr);
    glow.end(width, height);
}

}  // namespace app
