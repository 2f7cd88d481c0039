#include "app/game_view.h"

#include <algorithm>
#include <cstdio>

#include "assets/lighting.h"
#include "assets/value.h"
#include "data/contents.h"
#include "data/switches.h"
#include "game/ai/targeting.h"
#include "game/particles/particle_system.h"
#include "game/world/fighter_records.h"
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

qb::ValueResolver actor_values(game::World& world, const game::GameObject* actor) {
    game::World* w = &world;
    return [w, actor](const qb::ObjectRef& ref) -> std::optional<float> {
        std::size_t n = 0;
        for (const game::GameObject* a = actor; a && n <= w->objects.size(); a = a->parent, ++n) {
            const auto floats = w->named_floats.find(a);
            if (floats == w->named_floats.end()) continue;
            for (const game::GameObject* child : a->children) {
                if (!child || child->file != ref.file || child->index != ref.index) continue;
                const auto it = floats->second.find(child->name);
                if (it != floats->second.end()) return it->second;
                break;
            }
        }
        return std::nullopt;
    };
}

void throw_splashes(render::Context& cx, const qb::World& data, unsigned program,
                    const std::vector<render::SplashTarget>& targets) {
    if (!targets.empty()) render::load_projector_images(cx, data);
    render::draw_splashes(cx, program, targets);
}

GameView::GameView(game::World& world, const render::RenderOptions& options) : world(world), switches_(options) {}

GameView::~GameView() {
    // The port answers through this view.
    if (dynamic_cast<ViewRenderPort*>(world.renderer.get())) world.renderer = std::make_shared<game::RenderPort>();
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
    context.world = &world.data;
    // Built now, so that a driver that cannot compile it fails the start-up.
    render::mesh_program(context);
    particles.load(context);
    particles.object_filter = [this](const game::GameObject* o) { return !o || shown(o); };
    context.options = &switches_;
    game::World* w = &world;
    context.live_values = [w](const qb::ObjectRef& ref) { return live_value(*w, ref); };
    // A fighter's paint for the actor meshes' images that no layer override covers.
    actor_meshes.paint_of = [this](const qb::ObjectRef& image) -> std::optional<render::Paint> {
        const auto owner = world.model_image_owners.find(game::DataRow{image.file, image.index});
        if (owner == world.model_image_owners.end()) return std::nullopt;
        game::GameObject* fighter = owner->second;
        std::size_t n = 0;
        while (fighter && !fighter->has_fighter_stats && n++ <= world.objects.size()) fighter = fighter->parent;
        if (!fighter || !fighter->has_fighter_stats) return std::nullopt;
        return paint_colours(fighter);
    };
    actor_meshes.splashes = throw_splashes;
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
    place_arena_pieces(lights, frame);                     // 7
    render::update_animated_textures(context, world.image_phases);  // 8

    transparent_.clear();                                  // 9
    top_.clear();
    context.pass.transparent_sink = qb::switch_on(qb::Switch::kNoDefer) ? nullptr : &transparent_;
    context.pass.top_sink = &top_;

    draw_arena(cam);                                       // 10
    draw_actor_meshes(cam, width, height, frame);          // 11, 12
    load_renderers();                                      // 13
    draw_fighters(cam);                                    // 14
    context.pass.transparent_sink = nullptr;               // 15
    update_shadows(cam, lights, shadow_mode);              // 16
    if (!camera_override) process_trailers();              // 17
    context.pass.transparent_sink = nullptr;               // 18
    context.pass.top_sink = nullptr;
    draw_particles(cam, transparent_);                     // 19
    overlay.draw_world(world, cam.view_projection.data()); // 20
    draw_glow(cam, width, height);                         // 21
    render::draw_top_layer(context, top_, cam.view.data());  // 22
    if (!camera_override) overlay.draw(world, width, height);  // 23
}

