#pragma once
// The 3D view of the run's world: the fighters the world asked for, the
// viewed fighter, the arena, the camera, and the frame's drawing in its
// fixed order. Built after the world (wire_session at once); init_gl once
// the GL context exists (never in headless runs); draw once a frame.
//
// The frame's passes each have one place in draw(); those whose renderers
// are still to come (arena, actor meshes, fighters, shadows, particles,
// glow) are named members that draw nothing yet.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/fighter.h"
#include "app/render_options.h"
#include "game/world/world.h"
#include "render/camera.h"
#include "render/deferred.h"
#include "render/overlay.h"
#include "render/particles/glow.h"
#include "render/particles/particle_renderer.h"
#include "render/scene_lights.h"

namespace app {

class GameView {
public:
    // The switches are the front end's; the view reads them every frame.
    GameView(game::World& world, const RenderSwitches& switches);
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
    render::OverlayRenderer overlay;
    // Its own draw order and ranks; filtered to what the view shows.
    render::ParticleRenderer particles;
    render::GlowRenderer glow;
    std::string arena_key;
    bool gl_ready = false;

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
    void place_arena_pieces(const render::FrameLights& lights);
    void draw_arena(const render::CameraFrame& cam);
    // The actor-mesh renderer's: the other actor meshes of the scene.
    void draw_actor_meshes(const render::CameraFrame& cam);
    // The fighter renderer's: each fighter's model loaded once, then drawn
    // posed.
    void load_renderers();
    void draw_fighters(const render::CameraFrame& cam);
    // The shadow renderer's: the fighters' cone shadow maps.
    void update_shadows(const render::CameraFrame& cam, const render::FrameLights& lights, int shadow_mode);
    // The particle renderer's: trailers, then particles among the
    // transparent draws (without it, the transparent draws in order).
    void process_trailers();
    void draw_particles(const render::CameraFrame& cam, std::vector<render::DeferredDraw>& transparent);
    // The glow renderer's: glowing batches blurred onto the frame.
    void draw_glow(const render::CameraFrame& cam, int width, int height);

    const RenderSwitches& switches_;
    // Filled by the camera's first frame; the world's renderer port answers
    // screen projections through it from then on.
    std::function<game::Vec3(const game::Vec3&)> screen_projection_;
    std::vector<render::DeferredDraw> transparent_, top_;
};

}  // namespace app
