#pragma once
// The 3D view of the run's world: the fighters the world asked for, the
// viewed fighter, the arena, the camera, and the frame's drawing in its
// fixed order. Built after the world (wire_session at once); init_gl once
// the GL context exists (never in headless runs); draw once a frame.
//
// The frame's passes each have one place in draw(), in a fixed order. The
// renderers are made with the view but hold GL objects only once init_gl
// ran; release_gl gives them back while the context is current (the
// destructors make no GL call).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/fighter.h"
#include "game/world/world.h"
#include "render/actor_meshes.h"
#include "render/arena.h"
#include "render/camera.h"
#include "render/context.h"
#include "render/deferred.h"
#include "render/fighter_renderer.h"
#include "render/overlay.h"
#include "render/paint.h"
#include "render/particles/glow.h"
#include "render/particles/particle_renderer.h"
#include "render/render_options.h"
#include "render/scene_lights.h"
#include "render/shadows.h"

namespace app {

// The live values an actor's meshes draw with: from the actor up, the first
// ancestor that holds a named float for a direct child made from the asked
// data object answers it.
qb::ValueResolver actor_values(game::World& world, const game::GameObject* actor);

// The splash pass of an actor-mesh renderer: the lights' splashes on the
// frame's targets, the splash images loaded with the first targets.
void throw_splashes(render::Context& cx, const qb::World& data, unsigned program,
                    const std::vector<render::SplashTarget>& targets);

class GameView {
public:
    // The options are the front end's; the view reads them every frame.
    GameView(game::World& world, const render::RenderOptions& options);
    // Gives the world back its default renderer port.
    ~GameView();
    GameView(const GameView&) = delete;
    GameView& operator=(const GameView&) = delete;

    // Installs the world's fighter factory and slot hook.
    void wire_session();
    // After the context exists: the overlay's fonts and programs, the mesh
    // program, and the renderers' globals that point at the switches.
    void init_gl();
    // One frame into the bound framebuffer; nothing before init_gl.
    void draw(int width, int height, int frame, bool snap);
    // Deletes every GL object the view's renderers made; the context must be
    // current. The next frame loads what it needs again.
    void release_gl();

    // The key of the objects file of the first environment of the scene.
    std::string find_arena() const;
    // The render camera when it is live, in the scene and outside fighters.
    game::GameObject* scene_camera() const;
    // The fighter the render camera is inside, else the default viewed one.
    Fighter* viewed_fighter() const;
    // Whether the game view draws the object: never under a GUI-layer root;
    // an object of a session only while that session is current.
    bool shown(const game::GameObject* object) const;
    // The listener's placement for the mixer.
    qb::Transform ear() const;
    // The paint colours of the fighter the object belongs to: its pilot's
    // three colours, the first replaced by its pilot's faction colour.
    std::optional<render::Paint> paint_colours(game::GameObject* object);
    // The image overrides of an actor mesh's layers (empty while the world
    // has no instance images).
    render::ActorMeshRenderer::Images images_of(game::GameObject* object);
    // The object whose lights apply to the object this frame, or null.
    game::GameObject* light_owner(game::GameObject* object);
    // The fighter renderer of a fighter record; made on first use.
    render::FighterRenderer& renderer_of(const Fighter* fighter);

    int reflections_state = -1;  // the reflections switch applied last; -1 before the first frame
    game::World& world;
    std::vector<Fighter*> fighters;
    Fighter* default_viewed = nullptr;
    bool refind_arena = false;  // window runs look for the arena every frame
    render::GameCamera camera;
    // A render-to-texture view's camera, set only while such a view draws.
    game::GameObject* camera_override = nullptr;
    // The scripts' render-to-texture requests since the last frame, in
    // order: the target image's handle and the camera's. The frame takes them.
    struct Capture {
        std::uint32_t target = 0;
        std::uint32_t camera = 0;
    };
    std::vector<Capture> captures;
    // The render state every renderer of the view draws in; the front end's
    // other renderers share it (one GL context).
    render::Context context;
    render::ArenaRenderer arena;
    render::OverlayRenderer overlay;
    // Its own draw order and ranks; filtered to what the view shows.
    render::ParticleRenderer particles;
    render::GlowRenderer glow;
    render::ShadowRenderer shadows;
    render::ActorMeshRenderer actor_meshes;
    // Per fighter record; a record's renderer goes when its fighter leaves
    // the list (records themselves live as long as the world).
    std::map<const Fighter*, std::unique_ptr<render::FighterRenderer>> renderers;
    std::string arena_key;
    bool gl_ready = false;

    // The moving arena pieces and light owners, kept per arena file.
    const qb::ObjectsFile* arena_file = nullptr;
    std::optional<render::ArenaBake> bake;
    std::set<game::GameObject*> unbaked;
    std::map<const game::GameObject*, game::GameObject*> owner_cache;
    bool owners_installed = false;
    // This frame's: the light owners, and the actor-mesh items (the arena's
    // moving pieces first).
    std::set<game::GameObject*> frame_owners;
    std::vector<render::ActorMeshRenderer::Item> items;

private:
    void slot_taken(game::GameObject* creature, int slot);
    bool master_forces(const char* value_name) const;

    // The frame's steps, in drawing order.
    void apply_reflections();
    void keep_arena();
    void keep_fighters();
    render::CameraFrame camera_step(int width, int height, bool snap);
    render::FrameLights gather_lights(int frame, int& shadow_mode);

    // The arena renderer's: loading the arena's objects file, its moving
    // pieces and light owners, and its static batches with their splashes.
    void load_arena(const std::string& key);
    void place_arena_pieces(const render::FrameLights& lights, int frame);
    void add_arena_items(game::GameObject* object);
    render::ActorMeshRenderer::Item item_of(game::GameObject* object, bool arena_piece);
    void release_renderer(const Fighter* fighter);
    void draw_arena(const render::CameraFrame& cam);
    // The actor-mesh renderer's: the other actor meshes of the scene.
    void draw_actor_meshes(const render::CameraFrame& cam, int width, int height, int frame);
    // The fighter renderer's: each fighter's model loaded once, then drawn
    // posed.
    void load_renderers();
    void draw_fighters(const render::CameraFrame& cam);
    // The shadow renderer's: the fighters' cone shadow maps.
    void update_shadows(const render::CameraFrame& cam, const render::FrameLights& lights, int shadow_mode);
    bool drawn_creature(const Fighter* fighter) const;
    // The particle renderer's: trailers, then particles among the
    // transparent draws (without it, the transparent draws in order).
    void process_trailers();
    void draw_particles(const render::CameraFrame& cam, std::vector<render::DeferredDraw>& transparent);
    // The glow renderer's: glowing batches blurred onto the frame.
    void draw_glow(const render::CameraFrame& cam, int width, int height);

    const render::RenderOptions& switches_;
    // Filled by the camera's first frame; the world's renderer port answers
    // screen projections through it from then on.
    std::function<game::Vec3(const game::Vec3&)> screen_projection_;
    std::vector<render::DeferredDraw> transparent_, top_;
    // The faction colour of each faction data object looked at; empty when
    // none could be read.
    std::map<game::DataRow, std::optional<render::Rgb>> faction_colours_;
    // Per fighter, the pose handed to its renderer this frame.
    std::map<const Fighter*, std::vector<qb::Transform>> poses_;
};

}  // namespace app