void GameView::apply_reflections() {
    const bool on = switches_.reflections || master_forces("ForceReflections");
    context.reflections = on;
    if (int(on) == reflections_state) return;
    reflections_state = int(on);
    if (!arena_key.empty()) load_arena(arena_key);
    // The fighters' models are loaded again with the switch (a model switch:
    // the old renderers' GL objects go now, while the context is current).
    while (!renderers.empty()) release_renderer(renderers.begin()->first);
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
    while (!renderers.empty()) release_renderer(renderers.begin()->first);
}

void GameView::keep_fighters() {
    std::erase_if(fighters, [this](const Fighter* f) { return !f->object || !world.object(f->object->handle); });
    if (std::find(fighters.begin(), fighters.end(), default_viewed) == fighters.end()) default_viewed = nullptr;
    // The renderers of fighters that left go with them.
    for (auto it = renderers.begin(); it != renderers.end();) {
        const Fighter* f = (it++)->first;
        if (std::find(fighters.begin(), fighters.end(), f) == fighters.end()) release_renderer(f);
    }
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
        context, world, frame, [this](const game::GameObject* o) { return shown(o); }, 0, int(switches_.serial));
    context.lighting.scene = world.current_session ? world.current_session->root : nullptr;
    const bool lighting = switches_.lighting || master_forces("ForceLighting");
    shadow_mode = lighting ? switches_.shadow_type : 0;
    if (!lighting) context.lighting.lights.clear();
    // Last frame's shadow maps join the lights as darkening projectors.
    shadows.append(context.lighting);
    return lights;
}

// ---- the arena ----------------------------------------------------------------

void GameView::load_arena(const std::string& key) {
    arena_key = key;
    owners_installed = false;
    owner_cache.clear();
    arena.reset();
    arena.load(context, world.data, key);
    // The world's floor(x, z, top) keeps its own copy of the triangles.
    world.floor = arena.floor_hook();
    if (const qb::ObjectsFile* file = world.data.file(key))
        context.lighting.ambient = qb::read_ambient(world.data, *file);
    std::printf("arena %s: %zu triangles\n", key.c_str(), arena.triangles());
}

void GameView::place_arena_pieces(const render::FrameLights& lights, int frame) {
    frame_owners = lights.owners;
    items.clear();
    // 1. Pieces that left the scene are forgotten.
    std::erase_if(unbaked, [](const game::GameObject* o) { return o->destroyed || !game::in_scene(o); });
    // 2. A new arena file starts its caches anew.
    const qb::ObjectsFile* file = arena_key.empty() ? nullptr : world.data.file(arena_key);
    if (file != arena_file || !bake) {
        arena_file = file;
        bake.emplace(file, &world.data);
        unbaked.clear();
    }
    if (!arena_file) return;
    static const bool trace_paths = qb::switch_on(qb::Switch::kDebugPaths);

    // 3. What moves.
    std::set<std::uint32_t> moving;
    std::vector<game::GameObject*> moving_list;
    std::vector<game::GameObject*> pieces;  // the arena's objects the view shows, in scene order
    for (game::GameObject* o : world.scene_objects()) {
        if (o->file != arena_file || top_of(o)->gui || !shown(o)) continue;
        pieces.push_back(o);
        bool moves = o->moved || unbaked.count(o) != 0;
        if (!moves && o->is_actor && bake->in_environment(o->index) &&
            render::leaves_bake(o->world(), bake->baked(o->index))) {
            unbaked.insert(o);
            if (qb::switch_on(qb::Switch::kDebugPaths))
                std::fprintf(stderr, "[live %d] %s leaves the bake\n", frame, o->name.c_str());
            moves = true;
        }
        if (!moves) continue;
        moving.insert(o->index);
        moving_list.push_back(o);
    }
    // 4. Their items, once per subtree.
    for (game::GameObject* o : moving_list) {
        bool covered = false;
        for (const game::GameObject* p = o->parent; p && !covered; p = p->parent)
            covered = p->file == arena_file && (p->moved || unbaked.count(const_cast<game::GameObject*>(p)) != 0);
        if (!covered) add_arena_items(o);
    }
    // 5.
    arena.set_moving(moving);
    // 6. The batches' light owners, once per load, on the first frame that has any.
    if (!owners_installed && !frame_owners.empty()) {
        std::map<std::uint32_t, game::GameObject*> by_index;
        for (game::GameObject* o : pieces) by_index.try_emplace(o->index, o);
        arena.set_light_owners([&](const std::vector<std::uint32_t>& ids) -> const void* {
            for (std::uint32_t id : ids) {
                const auto found = by_index.find(id);
                if (found != by_index.end() && frame_owners.count(found->second)) return found->second;
            }
            return nullptr;
        });
        owners_installed = true;
    }
    // 7.
    if (trace_paths && frame % 120 == 0)
        for (const render::ActorMeshRenderer::Item& item : items) {
            const auto& m = item.transform.m;
            std::fprintf(stderr, "[path %d] %s at %.0f %.0f %.0f\n", frame, item.ref.info().name.c_str(),
                         double(m[9]), double(m[10]), double(m[11]));
        }
}

