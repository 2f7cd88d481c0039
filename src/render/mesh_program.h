#pragma once
// The one GLSL program that draws every 3D mesh, and the passes that set its
// uniforms and GL state batch by batch: up to eight vertex lights per draw,
// stage blending, the alpha test, culling, and the glow pass. Uniform
// locations are looked up once per program, the first time it is used, and
// never by name in a draw. Main thread only, with the context current.
#include <array>
#include <optional>
#include <vector>

#include "assets/value.h"
#include "render/batches.h"

namespace render {

// The two sources, as the program is compiled from them.
const char* mesh_vertex_source();
const char* mesh_fragment_source();

// The context's mesh program, compiled at the first call; every renderer
// shares it, so a reload makes no new program. forget_mesh_program drops
// the name without a GL call, for a context that is gone.
unsigned mesh_program();
void forget_mesh_program();

// Pass state, valid for the span of one frame's passes.
extern const qb::ValueResolver* g_item_live;  // the drawn item's live values, or null
extern bool g_top_pass;
extern bool g_specular_pass;
extern unsigned g_environment;  // the arena's environment cube, fallback for batches without one
extern unsigned g_specular;     // the arena's specular cube
extern const bool* g_bump_enabled;  // the world's bump-mapping option; null reads as on

// Re-applies the texture detail when it changed, binds the program and sets
// its per-frame uniforms.
void use_mesh_program(unsigned program, const float* vp, const float* eye);
// The model matrix, kept here as well as in the program so that a deferred
// draw takes it without reading the program back.
void set_model(unsigned program, const float* model);
// The last values given to use_mesh_program and set_model.
const std::array<float, 16>& current_vp();
const std::array<float, 3>& current_eye();
const std::array<float, 16>& current_model();

// Draws or defers the batches of a pass: 0 the opaque ones, 1 the blended
// ones, -1 all.
void draw_batches(unsigned program, const std::vector<MeshBatch>& batches, int pass,
                  const std::array<float, 3>* light_position, const void* owner);
void draw_batch_list(unsigned program, const std::vector<const MeshBatch*>& list,
                     const std::array<float, 3>* light_position, const void* owner);
void set_vertex_lights(unsigned program, const std::array<float, 3>& position, bool skip_static, const void* owner);
void set_cull(bool no_cull);

void draw_glow_batches(unsigned program, const std::vector<MeshBatch>& batches,
                       const std::array<float, 3>* light_position, const void* owner);
void set_glow_occluders(bool on);

// The 2 x 2 bump matrix a batch draws with at the current live values.
std::array<float, 4> bump_matrix(const MeshBatch& batch);

}  // namespace render
