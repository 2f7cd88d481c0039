#pragma once
// The order of one frame of the game view. The passes are the caller's (what
// each draws is a fact of the world it shows); the scene view runs them in
// their fixed order around its own steps: the clear, the deferred lists and
// the top layer.
#include <vector>

#include "render/camera.h"
#include "render/context.h"
#include "render/deferred.h"
#include "render/scene_lights.h"

namespace render {

// One frame's passes, each called once a frame in the order of
// SceneView::draw.
class ScenePasses {
public:
    virtual ~ScenePasses() = default;

    // What the frame shows is kept: the reflections switch, the arena, the
    // fighters and their renderers.
    virtual void keep_scene() = 0;
    virtual CameraFrame camera_step(int width, int height, bool snap) = 0;
    // The frame's lights; `shadow_mode` is the shadow type the frame uses
    // (0: none).
    virtual FrameLights gather_lights(int frame, int& shadow_mode) = 0;
    // The arena's moving pieces, then the animated textures' phases.
    virtual void place_arena_pieces(const FrameLights& lights, int frame) = 0;
    virtual void animate_textures() = 0;
    virtual void draw_arena(const CameraFrame& cam) = 0;
    virtual void draw_actor_meshes(const CameraFrame& cam, int width, int height, int frame) = 0;
    virtual void draw_fighters(const CameraFrame& cam) = 0;
    virtual void update_shadows(const CameraFrame& cam, const FrameLights& lights, int shadow_mode) = 0;
    // Only the main view ages the attack trailers.
    virtual void process_trailers() = 0;
    // The transparent draws of the frame, sorted in among the particles.
    virtual void draw_particles(const CameraFrame& cam, std::vector<DeferredDraw>& transparent) = 0;
    virtual void draw_world_overlay(const CameraFrame& cam) = 0;
    virtual void draw_glow(const CameraFrame& cam, int width, int height) = 0;
    // Only the main view draws the screen's texts.
    virtual void draw_screen_overlay(int width, int height) = 0;
};

// How a frame is drawn, as plain values.
struct SceneFrame {
    int width = 0;
    int height = 0;
    int frame = 0;
    bool snap = false;
    // A render-to-texture view: no trailers aged, no screen texts.
    bool texture_view = false;
    // Without deferring, transparent draws run where they are made.
    bool defer_transparent = true;
};

class SceneView {
public:
    // One frame into the bound framebuffer; the passes draw in `cx`, whose
    // pass state holds the frame's lists while they run.
    void draw(Context& cx, ScenePasses& passes, const SceneFrame& frame);

private:
    std::vector<DeferredDraw> transparent_, top_;
};

}  // namespace render