void GameView::add_arena_items(game::GameObject* root) {
    // Depth first, children in order; the walk never revisits an object.
    std::vector<game::GameObject*> stack{root};
    std::set<const game::GameObject*> seen;
    while (!stack.empty()) {
        game::GameObject* o = stack.back();
        stack.pop_back();
        if (!o || !o->file || o->file != arena_file || !seen.insert(o).second) continue;
        if (o->is_actor) items.push_back(item_of(o, true));
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
}

render::ActorMeshRenderer::Item GameView::item_of(game::GameObject* o, bool arena_piece) {
    bool first = false;
    for (const game::GameObject* a = o; a; a = a->parent) {
        if (!a->is_actor) continue;
        if (a->actor_value != 0) {
            first = a->actor_value == 1;
            break;
        }
    }
    render::ActorMeshRenderer::Item item;
    item.ref = qb::ObjectRef{o->file, o->index};
    item.transform = o->world();
    item.owner = light_owner(o);
    game::World* w = &world;
    item.live = actor_values(*w, o);
    item.images = images_of(o);
    item.object = o;
    item.position_static = first;
    item.splashes = arena_piece ? !first : true;
    return item;
}

game::GameObject* GameView::light_owner(game::GameObject* o) {
    if (!o) return nullptr;
    if (frame_owners.count(o)) return o;
    auto found = owner_cache.find(o);
    if (found == owner_cache.end()) {
        game::GameObject* ancestor = nullptr;
        std::size_t n = 0;
        for (game::GameObject* p = o->parent; p && n <= world.objects.size(); p = p->parent, ++n)
            if (frame_owners.count(p)) {
                ancestor = p;
                break;
            }
        found = owner_cache.emplace(o, ancestor).first;
    }
    return found->second && frame_owners.count(found->second) ? found->second : nullptr;
}

void GameView::draw_arena(const render::CameraFrame& cam) { arena.draw(cam.view_projection.data(), cam.eye.data()); }

// ---- actor meshes ---------------------------------------------------------------

void GameView::draw_actor_meshes(const render::CameraFrame& cam, int width, int height, int frame) {
    static const bool trace_debris = qb::switch_on(qb::Switch::kDebugDebris);
    static const bool trace_meshes = qb::switch_on(qb::Switch::kDebugActorMeshes);
    for (game::GameObject* o : world.scene_objects()) {
        if (!o->is_copy || !o->is_actor || o->has_fighter_stats || !o->file || o->mesh_excluded) continue;
        if (top_of(o)->gui || !shown(o)) continue;
        if (bake && o->file == arena_file && bake->in_environment(o->index)) continue;
        if (o->destroyed || !game::in_scene(o) || !o->rendered) continue;
        if (const char* skip = qb::switch_value(qb::Switch::kSkipActor)) {
            bool skipped = false;
            for (const game::GameObject* a = o; a && !skipped; a = a->parent) skipped = a->name == skip;
            if (skipped) continue;
        }
        items.push_back(item_of(o, false));
        if (trace_debris && o->name.starts_with("Piece") && world.renderer->projects()) {
            const qb::Transform placed = o->world();
            const game::Vec3 p = world.renderer->world_to_screen({placed.m[9], placed.m[10], placed.m[11]});
            std::fprintf(stderr, "[debris %d] draw %s at screen %.0f %.0f (depth %.0f)\n", frame, o->name.c_str(),
                         double(p[0] * float(width)), double((1.0f - p[1]) * float(height)), double(p[2]));
        }
        if (trace_meshes && frame == 900)
            std::fprintf(stderr, "[actor mesh] %s (%s) under %s\n", o->name.c_str(), o->class_path.c_str(),
                         o->parent ? o->parent->name.c_str() : "-");
    }
    actor_meshes.revision = 0;  // the world keeps no image revision: images never change under a mesh
    if (!qb::switch_on(qb::Switch::kNoActors))
        actor_meshes.draw(context, world.data, items, cam.view_projection.data(), cam.eye.data());
}

render::ActorMeshRenderer::Images GameView::images_of(game::GameObject* object) {
    if (world.instance_images.empty()) return {};
    return [this, object](const qb::ObjectRef& l1, const qb::ObjectRef& l2,
                          const qb::ObjectRef& l3) -> std::optional<render::ActorMeshRenderer::LayerImage> {
        using LayerImage = render::ActorMeshRenderer::LayerImage;
        const auto listed = [this](const qb::ObjectRef& r) {
            return r.file && world.instance_images.count(game::DataRow{r.file, r.index}) != 0;
        };
        if (!listed(l2) && !listed(l3)) return std::nullopt;
        game::GameObject* x = world.referent(object, l1);
        if (!x) x = object;
        game::GameObject* y = world.referent(x, l2);
        qb::ObjectRef image;
        game::GameObject* owner = nullptr;
        bool replaced = false;
        if (y && y->has_instance_image) {
            game::GameObject* r = world.replacement(y->instance_image);
            if (!r) return LayerImage{};
            if (r->file) image = qb::ObjectRef{r->file, r->index};
            owner = r->model_owner;
            replaced = true;
        } else {
            game::GameObject* z = world.referent(y ? y : x, l3);
            if (!z) return std::nullopt;
            if (z->file) {
                image = qb::ObjectRef{z->file, z->index};
            } else {
                if (!z->model_owner) return std::nullopt;
                image = l3;
            }
            owner = z->model_owner;
        }
        if (owner) {
            game::GameObject* fighter = owner->parent;
            std::size_t n = 0;
            while (fighter && !fighter->has_fighter_stats && n++ <= world.objects.size()) fighter = fighter->parent;
            if (fighter && fighter->has_fighter_stats)
                if (const std::optional<render::Paint> paint = paint_colours(fighter)) {
                    LayerImage out;
                    out.image = image;
                    out.paint = *paint;
                    out.has_paint = true;
                    out.extras = owner->scaled_images;
                    return out;
                }
        }
        if (!replaced && image.file == l3.file && image.index == l3.index) return std::nullopt;
        LayerImage out;
        out.image = image;
        return out;
    };
}

// ---- fighters -------------------------------------------------------------------

render::FighterRenderer& GameView::renderer_of(const Fighter* fighter) {
    std::unique_ptr<render::FighterRenderer>& r = renderers[fighter];
    if (!r) r = std::make_unique<render::FighterRenderer>();
    return *r;
}

void GameView::release_renderer(const Fighter* fighter) {
    const auto found = renderers.find(fighter);
    if (found == renderers.end()) return;
    found->second->release();
    renderers.erase(found);
    poses_.erase(fighter);
}

void GameView::load_renderers() {
    for (const Fighter* f : fighters) {
        render::FighterRenderer& r = renderer_of(f);
        if (r.loaded) continue;
        const qb::ObjectsFile* model_file = world.data.file(f->name + "Model1");
        // A fighter without a model file is not drawn: nothing to load.
        if (!model_file) continue;
        unsigned long long model = render::FighterRenderer::kSearchModel;
        if (f->object)
            for (const game::GameObject* c : f->object->children)
                if (c->class_path == "FighterModel" && c->file == model_file) model = c->index;
        r.load(context, world.data, *model_file, world.data.file(f->name), model);
    }
}

bool GameView::drawn_creature(const Fighter* f) const {
    const game::GameObject* o = f->object;
    return o && o->creature_registered && !top_of(o)->gui && shown(o);
}

void GameView::draw_fighters(const render::CameraFrame& cam) {
    for (const Fighter* f : fighters) {
        if (!drawn_creature(f) || !f->object->rendered) continue;
        render::FighterRenderer& r = renderer_of(f);
        if (!r.loaded) continue;
        game::GameObject& o = *f->object;
        render::FighterRenderer::AnimState state;
        state.sequence = o.anim_sequence;
        state.time = o.anim_time;
        state.blending = o.anim_prelude;
        state.blend_time = o.anim_prelude_time;
        state.serial = std::int32_t(o.anim_activations);
        state.mixing = o.anim_blending;
        state.mix_from = o.blend_from_sequence;
        state.mix_from_time = o.blend_from_time;
        state.mix_to = o.blend_to_sequence;
        state.mix_to_time = o.blend_to_time;
        std::vector<qb::Transform>& pose = poses_[f];
        pose = world.current_pose(o);
        if (!pose.empty()) state.pose = &pose;
        state.owner = light_owner(&o);
        for (const std::string& name : r.attachment_roots()) {
            render::FighterRenderer::AttachmentState part;
            const game::GameObject* root = o.name == name ? &o : render::find_below(&o, name);
            if (root) {
                for (const game::GameObject* c : root->children)
                    if (c->class_path == "AnimationSequenceManager") {
                        part.sequence = c->anim_sequence;
                        part.time = c->anim_time;
                        part.blending = c->anim_prelude;
                        part.blend_time = c->anim_prelude_time;
                        part.serial = std::int32_t(c->anim_activations);
                        break;
                    }
                // Actors below the root through actors only, each before its
                // children, placed down from the root's stored placement.
                struct Visit {
                    const game::GameObject* object;
                    qb::Transform placed;
                };
                std::vector<Visit> stack;
                for (auto it = root->children.rbegin(); it != root->children.rend(); ++it)
                    stack.push_back({*it, root->local});
                for (std::size_t n = 0; !stack.empty() && n <= world.objects.size(); ++n) {
                    const Visit v = stack.back();
                    stack.pop_back();
                    if (!v.object || !v.object->is_actor) continue;
                    const qb::Transform placed = v.placed.then(v.object->local);
                    part.overrides.emplace_back(v.object->name, placed);
                    for (auto it = v.object->children.rbegin(); it != v.object->children.rend(); ++it)
                        stack.push_back({*it, placed});
                }
            }
            state.attachments.push_back(std::move(part));
        }
        if (const std::optional<render::Paint> paint = paint_colours(&o)) r.set_paint(*paint);
        r.draw(cam.view_projection.data(), cam.eye.data(), o.world(), state);
    }
}

std::optional<render::Paint> GameView::paint_colours(game::GameObject* object) {
    const game::Pilot* pilot = game::pilot_of(object);
    if (!pilot) return std::nullopt;
    render::Paint paint{};
    for (std::size_t i = 0; i < 3; ++i) paint[i] = pilot->colors[i];
    game::GameObject* fighter = object;
    std::size_t n = 0;
    while (fighter && !fighter->has_fighter_stats && n++ <= world.objects.size()) fighter = fighter->parent;
    if (!fighter || !fighter->has_fighter_stats) return paint;
    const game::GameObject* pilot_child = nullptr;
    for (const game::GameObject* c : fighter->children) {
        const std::string_view path = c->class_path;
        const bool is_pilot = path == "Actor\\Creature\\Pilot" || path.starts_with("Actor\\Creature\\Pilot\\");
        if (is_pilot && c->faction != 0) {
            pilot_child = c;
            break;
        }
    }
    if (!pilot_child) return paint;
    const game::GameObject* faction = world.object(pilot_child->faction);
    if (!faction || !faction->file) return paint;
    const game::DataRow row{faction->file, faction->index};
    auto found = faction_colours_.find(row);
    if (found == faction_colours_.end()) {
        found = faction_colours_.emplace(row, std::nullopt).first;
        try {
            qb::Contents in{faction->file->object_data(faction->file->objects.at(faction->index)).contents, 0};
            std::optional<qb::ChunkHead> last;
            std::uint64_t body = 0;
            while (in.remaining() >= 2) {
                const qb::ChunkHead head = qb::begin_chunk(in);
                if (head.end > in.size() || head.end < in.pos) break;
                last = head;
                body = in.pos;
                in.seek(head.end);
            }
            if (last && last->id == 1) {
                in.seek(body);
                const qb::ColorValue colour = qb::read_embedded_color(in);
                found->second = render::Rgb{colour.constant[0], colour.constant[1], colour.constant[2]};
            }
        } catch (const std::exception&) {
            found->second.reset();
        }
    }
    if (found->second) paint[0] = *found->second;
    return paint;
}

// ---- shadows --------------------------------------------------------------------

void GameView::update_shadows(const render::CameraFrame& cam, const render::FrameLights& lights, int shadow_mode) {
    std::vector<render::ShadowRenderer::Caster> casters;
    if (shadow_mode > 0) {
        for (const Fighter* f : fighters) {
            if (!drawn_creature(f)) continue;
            const auto found = renderers.find(f);
            for (const auto& [affector, owner] : lights.render_affectors) {
                if (owner != f->object || affector->class_path != "Actor\\Affector\\Sphere") continue;
                render::ShadowRenderer::Caster c;
                c.owner = light_owner(f->object);
                const qb::Transform at = affector->world();
                c.centre[0] = at.m[9];
                c.centre[1] = at.m[10];
                c.centre[2] = at.m[11];
                c.radius = affector->sphere[1] > 0.0f ? affector->sphere[1] : affector->sphere[0];
                if (found != renderers.end() && found->second->loaded) {
                    const render::FighterRenderer* r = found->second.get();
                    c.draw = [r](unsigned) { r->draw_flat(); };
                }
                casters.push_back(std::move(c));
                break;
            }
        }
    }
    shadows.update(context, shadow_mode, switches_.mip_map, casters, context.lighting, cam.view.data(), 70.5f);
}

// ---- the particle renderer's and the glow's places -------------------------------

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
        if (!qb::switch_on(qb::Switch::kNoActors)) actor_meshes.draw_glow(items, vp, eye);
        for (const Fighter* f : fighters) {
            if (!drawn_creature(f)) continue;
            const auto found = renderers.find(f);
            if (found != renderers.end() && found->second->loaded) found->second->draw_glow(vp, eye);
        }
    }
    render::set_glow_occluders(context, false);
    if (!qb::switch_on(qb::Switch::kNoParticles))
        particles.draw(world, cam.view_projection.data(), cam.view.data(), cam.eye.data(), true, nullptr);
    glow.end(context.pass.glow_area, width, height);
}

// ---- reset points ---------------------------------------------------------------

void GameView::release_gl() {
    if (!gl_ready) return;
    arena.reset();
    for (auto& [fighter, r] : renderers) r->release();
    renderers.clear();
    poses_.clear();
    shadows.release();
    actor_meshes.release();
    render::release_projector_images(context);
    render::forget_light_touches(context);
    arena_key.clear();
    owners_installed = false;
    owner_cache.clear();
    bake.reset();
    arena_file = nullptr;
}

}  // namespace app
