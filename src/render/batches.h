#pragma once
// Meshes as GL batches: one batch per group of texture layers of one
// material, three unshared 68-byte vertices per face, up to four texture
// stages and the flags that the mesh program turns into uniforms and state.
//
// The planning half (layer groups, normals, vertices, batch fields) is plain
// CPU work with no GL; build_batches plans and then uploads. A batch does not
// own its GL names: the renderer that made it deletes them with
// release_batches at its reset points, while the context is current.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "assets/scene.h"
#include "assets/value.h"
#include "data/scene.h"

namespace render {

struct MeshBatch {
    // In the GL buffer exactly as laid out: slots 0 position, 1 normal, 2-5
    // the texture coordinates of stages 0-3, 6 colour.
    struct Vertex {
        float position[3];
        float normal[3];
        float uv[4][2];
        float colour[3];
    };

    unsigned vao = 0;
    unsigned vbo = 0;
    unsigned vertex_count = 0;
    int stages = 0;
    std::array<unsigned, 4> textures{};
    std::array<int, 4> modes{};
    std::array<bool, 4> is_env{};
    std::array<bool, 4> has_alpha{};
    std::array<std::array<float, 4>, 4> colours{};
    bool stand_in = false;
    bool later_pass = false;
    bool blended = false;
    int sort_bias = 0;
    int lighting = 0;  // 0 unlit, 1 vertex-lit, 2 projector-lit
    bool light_flag = false;
    bool two_sided = false;
    bool top_layer = false;
    const void* light_owners = nullptr;
    float glow = 0.0f;
    float specular = 0.0f;
    unsigned env_cube = 0;
    unsigned specular_cube = 0;
    unsigned bump_texture = 0;
    int bump_stage = 0;
    std::array<float, 4> bump_matrix{};
    std::shared_ptr<qb::FloatValue> bump_factor;
    std::shared_ptr<qb::FloatValue> bump_rotation;
    std::array<std::array<float, 4>, 4> uv_xf{{{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}}};
    std::array<std::shared_ptr<qb::ScaleModifier>, 4> uv_modifiers;
    std::shared_ptr<qb::ScaleModifier> scale_modifier;
    std::array<float, 3> bounds_min{1e30f, 1e30f, 1e30f};
    std::array<float, 3> bounds_max{-1e30f, -1e30f, -1e30f};
    std::vector<Vertex> vertices;              // dynamic batches only
    std::vector<std::int32_t> source_vertices;  // dynamic batches only
};
static_assert(sizeof(MeshBatch::Vertex) == 68);

struct MeshScale {
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    std::shared_ptr<qb::ScaleModifier> modifier;
};

using TextureSource = std::function<unsigned(const qb::ObjectRef& image)>;
using Point3 = std::array<float, 3>;

class Context;

// Builds and uploads the batches of a mesh; see the planning functions
// below for what each step does. bounds_min and bounds_max (both or
// neither) are widened by every placed vertex. Leaves the last batch's
// vertex array bound.
std::vector<MeshBatch> build_batches(Context& cx, const qb::Mesh& mesh, const std::vector<qb::Material>& materials,
                                     const qb::Transform& placement, const TextureSource& texture, Point3* bounds_min,
                                     Point3* bounds_max, bool dynamic, const MeshScale& scaling,
                                     std::vector<bool>* used_faces);

// Rewrites the positions and normals of dynamic batches from one final
// position per mesh vertex.
void upload_vertices(Context& cx, std::vector<MeshBatch>& batches, const qb::Mesh& mesh,
                     const std::vector<Point3>& positions);

// The constant scale (its modifiers read at the live values) and the live
// scale modifier of a mesh object.
MeshScale mesh_scale(const qb::World& world, const qb::ObjectRef& mesh, const qb::ValueResolver& live_values);

// Deletes the batches' buffers and vertex arrays and empties the list.
void release_batches(std::vector<MeshBatch>& batches);

// A vertex array and its buffer holding vertices in MeshBatch's layout, the
// mesh program's seven attributes enabled; the vertex array is left bound.
// `dynamic` for a buffer that is rewritten (upload_vertices).
struct VertexBuffer {
    unsigned vao = 0;
    unsigned vbo = 0;
};
VertexBuffer upload_mesh_vertices(const std::vector<MeshBatch::Vertex>& vertices, bool dynamic);

// ---- planning (no GL) ------------------------------------------------------------

// What the batch planner asks about images besides their textures.
struct ImageQueries {
    std::function<bool(const qb::ObjectRef&)> has_alpha;
    std::function<unsigned(const qb::ObjectRef&)> cube;  // cube texture of an environment image
    std::function<unsigned(const qb::ObjectRef&)> bump;  // bump texture of an image
};
// The context's own: image_has_alpha, cube_texture, bump_texture.
ImageQueries texture_queries(Context& cx);

// What the planner reads of the renderer's state: whether reflection layers
// are drawn, the live values the UV transforms start from, and the data
// world that counts a fault in an image.
struct PlanSettings {
    bool reflections = true;
    qb::ValueResolver live_values;
    const qb::World* world = nullptr;
};

// The layer groups of a material: indices of its layers, group by group.
std::vector<std::vector<std::size_t>> group_layers(const std::vector<qb::Layer>& layers, bool reflections_enabled);

// Per face, its normal from the plain (unscaled) placed points.
std::vector<Point3> face_normals(const qb::Mesh& mesh, const std::vector<Point3>& plain);

// Per face, the smoothed normal of each corner: the face's own normal plus
// the normals of the faces that share the corner's vertex, are joined to it
// through neighbour links around that vertex, and share a smoothing group
// (once per corner of theirs on the vertex). Built through a vertex-to-faces
// index, so a vertex shared by every face costs one pass, not one per face.
std::vector<std::array<Point3, 3>> corner_normals(const qb::Mesh& mesh, const std::vector<Point3>& normals);

// A batch before upload: every field but the GL names, with its vertices.
struct PlannedBatch {
    MeshBatch batch;
    std::vector<MeshBatch::Vertex> vertices;
    std::vector<std::int32_t> source_vertices;
};

std::vector<PlannedBatch> plan_batches(const qb::Mesh& mesh, const std::vector<qb::Material>& materials,
                                       const qb::Transform& placement, const TextureSource& texture,
                                       const ImageQueries& images, const PlanSettings& settings, Point3* bounds_min,
                                       Point3* bounds_max, const MeshScale& scaling, std::vector<bool>* used_faces);

// The colour of corner c of uv entry e: corner_colours[3e + c], white past
// the end of the list.
std::array<float, 3> corner_colour(const qb::Layer& layer, std::size_t entry, int corner);

// A placement applied to a point.
Point3 place(const qb::Transform& t, const Point3& p);

}  // namespace render
