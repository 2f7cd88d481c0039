/*
 * Turns a mesh and its materials into vertex batches for OpenGL and keeps those batches up to
 * date. plan_batches does the part that creates no vertex buffers: it places the vertices, derives
 * smoothed corner normals, splits the layers of each material into groups with group_layers, and
 * has build_one fill one PlannedBatch per group. build_batches runs that plan and uploads each
 * result to its own vertex array and buffer. Batches built as dynamic keep a CPU copy of their
 * vertices, which upload_vertices rewrites with new positions; release_batches deletes the GL
 * objects at the end. A MeshPlan carries the shared inputs and the record of used faces from batch
 * to batch.
 */
#include "render/batches.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <numeric>

#include "assets/lighting.h"
#include "render/context.h"
#include "render/data_faults.h"
#include "render/gl.h"
#include "render/switches.h"
#include "render/textures.h"

namespace render {

namespace {

// Marks an empty neighbour slot in a face's aux entries; corner_normals skips it, so a face with
// this index cannot be linked.
constexpr std::uint16_t kNoFace = 0xFFFF;

Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// For two edges of a triangle the result has twice the triangle's area as its length, and its
// direction follows the winding. face_normals divides that length out, while upload_vertices keeps
// it as a weight.
Point3 cross(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const Point3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
void add_to(Point3& a, const Point3& b, float scale = 1.0f) {
    for (std::size_t i = 0; i < 3; ++i) a[i] += b[i] * scale;
}
// The negated test also catches a NaN length, so both a cancelled sum and an undefined one give
// the fallback instead of a division by zero.
Point3 unit_or(const Point3& sum, const Point3& fallback) {
    const float l = length(sum);
    if (!(l > 0.0f)) return fallback;
    return {sum[0] / l, sum[1] / l, sum[2] / l};
}

// Faces come with 16-bit vertex indices that may point past the vertex list. Code that indexes
// vertices through a face tests this first and leaves a failing face out.
bool face_in_range(const qb::Mesh::Face& face, std::size_t vertex_count) {
    return face.vertex[0] < vertex_count && face.vertex[1] < vertex_count && face.vertex[2] < vertex_count;
}

// ---- layer flags, as the grouping reads them -----------------------------------------

bool chained(const qb::Layer& l) { return l.new_pass; }  // the stage's first flag byte
bool is_reflection(const qb::Layer& l) { return l.reflection_class; }
// Only reflection layers can be switched off this way, and never_disable exempts a layer even when
// reflections are off.
bool switched_off(const qb::Layer& l, bool reflections_enabled) {
    return is_reflection(l) && !reflections_enabled && !l.never_disable;
}
// Both parts are needed: the image gives the stage its texture, and the uv entries also serve as
// the list of faces the layer covers.
bool textured(const qb::Layer& l) { return l.image && !l.uvs.empty(); }

// State machine for group_layers. open and dropping are not true together: start clears dropping,
// and the paths that set dropping clear open.
struct Grouping {
    // Each group holds indices into the material's layer list, in ascending order; no group is
    // left empty.
    std::vector<std::vector<std::size_t>> groups;
    bool open = false;      // the last group may take chained layers
    bool dropping = false;  // chained layers are being dropped

    void start(std::size_t layer) {
        groups.push_back({layer});
        open = true;
        dropping = false;
    }
    // A disabled layer in a chain takes the layer before it along, once.
    void chained_disabled() {
        // True only for the first disabled layer after an open group. With A, B chained, C chained
        // and disabled, D chained, C removes B and D is dropped, leaving the single group {A}.
        dropping = !dropping && open;
        open = false;
        // There is no open group to cut, or the cut has been made already. Only the dropping state
        // is kept, so a second disabled layer in a row removes nothing more.
        if (!dropping) {
            dropping = true;
            return;
        }
        if (groups.empty()) return;
        groups.back().pop_back();
        // Removing the only layer removes the group too, because plan_material calls front() on
        // each group.
        if (groups.back().empty()) groups.pop_back();
    }
};

// ---- the material trace -------------------------------------------------------------------

const char* lighting_name(std::uint32_t flags) {
    // Tests the same two bits as lighting_mode; the two must change together or the trace will
    // name the wrong lighting.
    const std::uint32_t mode = flags & 0x18;
    if (mode == 0x18) return "vertex-lit";
    if (mode == 0x08) return "projector-lit";
    return "unlit";
}

// Writes one line with the groups separated by bars, then one line per group about its first
// layer's uv entries. Each group must hold at least one layer, since front() is read below.
void trace_material(const qb::Mesh& mesh, const qb::Material& material, const std::vector<const qb::Layer*>* groups,
                    std::size_t group_count, const ImageQueries& images) {
    std::fprintf(stderr, "[material] %s (%s):", material.name.c_str(), lighting_name(mesh.flags));
    for (std::size_t g = 0; g < group_count; ++g) {
        std::fprintf(stderr, " |");
        for (const qb::Layer* layer : groups[g]) {
            std::string image = "-";
            if (is_reflection(*layer))
                image = layer->cube_environment ? layer->cube_environment.info().name : "env";
            else if (layer->image)
                image = layer->image.info().name;
            std::fprintf(stderr, " %s(%s m%d c%.2f,%.2f,%.2f,%.2f%s)", layer->name.c_str(), image.c_str(),
                         int(layer->mode), double(layer->colour[0]), double(layer->colour[1]),
                         double(layer->colour[2]), double(layer->colour[3]),
                         layer->corner_colours.empty() ? "" : " vcol");
            if (!is_reflection(*layer) && layer->image && images.has_alpha(layer->image)) std::fprintf(stderr, "[A]");
        }
    }
    std::fprintf(stderr, "\n");
    for (std::size_t g = 0; g < group_count; ++g) {
        const qb::Layer& first = *groups[g].front();
        int degenerate = 0;
        // The range starts inverted so that the first uv replaces both ends. A first layer without
        // uv entries, which a reflection layer may be, prints these starting values.
        float u_min = 1e9f, u_max = -1e9f, v_min = 1e9f, v_max = -1e9f;
        for (const qb::FaceUv& entry : first.uvs) {
            float d = 0.0f;
            // Adds up how far corners 1 and 2 lie from corner 0 in u and v. A sum near zero means
            // the three corners share one texture point, so the face shows a single texel colour.
            for (int c = 1; c < 3; ++c)
                d += std::fabs(entry.uv[std::size_t(c)][0] - entry.uv[0][0]) +
                     std::fabs(entry.uv[std::size_t(c)][1] - entry.uv[0][1]);
            if (d < 0.0001f) ++degenerate;
            for (const auto& uv : entry.uv) {
                u_min = std::min(u_min, uv[0]);
                u_max = std::max(u_max, uv[0]);
                v_min = std::min(v_min, uv[1]);
                v_max = std::max(v_max, uv[1]);
            }
        }
        std::fprintf(stderr, "[material]   %s: %zu faces, %d degenerate, uv %.2f..%.2f, %.2f..%.2f\n",
                     first.name.c_str(), first.uvs.size(), degenerate, double(u_min), double(u_max), double(v_min),
                     double(v_max));
    }
}

// ---- one batch --------------------------------------------------------------------------

struct BatchFlags {
    bool stand_in = false;
    bool later_pass = false;
    bool blended = false;
    bool no_vertex_light = false;
};

// What one plan_batches call shares between its batches.
struct MeshPlan {
    // The members up to used are references to objects owned by plan_batches or its caller, which
    // must outlive the plan. used is written by every batch and read once the materials are done.
    const qb::Mesh& mesh;
    const std::vector<Point3>& shaped;
    const std::vector<std::array<Point3, 3>>& corners;
    const TextureSource& texture;
    const ImageQueries& images;
    const PlanSettings& settings;
    const MeshScale& scaling;
    std::vector<bool>& used;
    std::vector<std::int32_t> entry_of;  // scratch: per face, the uv entry of one layer
};

// Only grows the box, so the batch's bounds must hold starting values that the first point can
// replace.
void widen(MeshBatch& batch, const Point3& p) {
    for (std::size_t i = 0; i < 3; ++i) {
        batch.bounds_min[i] = std::min(batch.bounds_min[i], p[i]);
        batch.bounds_max[i] = std::max(batch.bounds_max[i], p[i]);
    }
}

// Returns 1 when both bits are set, 2 for bit 3 alone and 0 otherwise. Bit 4 alone therefore
// counts as 0: flags 0x18 give 1, 0x08 give 2 and 0x10 give 0.
int lighting_mode(std::uint32_t flags) {
    const bool bit3 = flags & 0x08, bit4 = flags & 0x10;
    if (bit3 && bit4) return 1;
    if (bit3) return 2;
    return 0;
}

// Writes three unshared vertices per face, because normals, uvs and colours belong to corners and
// not to mesh vertices. source_vertices grows in step with vertices and records the mesh vertex
// behind each one, which upload_vertices needs later.
void set_vertices(MeshPlan& plan, const std::vector<const qb::Layer*>& layers, const std::vector<std::uint32_t>& faces,
                  PlannedBatch& out) {
    const qb::Mesh& mesh = plan.mesh;
    const std::size_t face_count = mesh.faces.size(), vertex_count = mesh.vertices.size();
    // A batch vertex has four uv sets, so layers past the fourth add nothing to the vertices.
    const std::size_t stages = std::min<std::size_t>(layers.size(), 4);
    // Per stage, each face's last uv entry (-1: none). Sized once per mesh;
    // each batch puts back only the entries it set, so a mesh of many
    // materials does not pay for every face per batch.
    std::vector<std::int32_t>& entry_of = plan.entry_of;
    // The table is laid out stage by stage: with 100 faces, face 7 on stage 2 is at 2 * 100 + 7 =
    // 207. It must hold only -1 here, which the loop at the end of this function restores.
    if (entry_of.size() != face_count * 4) entry_of.assign(face_count * 4, -1);
    for (std::size_t i = 0; i < stages; ++i) {
        // Later entries overwrite earlier ones, so a face listed twice in a layer takes its uvs
        // from the last entry. Entries for faces outside the mesh are ignored.
        const std::vector<qb::FaceUv>& uvs = layers[i]->uvs;
        for (std::size_t e = 0; e < uvs.size(); ++e)
            if (uvs[e].face < face_count) entry_of[i * face_count + uvs[e].face] = std::int32_t(e);
    }
    out.vertices.reserve(faces.size() * 3);
    out.source_vertices.reserve(faces.size() * 3);
    for (const std::uint32_t f : faces) {
        // Marked before the vertex check, so a face with bad indices still counts as covered by a
        // material even though it produces no vertices.
        if (f < face_count) plan.used[f] = true;
        if (f >= face_count || !face_in_range(mesh.faces[f], vertex_count)) continue;
        for (int c = 0; c < 3; ++c) {
            const std::uint16_t w = mesh.faces[f].vertex[std::size_t(c)];
            // Zero initialisation leaves uv at 0,0 for stages where this face has no entry.
            MeshBatch::Vertex v{};
            // Positions carry the mesh scale, while the corner normals were worked out from the
            // unscaled vertices.
            const Point3& p = plan.shaped[w];
            const Point3& n = plan.corners[f][std::size_t(c)];
            for (std::size_t k = 0; k < 3; ++k) {
                v.position[k] = p[k];
                v.normal[k] = n[k];
                v.colour[k] = 1.0f;
            }
            widen(out.batch, p);
            for (std::size_t i = 0; i < stages; ++i) {
                const std::int32_t e = entry_of[i * face_count + f];
                if (e < 0) continue;
                v.uv[i][0] = layers[i]->uvs[std::size_t(e)].uv[std::size_t(c)][0];
                v.uv[i][1] = layers[i]->uvs[std::size_t(e)].uv[std::size_t(c)][1];
            }
            // Corner colours come from the first layer only. A face without an entry in that layer
            // stays white.
            if (stages > 0 && !layers[0]->corner_colours.empty()) {
                const std::int32_t e = entry_of[f];
                if (e >= 0) {
                    const std::array<float, 3> colour = corner_colour(*layers[0], std::size_t(e), c);
                    for (std::size_t k = 0; k < 3; ++k) v.colour[k] = colour[k];
                }
            }
            out.vertices.push_back(v);
            out.source_vertices.push_back(w);
        }
    }
    // Walks the same entries again and clears just those slots. If this were skipped, the next
    // batch would pick up entry numbers that belong to another layer's uv list.
    for (std::size_t i = 0; i < stages; ++i)
        for (const qb::FaceUv& entry : layers[i]->uvs)
            if (entry.face < face_count) entry_of[i * face_count + entry.face] = -1;
}

// Fills the per-stage arrays for up to four layers. build_one calls it before set_lighting and
// set_uv_transforms because both rely on batch.stages, and set_lighting may then replace the
// colour of stage 0.
void set_stages(MeshPlan& plan, const std::vector<const qb::Layer*>& layers, MeshBatch& batch) {
    batch.stages = int(std::min<std::size_t>(layers.size(), 4));
    for (std::size_t i = 0; i < std::size_t(batch.stages); ++i) {
        const qb::Layer& layer = *layers[i];
        if (is_reflection(layer)) {
            // A reflection stage has no flat texture of its own; set_environment supplies the cube
            // maps for the batch as a whole.
            batch.textures[i] = 0;
            batch.is_env[i] = true;
            batch.has_alpha[i] = false;
        } else {
            batch.textures[i] = plan.texture(layer.image);
            batch.is_env[i] = false;
            batch.has_alpha[i] = plan.images.has_alpha(layer.image);
        }
        batch.modes[i] = int(layer.mode);
        batch.colours[i] = layer.colour;
    }
}

void set_lighting(const qb::Mesh& mesh, const std::vector<const qb::Layer*>& layers, const BatchFlags& flags,
                  MeshBatch& batch) {
    batch.lighting = lighting_mode(mesh.flags);
    if (batch.lighting != 1) return;
    if (batch.stages == 0 || flags.no_vertex_light) {
        if (flags.no_vertex_light) batch.lighting = 0;
        return;
    }
    // Vertex light carries the layer's colour when the layer gives none of its own.
    const qb::Layer& first = *layers[0];
    // Only red, green and blue become 1; the layer's alpha in colours[0][3] is kept.
    if (first.corner_colours.empty() && !first.has_colour_value)
        for (std::size_t k = 0; k < 3; ++k) batch.colours[0][k] = 1.0f;
}

// Takes the first reflection layer that has a cube image and ignores later ones, since a batch has
// room for one environment.
void set_environment(MeshPlan& plan, const std::vector<const qb::Layer*>& layers, MeshBatch& batch) {
    for (const qb::Layer* layer : layers) {
        if (!is_reflection(*layer) || !layer->cube_environment) continue;
        batch.env_cube = plan.images.cube(layer->cube_environment);
        // The plain cube is already set at this point. A failure to get the specular one is
        // reported and costs only the specular cube, not the whole batch.
        try {
            batch.specular_cube = plan.images.cube(qb::specular_cube(layer->cube_environment));
        } catch (const std::exception& e) {
            batch.specular_cube = 0;
            read_fault(plan.settings.world, layer->cube_environment, e);
        }
        return;
    }
}

// The first bumped layer among the first four wins. bump_stage keeps its stage number, and the
// texture is 0 if that layer has no image.
void set_bump(MeshPlan& plan, const std::vector<const qb::Layer*>& layers, MeshBatch& batch) {
    for (std::size_t i = 0; i < std::min<std::size_t>(layers.size(), 4); ++i) {
        const qb::Layer& layer = *layers[i];
        if (!layer.bump) continue;
        batch.bump_stage = int(i);
        batch.bump_texture = layer.image ? plan.images.bump(layer.image) : 0;
        batch.bump_factor = layer.bump_factor;
        batch.bump_rotation = layer.rotate_value;
        return;
    }
}

void set_uv_transforms(const MeshPlan& plan, const std::vector<const qb::Layer*>& layers, MeshBatch& batch) {
    for (std::size_t i = 0; i < std::size_t(batch.stages); ++i) {
        const qb::Layer& layer = *layers[i];
        if (is_reflection(layer) || layer.scale_modifiers.empty()) continue;
        // Without a break the last animated modifier of the layer wins.
        for (const auto& modifier : layer.scale_modifiers)
            if (modifier && modifier->animated) batch.uv_modifiers[i] = modifier;
        // The starting transform comes from the last modifier in the list, animated or not,
        // evaluated with the current live values. A null last modifier leaves uv_xf as it was.
        if (const auto& last = layer.scale_modifiers.back()) batch.uv_xf[i] = last->uv(plan.settings.live_values);
    }
}

// Assembles one batch and appends it to out. The order of steps matters: the vertices decide
// whether there is a batch at all, and the stages must be set before lighting and uv transforms.
void build_one(MeshPlan& plan, const std::vector<const qb::Layer*>& layers, const std::vector<std::uint32_t>& faces,
               const BatchFlags& flags, float glow, std::vector<PlannedBatch>& out) {
    PlannedBatch planned;
    set_vertices(plan, layers, faces, planned);
    // Happens when the face list is empty or no listed face has valid vertex indices. The faces
    // have still been marked as used.
    if (planned.vertices.empty()) return;
    MeshBatch& batch = planned.batch;
    set_stages(plan, layers, batch);
    set_lighting(plan.mesh, layers, flags, batch);
    batch.stand_in = flags.stand_in;
    batch.later_pass = flags.later_pass;
    batch.blended = flags.blended;
    batch.sort_bias = plan.mesh.sort_bias;
    batch.top_layer = (plan.mesh.flags & (1u << 7)) != 0;
    batch.two_sided = (plan.mesh.flags & (1u << 14)) != 0;
    set_environment(plan, layers, batch);
    set_bump(plan, layers, batch);
    set_uv_transforms(plan, layers, batch);
    batch.scale_modifier = plan.scaling.modifier;
    batch.glow = glow;
    // any_of is false for an empty list, so back() is reached only when there is a layer. The
    // value comes from the group's last layer, which need not be the reflection layer itself.
    if (std::any_of(layers.begin(), layers.end(), [](const qb::Layer* l) { return is_reflection(*l); }))
        batch.specular = layers.back()->specular;
    batch.vertex_count = unsigned(planned.vertices.size());
    out.push_back(std::move(planned));
}

// Collects the faces named by any layer, including disabled ones. Sorting first is what lets
// unique remove the duplicates: 4, 2, 4 becomes 2, 4.
std::vector<std::uint32_t> union_faces(const qb::Material& material) {
    std::vector<std::uint32_t> faces;
    for (const qb::Layer& layer : material.layers)
        for (const qb::FaceUv& entry : layer.uvs) faces.push_back(entry.face);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    return faces;
}

// The skip switch is tested first, so it wins if both switches name the same material. Names must
// match exactly.
bool material_skipped(const qb::Material& material) {
    const Switches& s = switches();
    if (s.skip_material && material.name == *s.skip_material) return true;
    return s.only_material && material.name != *s.only_material;
}

// Makes one batch per layer group. Faces of a skipped material are not marked as used, so
// plan_batches later counts them among the faces without a material.
void plan_material(MeshPlan& plan, const qb::Material& material, std::vector<PlannedBatch>& out) {
    if (material_skipped(material) || material.layers.empty()) return;
    const std::vector<std::vector<std::size_t>> groups = group_layers(material.layers, plan.settings.reflections);
    const std::vector<std::uint32_t> all_faces = union_faces(material);
    // Holds pointers into material.layers, so that vector must not change while the batches are
    // built.
    std::vector<std::vector<const qb::Layer*>> layers(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (const std::size_t i : groups[g]) layers[g].push_back(&material.layers[i]);
    if (switches().debug_materials && !groups.empty())
        trace_material(plan.mesh, material, layers.data(), layers.size(), plan.images);

    for (std::size_t g = 0; g < groups.size(); ++g) {
        const qb::Layer& first = *layers[g].front();
        std::vector<std::uint32_t> faces;
        // A leading reflection layer covers every face of the material, whichever layer names it.
        // For other groups the first layer's uv entries decide the faces.
        if (is_reflection(first)) {
            faces = all_faces;
        } else {
            faces.reserve(first.uvs.size());
            for (const qb::FaceUv& entry : first.uvs) faces.push_back(entry.face);
        }
        // Every group after the first is a later pass and loses vertex light; blending depends
        // only on the mode of the group's first layer.
        const BatchFlags flags{false, g > 0, first.mode != 0, g > 0};
        build_one(plan, layers[g], faces, flags, material.glow, out);
    }
    if (groups.empty() && switches().stand_ins) build_one(plan, {}, all_faces, {true, false, false, false}, material.glow, out);
}

// ---- GL ---------------------------------------------------------------------------------

void upload(PlannedBatch& planned, bool dynamic, MeshBatch& batch) {
    batch = std::move(planned.batch);
    const VertexBuffer buffer = upload_mesh_vertices(planned.vertices, dynamic);
    batch.vao = buffer.vao;
    batch.vbo = buffer.vbo;
    // Vertices may be moved only after the upload has read them. Static batches keep no CPU copy,
    // so upload_vertices has nothing to rewrite for them.
    if (dynamic) {
        batch.vertices = std::move(planned.vertices);
        batch.source_vertices = std::move(planned.source_vertices);
    }
}

}  // namespace

// ---- planning ---------------------------------------------------------------------------

Point3 place(const qb::Transform& t, const Point3& p) {
    const auto& m = t.m;
    return {m[0] * p[0] + m[3] * p[1] + m[6] * p[2] + m[9], m[1] * p[0] + m[4] * p[1] + m[7] * p[2] + m[10],
            m[2] * p[0] + m[5] * p[1] + m[8] * p[2] + m[11]};
}

// Colours are stored three per uv entry, so entry 2, corner 1 is at 3 * 2 + 1 = 7. A list that is
// too short, or empty, gives white.
std::array<float, 3> corner_colour(const qb::Layer& layer, std::size_t entry, int corner) {
    const std::size_t i = 3 * entry + std::size_t(corner);
    if (i >= layer.corner_colours.size()) return {1.0f, 1.0f, 1.0f};
    return layer.corner_colours[i];
}

// Walks the layers once. A layer that is not chained begins a new group, and chained layers join
// the open one. Disabled or unusable layers change the state so that the layers chained to them
// are handled to match.
std::vector<std::vector<std::size_t>> group_layers(const std::vector<qb::Layer>& layers, bool reflections_enabled) {
    Grouping g;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const qb::Layer& layer = layers[i];
        const bool first = i == 0;
        // The first layer counts as a head even if it is flagged as chained, as there is nothing
        // before it to join.
        const bool heads = !chained(layer) || first;
        // A disabled head closes the chain without starting a group, so textured layers chained to
        // it find nothing open and are left out.
        if (layer.disabled) {
            if (heads)
                g.open = g.dropping = false;
            else
                g.chained_disabled();
        } else if (switched_off(layer, reflections_enabled)) {
            // Unlike a disabled head, a switched-off reflection at the head still gets its own
            // group, and chained layers can join it. Only in a chained position does it act like a
            // disabled layer.
            if (heads)
                g.start(i);
            else
                g.chained_disabled();
        } else if (!is_reflection(layer) && !textured(layer)) {
            // A head without a usable texture closes the chain. A chained one is just left out:
            // open and dropping stay as they were, so the layers after it can still join the
            // group.
            if (!chained(layer)) {
                g.open = g.dropping = false;
            } else {
                g.dropping = g.dropping && !first;
                if (g.dropping)
                    g.open = false;
                else
                    g.open = g.open && !first;
            }
        } else if (heads) {
            g.start(i);
        } else if (g.dropping) {
            g.open = false;
        } else if (g.open && !g.groups.empty()) {
            g.groups.back().push_back(i);
            g.dropping = false;
        } else {
            // Reached when the head of this chain made no group; the layer is left out.
            g.dropping = false;
        }
    }
    // The move is explicit because groups is a member of a local object, and returning a member
    // would otherwise copy it.
    return std::move(g.groups);
}

// Returns one normal per face, in face order. Faces with bad vertex indices keep the default z-up
// normal, so the result can be indexed by any face number.
std::vector<Point3> face_normals(const qb::Mesh& mesh, const std::vector<Point3>& plain) {
    std::vector<Point3> normals(mesh.faces.size(), Point3{0.0f, 0.0f, 1.0f});
    for (std::size_t j = 0; j < mesh.faces.size(); ++j) {
        const qb::Mesh::Face& face = mesh.faces[j];
        if (!face_in_range(face, plain.size())) continue;
        const Point3& p0 = plain[face.vertex[0]];
        Point3 n = cross(sub(plain[face.vertex[1]], p0), sub(plain[face.vertex[2]], p0));
        const float l = length(n);
        if (l > 0.0f)
            for (float& c : n) c /= l;
        // A degenerate face still faces somewhere: up the z axis.
        if (!(length(n) > 0.1f)) n[2] = 1.0f;
        normals[j] = n;
    }
    return normals;
}

// Each corner gets the normalised sum of its own face's normal and those of faces around the same
// vertex that are linked through neighbours and share a smoothing bit. normals must hold one entry
// per face. Faces with bad indices keep their plain face normal.
std::vector<std::array<Point3, 3>> corner_normals(const qb::Mesh& mesh, const std::vector<Point3>& normals) {
    const std::size_t face_count = mesh.faces.size(), vertex_count = mesh.vertices.size();
    std::vector<std::array<Point3, 3>> corners(face_count);
    for (std::size_t j = 0; j < face_count; ++j) corners[j] = {normals[j], normals[j], normals[j]};

    // The vertex-to-faces index: per vertex its faces in ascending order,
    // each once with the number of its corners on the vertex.
    std::vector<std::uint32_t> first(vertex_count + 1, 0);
    for (const qb::Mesh::Face& face : mesh.faces)
        if (face_in_range(face, vertex_count))
            for (const std::uint16_t w : face.vertex) ++first[w + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::uint32_t> incident(first.back());
    // Holds the next free slot of each vertex, so first stays intact for the lookups below.
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t j = 0; j < face_count; ++j)
        if (face_in_range(mesh.faces[j], vertex_count))
            for (const std::uint16_t w : mesh.faces[j].vertex) incident[fill[w]++] = std::uint32_t(j);

    // Scratch reused for every vertex: the vertex's faces, their multiplicity,
    // their fan component (union-find) and the members of each component.
    std::vector<std::uint32_t> fan, count, parent, roots, order, start;
    struct MaskSum {
        std::uint32_t root;
        std::uint32_t mask;
        Point3 sum;
    };
    std::vector<MaskSum> sums;
    // Follows parents to the root and shortens the path on the way, which keeps later lookups
    // quick.
    const auto find = [&](std::uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    constexpr std::size_t kDirect = 32;  // components up to this size are summed face by face

    for (std::size_t w = 0; w < vertex_count; ++w) {
        fan.clear();
        count.clear();
        for (std::uint32_t k = first[w]; k < first[w + 1]; ++k) {
            // Faces were indexed in ascending order, so a face with two corners on this vertex
            // appears twice in a row and becomes one entry with count 2.
            if (!fan.empty() && fan.back() == incident[k]) {
                ++count.back();
                continue;
            }
            fan.push_back(incident[k]);
            count.push_back(1);
        }
        const auto n = std::uint32_t(fan.size());
        if (n == 0) continue;
        parent.resize(n);
        std::iota(parent.begin(), parent.end(), 0u);
        // Faces around the vertex joined by a neighbour link form one fan.
        for (std::uint32_t p = 0; p < n; ++p)
            for (const std::uint16_t k : mesh.faces[fan[p]].aux) {
                // aux values are face numbers. Empty slots, numbers outside the mesh and links of
                // a face to itself are passed over.
                if (k == kNoFace || k >= face_count || k == fan[p]) continue;
                // The binary search relies on fan being ascending and free of duplicates. A
                // neighbour that does not touch this vertex is not found and joins nothing here.
                const auto it = std::lower_bound(fan.begin(), fan.end(), std::uint32_t(k));
                if (it == fan.end() || *it != k) continue;
                const std::uint32_t a = find(p), b = find(std::uint32_t(it - fan.begin()));
                // The smaller index becomes the parent, so a component's root is its lowest fan
                // position, and that number can index start directly.
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        // Members of each component, in face order (counting sort by root).
        roots.resize(n);
        for (std::uint32_t p = 0; p < n; ++p) roots[p] = find(p);
        start.assign(n + 1, 0);
        // For roots 0, 0, 2 the running sum gives start = 0, 2, 2, 3: component 0 fills
        // order[0..1], component 2 fills order[2], and 1 is empty.
        for (std::uint32_t p = 0; p < n; ++p) ++start[roots[p] + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        order.resize(n);
        {
            // The earlier contents of fill are no longer needed, as incident is complete before
            // this loop over the vertices begins.
            std::vector<std::uint32_t>& next = fill;  // reused as cursors
            next.assign(start.begin(), start.end() - 1);
            for (std::uint32_t p = 0; p < n; ++p) order[next[roots[p]]++] = p;
        }
        // Large fans sum per smoothing mask once; each face then takes the
        // masks it shares, less its own part.
        sums.clear();
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t root = roots[p];
            // Comparing each face with every other grows with the square of the component's size,
            // so only components above kDirect pay for building the mask sums.
            if (start[root + 1] - start[root] <= kDirect) continue;
            const std::uint32_t mask = mesh.faces[fan[p]].smoothing;
            auto it = std::find_if(sums.begin(), sums.end(),
                                   [&](const MaskSum& s) { return s.root == root && s.mask == mask; });
            if (it == sums.end()) it = sums.insert(sums.end(), MaskSum{root, mask, {0, 0, 0}});
            add_to(it->sum, normals[fan[p]], float(count[p]));
        }
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t j = fan[p], root = roots[p];
            const std::uint32_t mask = mesh.faces[j].smoothing;
            // Starts from the face's own normal with weight one, however many of its corners lie
            // on the vertex. Both branches below keep to that weight.
            Point3 sum = normals[j];
            if (start[root + 1] - start[root] <= kDirect) {
                for (std::uint32_t q = start[root]; q < start[root + 1]; ++q) {
                    const std::uint32_t g = fan[order[q]];
                    if (g != j && (mesh.faces[g].smoothing & mask) != 0) add_to(sum, normals[g], float(count[order[q]]));
                }
            } else {
                for (const MaskSum& s : sums)
                    if (s.root == root && (s.mask & mask) != 0) add_to(sum, s.sum);
                // The shared mask sums include this face count[p] times, so that part is taken out
                // again. A face with mask 0 shares no bit even with itself, so nothing was added
                // and nothing may be subtracted.
                if (mask != 0) add_to(sum, normals[j], -float(count[p]));
            }
            // Normals that cancel each other out fall back to the face's own normal.
            const Point3 corner = unit_or(sum, normals[j]);
            for (std::size_t c = 0; c < 3; ++c)
                if (mesh.faces[j].vertex[c] == w) corners[j][c] = corner;
        }
    }
    return corners;
}

ImageQueries texture_queries(Context& cx) {
    // The lambdas hold the context by reference, so it must outlive the returned queries.
    return {[&cx](const qb::ObjectRef& image) { return image_has_alpha(cx, image); },
            [&cx](const qb::ObjectRef& image) { return cube_texture(cx, image); },
            [&cx](const qb::ObjectRef& image) { return bump_texture(cx, image); }};
}

std::vector<PlannedBatch> plan_batches(const qb::Mesh& mesh, const std::vector<qb::Material>& materials,
                                       const qb::Transform& placement, const TextureSource& texture,
                                       const ImageQueries& images, const PlanSettings& settings, Point3* bounds_min,
                                       Point3* bounds_max, const MeshScale& scaling, std::vector<bool>* used_faces) {
    std::vector<Point3> shaped(mesh.vertices.size()), plain(mesh.vertices.size());
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const Point3& p = mesh.vertices[v];
        plain[v] = place(placement, p);
        // The scale applies in the mesh's own axes before placement. plain leaves it out, so
        // scaling does not change the normals.
        shaped[v] = place(placement, {p[0] * scaling.scale[0], p[1] * scaling.scale[1], p[2] * scaling.scale[2]});
        if (!bounds_min || !bounds_max) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            (*bounds_min)[k] = std::min((*bounds_min)[k], shaped[v][k]);
            (*bounds_max)[k] = std::max((*bounds_max)[k], shaped[v][k]);
        }
    }
    const std::vector<Point3> normals = face_normals(mesh, plain);
    const std::vector<std::array<Point3, 3>> corners = corner_normals(mesh, normals);
    std::vector<bool> used(mesh.faces.size(), false);
    MeshPlan plan{mesh, shaped, corners, texture, images, settings, scaling, used, {}};

