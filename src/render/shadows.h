#pragma once
// Soft shadows of fighters and other casters: for each caster a virtual cone
// light is aimed from the side of the lights that reach it, the caster's
// silhouette is drawn into a small map seen from the cone's apex, and the
// map goes into the next frame's light list as a darkening cone projector
// that the splash passes throw onto the arena and the actor meshes.
//
// The game view calls append() before the frame's mesh passes (the maps of
// the previous frame are projected now) and update() after them. GL objects
// of records that are dropped are deleted at once, inside update(), while
// the context is current; release() deletes the rest. Main thread only.
#include <array>
#include <functional>
#include <vector>

#include "render/scene_lights.h"

namespace render {

class Context;

// The context's shadow program and its uniforms' locations.
struct ShadowProgram {
    unsigned program = 0;
    int cone_pos = -1, axes = -1, half_extent = -1, strength = -1;
};

class ShadowRenderer {
public:
    struct Caster {
        const void* owner = nullptr;  // whose lights count
        float centre[3] = {0, 0, 0};
        float radius = 0.0f;
        // Draws the caster's triangles (world-space positions in attribute 0)
        // with the given program bound.
        std::function<void(unsigned program)> draw;
    };

    struct Shadow {
        const void* owner = nullptr;
        bool ready = false;
        SceneLight light;
        int level = -100;
        int size = 0;  // 256 >> level
        float refresh = 1.0f;
        unsigned texture = 0;
        unsigned framebuffer = 0;
        int texture_size = 0;  // the size the texture's storage was last defined at
    };

    // Adds the light of every ready record that has a map, in record order.
    void append(Lighting& lighting) const;
    // Rebuilds the records for this frame's casters (two per caster) and
    // renders the maps that are due. mode: the "Shadow Type" option (0 off,
    // 1 straight down, 2 static lights, 3 static and moving lights); detail:
    // the texture-detail setting; view: column-major, depth negative in
    // front; fov: vertical, in degrees.
    void update(Context& cx, int mode, int detail, const std::vector<Caster>& casters, const Lighting& lighting,
                const float* view, float fov);
    // Renders one map; nothing without a draw callback or at 2 texels or fewer.
    void render_map(Context& cx, Shadow& shadow, const Caster& caster, float strength, float half_extent);
    // Deletes every record's map and framebuffer.
    void release();

    std::vector<Shadow> shadows;
    unsigned program = 0;

private:
    void drop_from(std::size_t first);
};

// The two sources of the shadow program, and the context's one program made
// from them at the first call (the entry-point table has no way to delete a
// program, so every shadow renderer shares it). forget_shadow_program drops
// the name without a GL call, for a context that is gone.
const char* shadow_vertex_source();
const char* shadow_fragment_source();
unsigned shadow_program(Context& cx);
void forget_shadow_program(Context& cx);

}  // namespace render
