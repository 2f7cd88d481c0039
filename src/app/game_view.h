#pragma once
// The 3D view of the run's world: the fighters the world asked for, the
// viewed fighter, the arena, the camera, and the renderers that draw them.
// Built after the world (wire_session at once); init_gl once the GL context
// exists (never in headless runs); draw once a frame.
//
// The view is the frame's passes; render::SceneView runs them in their fixed
// order. The renderers are made with the view but hold GL objects only once
// init_gl ran; release_gl gives them back while the context is current (the
// destructors make no GL call).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/fighter.h"
#include "app/fighter_paint.h"
#include "app/fighter_renderers.h"
#include "app/scene_items.h"
#include "game/world/world.h"
#include "render/actor_meshes.h"
#include "render/arena.h"
#include "render/camera.h"
#include "render/context.h"
#include "render/overlay.h"
#include "render/particles/glow.h"
#include "render/particles/particle_renderer.h"
#include "render/render_options.h"
#include "render/scene_view.h"
#include "render/shadows.h"

namespace app {

class GameView : private render::ScenePasses {
public:
    // The options are the front end's; the view reads them every frame.
    GameView(game::World& world, const render::RenderOptions& options);
    // Gives the world back its default renderer port.
    ~GameView() override;
    GameView(const GameView&) = delete;
    GameView& operator=(const GameView&) = delete;

    // Installs the world's fighter factory and slot hook.
    void wire_session();
    // After the context exists: the overlay's fonts and programs, the mesh
    // program, and the render context's ties to the world and the options.
    void init_gl();
    // One frame into the bound framebuffer; nothing before init_gl.
    void draw(int width, int height, int frame, bool snap);
    // Deletes every GL object the view's renderers made; the context must be
    // current. The next frame loads what it needs again.
    void release_gl();

    // The fighter the render camera is inside, else the default viewed one.
    Fighter* viewed_fighter() const;
    // The listener's placement for the mixer.
    qb::Transform ear() const;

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
    FighterRenderers fighter_renderers{world, context};
    std::string arena_key;
    bool gl_ready = false;

private:
    void slot_taken(game::GameObject* creature, int slot);
    bool master_forces(const char* value_name) const;
    void wire_renderers();

    // The frame's passes, in the order the scene view runs them.
    void keep_scene() override;
    void apply_reflections();
    void keep_arena();
    void keep_fighters();
    render::CameraFrame camera_step(int width, int height, bool snap) override;
    render::FrameLights gather_lights(int frame, int& shadow_mode) override;
    void place_arena_pieces(const render::FrameLights& lights, int frame) override;
    void animate_textures() override;
    void draw_arena(const render::CameraFrame& cam) override;
    void draw_actor_meshes(const render::CameraFrame& cam, int width, int height, int frame) override;
    void draw_fighters(const render::CameraFrame& cam) override;
    void update_shadows(const render::CameraFrame& cam, const render::FrameLights& lights, int shadow_mode) override;
    void process_trailers() override;
    void draw_particles(const render::CameraFrame& cam, std::vector<render::DeferredDraw>& transparent) override;
    void draw_world_overlay(const render::CameraFrame& cam) override;
    void draw_glow(const render::CameraFrame& cam, int width, int height) override;
    void draw_screen_overlay(int width, int height) override;

    void load_arena(const std::string& key);

    const render::RenderOptions& switches_;
    FighterPaint paint_{world};
    SceneItems items_{world, paint_};
    render::SceneView scene_;
    // Filled by the camera's first frame; the world's renderer port answers
    // screen projections through it from then on.
    std::function<game::Vec3(const game::Vec3&)> screen_projection_;
};

}  // namespace app
