#pragma once
// Draws, for one view, what the world's particle system holds: the
// particles of every instance, point-streamer trails, hit sparks and the
// fighters' attack trailers, as triangles of one vertex format, batched per
// drawable element by (texture, additive), in one persistent depth-sorted
// order that also interleaves the transparent mesh draws the mesh passes
// postponed. A second call per frame with the glow switch draws the glowing
// quads and the attack trailers into the glow target.
//
// Two exist: the game view's (main pass with the postponed draws, glow pass)
// and the start-up's (the GUI scene and the model picker, main passes with
// an object filter set around each draw); each keeps its own order and ranks.
// Made without GL; load() once the context is current. GL names live as
// long as the context: nothing here deletes them. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "data/scene.h"
#include "game/world/world.h"
#include "render/context.h"
#include "render/deferred.h"
#include "render/overlay.h"
#include "render/particles/particle_order.h"
#include "render/particles/shapes.h"

namespace render {

class ParticleRenderer {
public:
    using Filter = std::function<bool(const game::GameObject*)>;

    // Set by the owner; when present, whatever belongs to an object it
    // rejects is not drawn: particle instances and trails by their object,
    // spark emitters by theirs and attack trailers by their fighter.
    Filter object_filter;

    // The program, vertex array, vertex buffer and white texture, in that
    // render context (kept: the images register their detail there, the glow
    // pass notes what it draws). A failed program raises glu::program's error.
    void load(Context& cx);
    bool loaded() const { return program_ != 0; }
    unsigned program() const { return program_; }

    // The GL texture of an image object: the white texture for a reference
    // to no file (untextured particles), for an image without pixels and for
    // one that cannot be read (not tried again).
    unsigned image(const qb::ObjectRef& ref);

    // One pass. vp and view are column-major, eye three floats; glow picks
    // the glow pass; deferred is the list of postponed transparent draws or
    // null. Does nothing before load(); a pass with nothing to draw leaves
    // the GL state untouched.
    void draw(const game::World& world, const float* vp, const float* view, const float* eye, bool glow,
              const std::vector<DeferredDraw>* deferred);

    const ParticleOrder& order() const { return order_; }
    unsigned white_texture() const { return white_; }

private:
    void collect(const game::World& world, const ParticleView& view);
    void collect_trails(const game::World& world, const ParticleView& view);
    void collect_instances(const game::World& world, const ParticleView& view);
    void collect_sparks(const game::World& world, const ParticleView& view);
    void collect_trailers(const game::World& world);
    bool accepts(const game::GameObject* object) const { return !object_filter || object_filter(object); }
    void set_draw_state(const float* vp);
    // In the glow pass every batch drawn is noted in the glow area.
    void draw_pass(const float* vp, bool with_callbacks, bool glow);

    std::map<std::pair<const qb::ObjectsFile*, std::uint32_t>, unsigned> images_;
    ParticleOrder order_;
    ShapeScratch scratch_;
    Context* cx_ = nullptr;
    unsigned program_ = 0, vertex_array_ = 0, vertex_buffer_ = 0, white_ = 0;
    int vp_location_ = -1, tex_location_ = -1, additive_location_ = -1;
};

// The program's two stages, for checking them outside GL.
std::vector<ShaderText> particle_shader_texts();

}  // namespace render