    std::vector<PlannedBatch> out;
    for (const qb::Material& material : materials) plan_material(plan, material, out);

    std::vector<std::uint32_t> unused;
    for (std::size_t f = 0; f < used.size(); ++f)
        if (!used[f]) unused.push_back(std::uint32_t(f));
    if (switches().debug_materials && !unused.empty())
        std::fprintf(stderr, "[material]   %zu of %zu faces in no material\n", unused.size(), mesh.faces.size());
    if (switches().stand_ins) build_one(plan, {}, unused, {true, false, false, false}, 0.0f, out);
    if (used_faces) *used_faces = std::move(used);
    return out;
}

// ---- building and the GL side ------------------------------------------------------------

std::vector<MeshBatch> build_batches(Context& cx, const qb::Mesh& mesh, const std::vector<qb::Material>& materials,
                                     const qb::Transform& placement, const TextureSource& texture, Point3* bounds_min,
                                     Point3* bounds_max, bool dynamic, const MeshScale& scaling,
                                     std::vector<bool>* used_faces) {
    const PlanSettings settings{cx.reflections, cx.live_values, cx.world};
    // The returned batches match the plan one to one and in order. A GL context must be current
    // for the uploads that follow.
    std::vector<PlannedBatch> planned = plan_batches(mesh, materials, placement, texture, texture_queries(cx), settings,
                                                     bounds_min, bounds_max, scaling, used_faces);
    std::vector<MeshBatch> batches(planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i) upload(planned[i], dynamic, batches[i]);
    return batches;
}

// Works on batches built as dynamic from the same mesh. positions is indexed by mesh vertex and
// used as given, with no placement or scaling. Uvs, colours and the batch bounds stay as planned.
void upload_vertices(Context& cx, std::vector<MeshBatch>& batches, const qb::Mesh& mesh,
                     const std::vector<Point3>& positions) {
    // Every fighter uploads every frame: the context's scratch keeps its capacity.
    std::vector<Point3>& sums = cx.normal_sums;
    sums.assign(positions.size(), Point3{0, 0, 0});
    for (const qb::Mesh::Face& face : mesh.faces) {
        if (!face_in_range(face, positions.size())) continue;
        const Point3& p0 = positions[face.vertex[0]];
        // The normal is not normalised, so larger faces weigh more in the vertex sums. The sums
        // also ignore smoothing masks and neighbour links, unlike corner_normals, and are stored
        // without being brought to unit length.
        const Point3 n = cross(sub(positions[face.vertex[1]], p0), sub(positions[face.vertex[2]], p0));
        for (const std::uint16_t w : face.vertex) add_to(sums[w], n);
    }
    for (MeshBatch& batch : batches) {
        for (std::size_t i = 0; i < batch.vertices.size() && i < batch.source_vertices.size(); ++i) {
            const auto w = std::size_t(batch.source_vertices[i]);
            // Vertices without a new position keep their previous one.
            if (w >= positions.size()) continue;
            for (std::size_t k = 0; k < 3; ++k) {
                batch.vertices[i].position[k] = positions[w][k];
                batch.vertices[i].normal[k] = sums[w][k];
            }
        }
        tarnek_glBindBuffer(GL_ARRAY_BUFFER, batch.vbo);
        // The vertex count has not changed since the buffer was created, so the data fits the
        // existing storage. Vertex attributes need no new setup because the buffer object stays
        // the same.
        tarnek_glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(batch.vertices.size() * sizeof(MeshBatch::Vertex)),
                               batch.vertices.data());
    }
}

