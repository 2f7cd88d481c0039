#pragma once
// Everything the renderers keep between draws for one GL context: the
// programs and their uniform caches, the texture-detail registry, the
// projector images and light touches, the frame's lights, the data world
// the textures are read from, and the pass state one frame's draws share.
//
// The front end makes one and hands it to every renderer it loads; two
// contexts side by side share nothing (their GL names belong to their own
// GL context). A renderer keeps the context it was loaded with. Main thread
// only, with the GL context current while drawing.
#include <array>
#include <cstdint>
#include <vector>

#include "assets/value.h"
#include "render/deferred.h"
#include "render/glow_area.h"
#include "render/mesh_program.h"
#include "render/projectors.h"
#include "render/render_options.h"
#include "render/scene_lights.h"
#include "render/shadows.h"
#include "render/textures.h"

namespace qb {
class World;
}

namespace render {

// What the draws of one pass read beside their arguments, valid for the
// span of a frame's passes.
struct PassState {
    std::array<float, 16> vp{};
    std::array<float, 3> eye{};
    std::array<float, 16> model{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const qb::ValueResolver* item_live = nullptr;  // the drawn item's live values, or null
    bool top_pass = false;
    bool specular_pass = false;
    bool glow_occluders = false;
    unsigned environment = 0;  // the arena's environment cube, fallback for batches without one
    unsigned specular = 0;  // the arena's specular cube
    std::vector<DeferredDraw>* transparent_sink = nullptr;
    std::vector<DeferredDraw>* top_sink = nullptr;
    GlowArea glow_area;
};

class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The data world whose shared tables the textures use (null: none);
    // set by the renderers when they load or draw.
    const qb::World* world = nullptr;
    // The world's live values, asked after the drawn item's own.
    qb::ValueResolver live_values;
    // The options in force, which the draws follow (bump mapping, texture
    // detail); the front end's, installed by the game view. Null reads as
    // bump mapping on and texture detail 0.
    const RenderOptions* options = nullptr;
    // Whether reflection layers are drawn: the option, or what the scene forces.
    bool reflections = true;

    Lighting lighting;
    int gatherings = 0;  // light gatherings so far, numbering each
    PassState pass;
    MeshPrograms mesh;
    ShadowProgram shadow;
    DetailTextures detail;
    ProjectorState projectors;
    // Scratch lists reused from draw to draw, so a frame allocates nothing.
    std::vector<VertexLightPick> light_picks;
    std::vector<Point3> normal_sums;
    std::vector<SplashTarget> splash_targets;
    std::uint64_t video_updates = 0;  // update_animated_textures calls, for the video trace
};

}  // namespace render
