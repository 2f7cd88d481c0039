/*
 * Runs one frame of the game view: camera and lights first, then the opaque passes, then
 * particles, overlays and the top layer. The opaque passes fill two deferred lists through
 * pointers in the context's pass state, and the later steps read those lists.
 */
#include "render/scene_view.h"

#include "render/gl.h"

namespace render {

void SceneView::draw(Context& cx, ScenePasses& passes, const SceneFrame& f) {
    passes.keep_scene();

    glViewport(0, 0, f.width, f.height);
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.62f, 0.55f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const CameraFrame cam = passes.camera_step(f.width, f.height, f.snap);
    int shadow_mode = 0;
    const FrameLights lights = passes.gather_lights(f.frame, shadow_mode);
    passes.place_arena_pieces(lights, f.frame);
    passes.animate_textures();

    // The opaque passes hand their transparent draws and their top-layer
    // draws to the lists; the shadows and trailers make none.
    transparent_.clear();
    // The lists are members, so last frame's draws must go before the sinks are set.
    top_.clear();
    cx.pass.transparent_sink = f.defer_transparent ? &transparent_ : nullptr;
    cx.pass.top_sink = &top_;
    passes.draw_arena(cam);
    passes.draw_actor_meshes(cam, f.width, f.height, f.frame);
    passes.draw_fighters(cam);
    // From here a transparent draw is no longer collected, so the list is complete when
    // draw_particles() gets it.
    cx.pass.transparent_sink = nullptr;
    passes.update_shadows(cam, lights, shadow_mode);
    if (!f.texture_view) passes.process_trailers();
    cx.pass.top_sink = nullptr;

    passes.draw_particles(cam, transparent_);
    passes.draw_world_overlay(cam);
    passes.draw_glow(cam, f.width, f.height);
    draw_top_layer(cx, top_, cam.view.data());
    if (!f.texture_view) passes.draw_screen_overlay(f.width, f.height);
}

}  // namespace render