MeshScale mesh_scale(const qb::World& world, const qb::ObjectRef& mesh, const qb::ValueResolver& live_values) {
    MeshScale out;
    for (const std::shared_ptr<qb::ScaleModifier>& modifier : qb::mesh_modifiers(world, mesh)) {
        if (!modifier) continue;
        // An animated modifier is not folded into the fixed scale but handed on, to end up in each
        // batch's scale_modifier. If there are several, the last one is kept.
        if (modifier->animated) {
            out.modifier = modifier;
            continue;
        }
        const std::array<float, 3> s = modifier->scale(live_values);
        // Fixed modifiers multiply per axis: x scales of 2 and 3 contribute a factor of 6.
        for (std::size_t k = 0; k < 3; ++k) out.scale[k] *= s[k];
    }
    return out;
}

// The buffer must be bound before the attribute pointers are set, since each pointer records the
// buffer bound at that time. The new vertex array and buffer are still bound on return, and the
// caller owns both.
VertexBuffer upload_mesh_vertices(const std::vector<MeshBatch::Vertex>& vertices, bool dynamic) {
    GLuint vao = 0, vbo = 0;
    tarnek_glGenVertexArrays(1, &vao);
    tarnek_glBindVertexArray(vao);
    tarnek_glGenBuffers(1, &vbo);
    tarnek_glBindBuffer(GL_ARRAY_BUFFER, vbo);
    tarnek_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(MeshBatch::Vertex)), vertices.data(),
                        dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    constexpr GLsizei stride = sizeof(MeshBatch::Vertex);
    const auto at = [](std::size_t offset) { return reinterpret_cast<const void*>(offset); };
    tarnek_glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(MeshBatch::Vertex, position)));
    tarnek_glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(MeshBatch::Vertex, normal)));
    // Slots 2 to 5 hold the four uv sets, two floats each, so set 3 begins 3 * 2 * 4 = 24 bytes
    // after the start of uv with 4-byte floats.
    for (GLuint i = 0; i < 4; ++i)
        tarnek_glVertexAttribPointer(2 + i, 2, GL_FLOAT, GL_FALSE, stride,
                                     at(offsetof(MeshBatch::Vertex, uv) + i * 2 * sizeof(float)));
    tarnek_glVertexAttribPointer(6, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(MeshBatch::Vertex, colour)));
    for (GLuint slot = 0; slot < 7; ++slot) tarnek_glEnableVertexAttribArray(slot);
    return {vao, vbo};
}

// Deletes only the vertex arrays and buffers; the textures and cube maps named in the batches are
// left alone. Clearing the list keeps a second call from deleting the same names again.
void release_batches(std::vector<MeshBatch>& batches) {
    for (const MeshBatch& batch : batches) {
        const GLuint vbo = batch.vbo, vao = batch.vao;
        if (vbo) tarnek_glDeleteBuffers(1, &vbo);
        if (vao) tarnek_glDeleteVertexArrays(1, &vao);
    }
    batches.clear();
}

}  // namespace render
