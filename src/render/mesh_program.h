#pragma once
// The one GLSL program that draws every 3D mesh, and the passes that set its
// uniforms and GL state batch by batch: up to eight vertex lights per draw,
// stage blending, the alpha test, culling, and the glow pass. Main thread
// only, with the GL context current.
//
// The uniforms are kept in the render context as they are set (its
// MeshPrograms), and handed at each draw to
// the program that draws: for the mesh program, a variant of it made for
// the draw's stages and passes, in which the uniforms that choose the
// fragment stage's branches are constants of the values set. Its text and
// arithmetic are the program's, its picture the same; a software
// rasteriser would otherwise run every branch for every pixel. Uniform
// locations are looked up once per program, never by name in a draw.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "assets/value.h"
#include "render/batches.h"

namespace render {

class Context;

// The two sources, as the program is compiled from them.
const char* mesh_vertex_source();
const char* mesh_fragment_source();

// The context's mesh program, compiled at the first call; every renderer
// shares it, so a reload makes no new program. forget_mesh_program drops
// the name without a GL call, for a context that is gone.
unsigned mesh_program(Context& cx);
void forget_mesh_program(Context& cx);

// The program's uniforms. ORDER MeshUniform: the table in mesh_program.cpp.
enum class MeshUniform : std::uint8_t {
    kVp, kModel, kUvXf, kPosScale, kTex0, kTex1, kTex2, kTex3, kEnv, kLightmap, kShadowAtten, kBumpmap,
    kStages, kHasTex, kHasAlpha, kIsEnv, kMode, kColour, kPassMode, kStandInLight, kHasEnv, kEye, kLighting,
    kAmbient, kNlights, kLightPos, kLightDiffuse, kSplash, kSplashPos, kSplashAxes, kSplashRadius, kSplashNear,
    kSplashFar, kSplashTan, kSplashColour, kSplashAlpha, kBumpStage, kBumpOn, kBumpMatrix, kOutScale,
    kFogDensity, kCount
};
// The mesh program's part of a context: the uniforms as last set (bit
// patterns of ints and floats) and when each last changed (0: never set,
// the program's default stands), every program that drew meshes with the
// uniforms' locations in it and when each was handed to it, and the
// variants made.
struct MeshPrograms {
    static constexpr std::size_t kUniformCount = std::size_t(MeshUniform::kCount);
    static constexpr std::size_t kMostValues = 24;  // eight vec3

    struct Store {
        std::array<std::array<std::uint32_t, kMostValues>, kUniformCount> bits{};
        std::array<std::uint64_t, kUniformCount> changed{};
        std::uint64_t clock = 0;
    };
    struct Drawing {
        unsigned name = 0;
        std::array<int, kUniformCount> location{};
        std::array<std::uint64_t, kUniformCount> uploaded{};
    };
    // What a batch's draw takes of the branches of the fragment stage.
    struct VariantKey {
        std::array<std::int8_t, 21> v{};
        friend bool operator==(const VariantKey&, const VariantKey&) = default;
    };

    Store store;
    std::vector<Drawing> programs;
    std::vector<std::pair<VariantKey, unsigned>> variants;
    bool variants_on = true;
    unsigned program = 0;
    int glow_traced = 0;
    // One scratch copy for a glowing batch: its vectors keep their capacity.
    std::vector<MeshBatch> glow_copy = std::vector<MeshBatch>(1);
};

// Sets a uniform for the next draws: all its values (every element of an
// array; a 3 x 3 matrix as rows, uploaded transposed).
void set_mesh_uniform(Context& cx, MeshUniform u, std::span<const int> values);
void set_mesh_uniform(Context& cx, MeshUniform u, std::span<const float> values);
void set_mesh_uniform(Context& cx, MeshUniform u, int value);
void set_mesh_uniform(Context& cx, MeshUniform u, float value);
// Before a draw of meshes with `program` (the mesh program, or one built
// from its sources): binds the program that draws (a variant for the mesh
// program) and hands it the uniforms it has not had.
void bind_mesh_draw(Context& cx, unsigned program);
// The program that would draw now: the mesh program's variant for the
// uniforms set, made on first use; any other program itself.
unsigned mesh_variant(Context& cx, unsigned program);
// With variants off the mesh program draws everything itself (tests
// compare the two); on by default.
void set_mesh_variants(Context& cx, bool on);

// Re-applies the texture detail when it changed, binds the program and sets
// its per-frame uniforms.
void use_mesh_program(Context& cx, unsigned program, const float* vp, const float* eye);
// The model matrix, kept here as well as in the program so that a deferred
// draw takes it without reading the program back.
void set_model(Context& cx, unsigned program, const float* model);
// The last values given to use_mesh_program and set_model.
const std::array<float, 16>& current_vp(const Context& cx);
const std::array<float, 3>& current_eye(const Context& cx);
const std::array<float, 16>& current_model(const Context& cx);

// Draws or defers the batches of a pass: 0 the opaque ones, 1 the blended
// ones, -1 all.
void draw_batches(Context& cx, unsigned program, const std::vector<MeshBatch>& batches, int pass,
                  const std::array<float, 3>* light_position, const void* owner);
void draw_batch_list(Context& cx, unsigned program, const std::vector<const MeshBatch*>& list,
                     const std::array<float, 3>* light_position, const void* owner);
void set_vertex_lights(Context& cx, unsigned program, const std::array<float, 3>& position, bool skip_static,
                       const void* owner);
void set_cull(bool no_cull);

void draw_glow_batches(Context& cx, unsigned program, const std::vector<MeshBatch>& batches,
                       const std::array<float, 3>* light_position, const void* owner);
void set_glow_occluders(Context& cx, bool on);

// The 2 x 2 bump matrix a batch draws with at the current live values.
std::array<float, 4> bump_matrix(const Context& cx, const MeshBatch& batch);

}  // namespace render
