#include "app/game_view.h"

#include <algorithm>
#include <cstdio>

#include "assets/lighting.h"
#include "data/switches.h"
#include "game/particles/particle_system.h"
#include "game/world/session_records.h"
#include "game/world/view_queries.h"
#include "render/batches.h"
#include "render/mesh_program.h"
#include "render/textures.h"

namespace app {

namespace {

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

}  // namespace

GameView::GameView(game::World& world, const render::RenderOptions& options) : world(world), switches_(options) {}

GameView::~GameView() {
    // The port answers through this view.
    if (dynamic_cast<ViewRenderPort*>(world.renderer.get())) world.renderer = std::make_shared<game::RenderPort>();
}

void GameView::init_gl() {
    overlay.load(world.data);
    wire_renderers();
    gl_ready = true;
}

// The render context's ties (the data world, the mesh program, the options
// the meshes read, the live values they draw with) and the renderers' hooks.
void GameView::wire_renderers() {
    context.world = &world.data;
    // Built now, so that a driver that cannot compile it fails the start-up.
    render::mesh_program(context);
    particles.load(context);
    particles.object_filter = [this](const game::GameObject* o) { return !o || game::shown(world, o); };
    context.options = &switches_;
    game::World* w = &world;
    context.live_values = [w](const qb::ObjectRef& ref) { return live_value(*w, ref); };
    // A fighter's paint for the actor meshes' images that no layer override covers.
    actor_meshes.paint_of = [this](const qb::ObjectRef& image) { return paint_.paint_of_image(image); };
    actor_meshes.splashes = throw_splashes;
}

Fighter* GameView::viewed_fighter() const {
    const auto viewable = [this](const game::GameObject* o) {
        return std::any_of(fighters.begin(), fighters.end(), [o](const Fighter* f) { return f->object == o; });
    };
    const game::GameObject* held = game::camera_fighter(world, viewable);
    for (Fighter* f : fighters)
        if (held && f->object == held) return f;
    return default_viewed;
}

qb::Transform GameView::ear() const {
    const Fighter* viewed = viewed_fighter();
    return render::ear_placement(game::scene_camera(world), viewed ? viewed->object : nullptr);
}

bool GameView::master_forces(const char* value_name) const {
    if (!world.current_session || !world.current_session->master_description) return false;
    const game::World::ObjectValue* v = world.object_value(world.current_session->master_description, value_name);
    return v && v->word != 0;
}

void GameView::draw(int width, int height, int frame, bool snap) {
    if (!gl_ready) return;
    render::SceneFrame f;
    f.width = width;
    f.height = height;
    f.frame = frame;
    f.snap = snap;
    f.texture_view = camera_override != nullptr;
    f.defer_transparent = !qb::switch_on(qb::Switch::kNoDefer);
    scene_.draw(context, *this, f);
}

// ---- keeping what the frame shows ----------------------------------------------

void GameView::keep_scene() {
    apply_reflections();
    keep_arena();
    keep_fighters();
}

void GameView::apply_reflections() {
    const bool on = switches_.reflections || master_forces("ForceReflections");
    context.reflections = on;
    if (int(on) == reflections_state) return;
    reflections_state = int(on);
    if (!arena_key.empty()) load_arena(arena_key);
    // The fighters' models are loaded again with the switch (a model switch:
    // the old renderers' GL objects go now, while the context is current).
    fighter_renderers.release_all();
}

void GameView::keep_arena() {
    if (!arena_key.empty() && !refind_arena) return;
    const std::string key = game::arena_key(world);
    if (key == arena_key) return;
    if (!key.empty()) {
        load_arena(key);
        return;
    }
    arena_key.clear();
    fighters.clear();
    default_viewed = nullptr;
    fighter_renderers.release_all();
}

void GameView::keep_fighters() {
    std::erase_if(fighters, [this](const Fighter* f) { return !f->object || !world.object(f->object->handle); });
    if (std::find(fighters.begin(), fighters.end(), default_viewed) == fighters.end()) default_viewed = nullptr;
    // The renderers of fighters that left go with them.
    fighter_renderers.keep(fighters);
}

void GameView::load_arena(const std::string& key) {
    arena_key = key;
    items_.forget(false);
    arena.reset();
    arena.load(context, world.data, key);
    // The world's floor(x, z, top) keeps its own copy of the triangles.
    world.floor = arena.floor_hook();
    if (const qb::ObjectsFile* file = world.data.file(key))
        context.lighting.ambient = qb::read_ambient(world.data, *file);
    std::printf("arena %s: %zu triangles\n", key.c_str(), arena.triangles());
}

// ---- the camera and the lights --------------------------------------------------

render::CameraFrame GameView::camera_step(int width, int height, bool snap) {
    render::CameraChoice choice;
    choice.camera_override = camera_override;
    choice.scene_camera = game::scene_camera(world);
    const Fighter* viewed = viewed_fighter();
    choice.viewed_fighter = viewed ? viewed->object : nullptr;
    choice.default_viewed = default_viewed ? default_viewed->object : nullptr;
    choice.eye_switch = camera_override ? nullptr : qb::switch_value(qb::Switch::kEye);
    choice.width = width;
    choice.height = std::max(height, 1);
    choice.snap = snap;
    const bool had_projection = bool(screen_projection_);
    const render::CameraFrame frame = camera.step(choice, screen_projection_);
    if (!had_projection && screen_projection_)
        world.renderer = std::make_shared<ViewRenderPort>(screen_projection_, captures);
    return frame;
}

render::FrameLights GameView::gather_lights(int frame, int& shadow_mode) {
    render::FrameLights lights = render::collect_lights(
        context, world, frame, [this](const game::GameObject* o) { return game::shown(world, o); }, 0, int(switches_.serial));
    context.lighting.scene = world.current_session ? world.current_session->root : nullptr;
    const bool lighting = switches_.lighting || master_forces("ForceLighting");
    shadow_mode = lighting ? switches_.shadow_type : 0;
    if (!lighting) context.lighting.lights.clear();
    // Last frame's shadow maps join the lights as darkening projectors.
    shadows.append(context.lighting);
    return lights;
}

// ---- the opaque passes ----------------------------------------------------------

void GameView::place_arena_pieces(const render::FrameLights& lights, int frame) {
    items_.place_arena_pieces(lights, frame, arena_key, arena);
}

void GameView::animate_textures() { render::update_animated_textures(context, world.image_phases); }

void GameView::draw_arena(const render::CameraFrame& cam) { arena.draw(cam.view_projection.data(), cam.eye.data()); }

void GameView::draw_actor_meshes(const render::CameraFrame& cam, int width, int height, int frame) {
    items_.add_actor_meshes(width, height, frame);
    actor_meshes.revision = 0;  // the world keeps no image revision: images never change under a mesh
    if (!qb::switch_on(qb::Switch::kNoActors))
        actor_meshes.draw(context, world.data, items_.items, cam.view_projection.data(), cam.eye.data());
}

void GameView::draw_fighters(const render::CameraFrame& cam) { fighter_renderers.draw(fighters, cam, items_, paint_); }

// ---- shadows, particles, glow and the overlay -----------------------------------

void GameView::update_shadows(const render::CameraFrame& cam, const render::FrameLights& lights, int shadow_mode) {
    std::vector<render::ShadowRenderer::Caster> casters;
    if (shadow_mode > 0) casters = fighter_renderers.casters(fighters, lights, items_);
    shadows.update(context, shadow_mode, switches_.mip_map, casters, context.lighting, cam.view.data(), 70.5f);
}

void GameView::process_trailers() {
    // Ages the attack trailers' points by the ticks since the last frame
    // drawn: what the particle renderer draws of them.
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
    transparent.clear();
}

void GameView::draw_world_overlay(const render::CameraFrame& cam) {
    overlay.draw_world(world, cam.view_projection.data());
}

void GameView::draw_glow(const render::CameraFrame& cam, int width, int height) {
    if (qb::switch_on(qb::Switch::kNoGlow) || !switches_.glow) return;
    glow.begin(context.pass.glow_area);
    // Twice: first with the occluders (what hides a glowing surface), then
    // the glowing surfaces themselves.
    const float* vp = cam.view_projection.data();
    const float* eye = cam.eye.data();
    for (const bool occluders : {true, false}) {
        render::set_glow_occluders(context, occluders);
        arena.draw_glow(vp, eye);
        if (!qb::switch_on(qb::Switch::kNoActors)) actor_meshes.draw_glow(items_.items, vp, eye);
        fighter_renderers.draw_glow(fighters, vp, eye);
    }
    render::set_glow_occluders(context, false);
    if (!qb::switch_on(qb::Switch::kNoParticles))
        particles.draw(world, cam.view_projection.data(), cam.view.data(), cam.eye.data(), true, nullptr);
    glow.end(context.pass.glow_area, width, height);
}

void GameView::draw_screen_overlay(int width, int height) { overlay.draw(world, width, height); }

// ---- reset points ---------------------------------------------------------------

void GameView::release_gl() {
    if (!gl_ready) return;
    arena.reset();
    fighter_renderers.release_all();
    shadows.release();
    actor_meshes.release();
    render::release_projector_images(context);
    render::forget_light_touches(context);
    arena_key.clear();
    items_.forget(true);
}

}  // namespace app
