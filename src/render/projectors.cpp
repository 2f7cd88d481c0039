#include "render/projectors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "render/context.h"
#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/switches.h"
#include "render/textures.h"

namespace render {

namespace {

constexpr float kDegrees = 0.017453292f;

// ---- small vector helpers ------------------------------------------------------------

Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const Point3& a) { return std::sqrt(dot(a, a)); }
Point3 translation(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }
// The third column of a placement's rotation: a cone's axis.
Point3 axis_of(const qb::Transform& t) { return {t.m[6], t.m[7], t.m[8]}; }

// The placement's inverse applied to a point; nothing for a singular one.
std::optional<Point3> unplace(const qb::Transform& t, const Point3& p) {
    const auto& m = t.m;
    // Columns X, Y, Z: solve X a + Y b + Z c = p - T by Cramer's rule.
    const Point3 x{m[0], m[1], m[2]}, y{m[3], m[4], m[5]}, z{m[6], m[7], m[8]};
    const auto cross = [](const Point3& a, const Point3& b) {
        return Point3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const Point3 yz = cross(y, z);
    const float det = dot(x, yz);
    if (!(std::fabs(det) > 1e-12f)) return std::nullopt;
    const Point3 d = sub(p, translation(t));
    return Point3{dot(d, yz) / det, dot(x, cross(d, z)) / det, dot(x, cross(y, d)) / det};
}

void model_of(const qb::Transform& t, float out[16]) {
    const auto& m = t.m;
    const float model[16] = {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, m[9], m[10], m[11], 1};
    std::copy(model, model + 16, out);
}

using TargetKey = ProjectorState::TargetKey;
using LightTouches = ProjectorState::LightTouches;

// ---- the touch cache's upkeep ---------------------------------------------------------------

// How much a light's movement counts: 1 within 250 units of depth in front
// of the camera, falling as 250 / depth beyond, 0 behind it by more than
// its range.
float nearness(const std::array<float, 16>& vp, const SceneLight& light) {
    const Point3& p = light.position;
    const float w = vp[3] * p[0] + vp[7] * p[1] + vp[11] * p[2] + vp[15];
    if (!(w > -light.outer_range)) return 0.0f;
    return std::min(250.0f / std::max(w, 1.0f), 1.0f);
}

// The cone's axis as the camera sees it: its cosines with the view
// projection's x, y and w rows, carried through the light's rotation.
// Normalised, so that a camera and light that hold still measure no turn
// (unnormalised, the budget would drain every frame and a still scene
// would be searched again and again).
Point3 apparent_axis(const std::array<float, 16>& vp, const SceneLight& light) {
    const Point3 axis = axis_of(light.placement);
    const auto cosine = [&](int row) {
        const Point3 r{vp[std::size_t(row)], vp[std::size_t(4 + row)], vp[std::size_t(8 + row)]};
        const float l = length(r);
        return l > 0.0f ? dot(r, axis) / l : 0.0f;
    };
    const Point3 u{cosine(0), cosine(1), cosine(3)};
    const auto& m = light.placement.m;
    Point3 a{m[0] * u[0] + m[3] * u[1] + m[6] * u[2], m[1] * u[0] + m[4] * u[1] + m[7] * u[2],
             m[2] * u[0] + m[5] * u[1] + m[8] * u[2]};
    const float l = length(a);
    if (l > 0.0f)
        for (float& c : a) c /= l;
    return a;
}

void start_search(LightTouches& t, const SceneLight& light, int gathering) {
    t.searched = light;
    t.searches += 1;
    t.disabled = false;
    t.search_gathering = gathering;
    t.cone_budget = 0.0f;
    if (light.kind == 0) t.budget = 0.1f * light.outer_range;
}

void update_touch(LightTouches& t, const SceneLight& light, const std::array<float, 16>& vp, int gathering) {
    if (!light.projects || !(light.intensity > 0.0f)) {
        t.disabled = true;
        t.last_seen = gathering;
        return;
    }
    const float s = nearness(vp, light);
    const float moved = s * length(sub(light.position, t.last_position));
    const float range_change = std::fabs(t.last_range - light.outer_range);
    t.last_position = light.position;
    if (!light.lights_all && light.reaches.empty()) {
        t.budget = 0.0f;
        t.last_seen = gathering;
        return;
    }
    t.budget -= moved + 5.0f * range_change;
    bool searched_now = false;
    if (t.budget <= 0.0f) {
        start_search(t, light, gathering);
        searched_now = true;
    }
    if (light.kind == 1) {
        const Point3 apparent = apparent_axis(vp, light);
        const float a = 50.0f * s * (1.0f - dot(apparent, t.last_axis));
        t.budget -= 4.0f * a;
        t.cone_budget -= s * s * s + a + 5.0f * moved + range_change;
        if (t.cone_budget <= 0.0f) {
            if (!searched_now && t.budget < 0.0f) {
                start_search(t, light, gathering);
                searched_now = true;
            } else {
                t.drawn = light;
                t.cone_budget = 1.0f;
            }
        }
        t.last_axis = apparent;
        if (searched_now) t.budget = 0.1f * light.outer_range;
    }
    t.last_range = light.outer_range;
    t.last_seen = gathering;
}

void update_light_touches(Context& cx) {
    const Lighting& lighting = cx.lighting;
    ProjectorState::Touches& touches = cx.projectors.touches;
    if (touches.updated == lighting.gathering) return;
    touches.updated = lighting.gathering;
    const int mode = lighting.mode;
    const int gathering = lighting.gathering;

    const std::pair<int, const void*> now{lighting.settings_serial, lighting.scene};
    const auto [seen, first] = touches.refreshed.try_emplace(mode, now);
    if (!first && seen->second != now) {
        seen->second = now;
        std::erase_if(touches.lights, [mode](const auto& entry) { return std::get<0>(entry.first) == mode; });
    }

    const std::array<float, 16>& vp = cx.pass.vp;
    for (const SceneLight& light : lighting.lights) {
        if (light.object_handle == 0) continue;
        LightTouches& t = touches.lights[{mode, light.object_handle, light.data_index}];
        const int searches = t.searches;
        update_touch(t, light, vp, gathering);
        if (switches().debug_projectors && t.searches != searches)
            std::fprintf(stderr, "[touched %d] %s: polygons searched\n", cx.projectors.arena_draws, light.name.c_str());
    }
    std::erase_if(touches.lights, [mode, gathering](const auto& entry) {
        return std::get<0>(entry.first) == mode && entry.second.last_seen != gathering;
    });
}

// ---- drawing --------------------------------------------------------------------------

bool splashes(const SceneLight& light) {
    if (!(light.mask & (4u | 8u | 16u))) return false;
    if (!(light.intensity > 0.0f) || !(light.outer_range > 0.0f)) return false;
    return !(light.kind == 0 && light.has_image);
}

bool reaches(const SceneLight& light, const SplashTarget& target) {
    if (light.lights_all) return !(light.is_static && target.is_static);
    return target.owner && light.lights(target.owner);
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Colour, alpha, blending and image of a light's splash.
void set_light_look(Context& cx, const SceneLight& light) {
    std::array<float, 3> colour{};
    float alpha = 1.0f;
    GLenum source = GL_ONE, destination = GL_ONE;
    const bool translucent = light.own_image != 0 && (light.blend == 1 || light.blend == 5);
    for (std::size_t k = 0; k < 3; ++k)
        colour[k] = clamp01(translucent ? light.colour[k] : light.colour[k] * light.intensity);
    if (translucent) {
        alpha = std::min(light.intensity, 1.0f);
        source = GL_SRC_ALPHA;
        destination = GL_ONE_MINUS_SRC_ALPHA;
    } else if (light.own_image != 0 && light.blend == 2) {
        source = GL_ZERO;
        destination = GL_ONE_MINUS_SRC_COLOR;
    } else if (light.own_image != 0 && light.blend == 4) {
        destination = GL_ONE_MINUS_SRC_COLOR;
    }
    glBlendFunc(source, destination);
    set_mesh_uniform(cx, MeshUniform::kSplashColour, colour);
    set_mesh_uniform(cx, MeshUniform::kSplashAlpha, alpha);
    tarnek_glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, light.own_image != 0 ? light.own_image : cx.projectors.images.lightmap);
}

void set_light_geometry(Context& cx, const SceneLight& g) {
    set_mesh_uniform(cx, MeshUniform::kSplash, g.kind == 0 ? 1 : 2);
    set_mesh_uniform(cx, MeshUniform::kSplashPos, g.position);
    set_mesh_uniform(cx, MeshUniform::kSplashRadius, g.outer_range);
    set_mesh_uniform(cx, MeshUniform::kSplashFar, g.outer_range);
    set_mesh_uniform(cx, MeshUniform::kSplashNear, g.near_distance);
    set_mesh_uniform(cx, MeshUniform::kSplashTan, std::tan(std::clamp(g.outer_angle, 1.0f, 89.0f) * kDegrees));
    // Uploaded transposed: the rows are the cone's local axes in world space.
    set_mesh_uniform(cx, MeshUniform::kSplashAxes, std::span<const float>(g.placement.m.data(), 9));
}

// The faces of one light on one target: the cached ones while the light
// was not searched again, else a fresh search with the light as it was at
// its last search.
const std::vector<std::uint32_t>& faces_for(Context& cx, const SceneLight& light, LightTouches* touches,
                                            const SplashTarget& target) {
    if (!touches) {
        std::vector<std::uint32_t>& fresh = cx.projectors.fresh_faces;
        fresh.clear();
        search_faces(cx, light, target, fresh);
        return fresh;
    }
    const TargetKey key{target.target->serial, target.owner_tag};
    const auto [found, made] = touches->found.try_emplace(key);
    LightTouches::Found& f = found->second;
    if (!made && f.searches == touches->searches) return f.faces;
    f.searches = touches->searches;
    f.faces.clear();
    // A target that appeared after the light's last search waits for the next one.
    if (cx.projectors.touches.target_since[key] > touches->search_gathering) return f.faces;
    search_faces(cx, touches->searched, target, f.faces);
    return f.faces;
}

// Runs of consecutive vertices for the faces that may receive splashes.
void face_runs(const std::vector<std::uint32_t>& faces, const ProjectorTarget& target, std::vector<GLint>& first,
               std::vector<GLsizei>& count, std::size_t& drawn) {
    first.clear();
    count.clear();
    drawn = 0;
    for (const std::uint32_t f : faces) {
        if (f >= target.face_mask.size() || f >= target.face_count || !target.face_mask[f]) continue;
        ++drawn;
        const GLint start = GLint(3 * f);
        if (!first.empty() && first.back() + count.back() == start) {
            count.back() += 3;
            continue;
        }
        first.push_back(start);
        count.push_back(3);
    }
}

// ---- what of the frame a splash can change ---------------------------------------------------

// A rectangle of normalised device coordinates: x and y low, x and y high.
using ScreenBox = std::array<float, 4>;

// Where a set of world points lands on the screen through vp; none when one
// of them lies at or behind the eye, where the rectangle bounds nothing.
std::optional<ScreenBox> screen_box(const std::array<float, 16>& vp, std::span<const Point3> points) {
    ScreenBox box{1e30f, 1e30f, -1e30f, -1e30f};
    for (const Point3& p : points) {
        const float x = vp[0] * p[0] + vp[4] * p[1] + vp[8] * p[2] + vp[12];
        const float y = vp[1] * p[0] + vp[5] * p[1] + vp[9] * p[2] + vp[13];
        const float w = vp[3] * p[0] + vp[7] * p[1] + vp[11] * p[2] + vp[15];
        if (!(w > 1e-6f)) return std::nullopt;
        box = {std::min(box[0], x / w), std::min(box[1], y / w), std::max(box[2], x / w), std::max(box[3], y / w)};
    }
    return box;
}

std::array<Point3, 8> corners(const Point3& low, const Point3& high) {
    std::array<Point3, 8> out;
    for (int c = 0; c < 8; ++c)
        out[std::size_t(c)] = {c & 1 ? high[0] : low[0], c & 2 ? high[1] : low[1], c & 4 ? high[2] : low[2]};
    return out;
}

// The splash is 0 outside the light's reach, and 0 changes nothing under
// any of the splash blends: outside a sphere's cube (its position plus or
// minus the radius on each axis, where both light-map lookups leave their
// square), and outside a cone's pyramid of light-map squares (beyond its
// apex, as wide as deep on each of its axes x and y, times the tangent).
// Intersected with the target's world bounds (given by its corners), the
// reach lies in a box: for the sphere the two boxes' common part; for the
// cone, in its own axes, the depths the target's corners take and the
// sides of the pyramid at the deepest, cut to those the corners take. The
// screen rectangle of that box; none when it is the whole screen (part of
// it at or behind the eye), an empty one when nothing is reached.
std::optional<ScreenBox> splash_reach(const SceneLight& g, const std::array<Point3, 8>& target,
                                      const std::array<float, 16>& vp) {
    constexpr ScreenBox kNothing{0, 0, 0, 0};
    if (g.kind == 0) {
        Point3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
        for (const Point3& c : target)
            for (std::size_t k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], c[k]);
                high[k] = std::max(high[k], c[k]);
            }
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = std::max(low[k], g.position[k] - g.outer_range);
            high[k] = std::min(high[k], g.position[k] + g.outer_range);
            if (low[k] > high[k]) return kNothing;
        }
        return screen_box(vp, corners(low, high));
    }
    const auto& m = g.placement.m;
    const std::array<Point3, 3> axes{{{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}}};
    // The target's corners in the cone's axes: the least and most of each.
    Point3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
    for (const Point3& c : target)
        for (std::size_t k = 0; k < 3; ++k) {
            const float l = dot(axes[k], sub(c, g.position));
            low[k] = std::min(low[k], l);
            high[k] = std::max(high[k], l);
        }
    if (!(high[2] > 0.0f)) return kNothing;
    low[2] = std::max(low[2], 0.0f);
    const float side = high[2] * std::tan(std::clamp(g.outer_angle, 1.0f, 89.0f) * kDegrees);
    for (std::size_t k = 0; k < 2; ++k) {
        low[k] = std::max(low[k], -side);
        high[k] = std::min(high[k], side);
        if (low[k] > high[k]) return kNothing;
    }
    // Back to the world: the light's position plus each corner along the axes.
    std::array<Point3, 8> box = corners(low, high);
    for (Point3& p : box) {
        const Point3 l = p;
        p = g.position;
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t j = 0; j < 3; ++j) p[j] += axes[k][j] * l[k];
    }
    return screen_box(vp, box);
}

// The scissor a splash draws with: the caller's (when it set one) cut to
// the reach, in whole pixels of the viewport, one more on each side for
// the rasteriser's rounding (all of the viewport with the context's splash
// scissors off). False when nothing of the frame is reached.
struct Scissor {
    bool scissors = true;
    bool caller_on = false;
    GLint caller[4] = {0, 0, 0, 0};
    GLint viewport[4] = {0, 0, 0, 0};

    explicit Scissor(bool scissors) : scissors(scissors) {
        caller_on = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, caller);
        glGetIntegerv(GL_VIEWPORT, viewport);
    }
    bool set(const std::optional<ScreenBox>& reach) const {
        GLint box[4] = {viewport[0], viewport[1], viewport[0] + viewport[2], viewport[1] + viewport[3]};
        if (reach && scissors) {
            const auto pixel = [](float ndc, GLint from, GLint size, bool up) {
                const float at = float(from) + (std::clamp(ndc, -1.0f, 1.0f) * 0.5f + 0.5f) * float(size);
                return GLint(up ? std::ceil(at) + 1.0f : std::floor(at) - 1.0f);
            };
            box[0] = std::max(box[0], pixel((*reach)[0], viewport[0], viewport[2], false));
            box[1] = std::max(box[1], pixel((*reach)[1], viewport[1], viewport[3], false));
            box[2] = std::min(box[2], pixel((*reach)[2], viewport[0], viewport[2], true));
            box[3] = std::min(box[3], pixel((*reach)[3], viewport[1], viewport[3], true));
        }
        if (caller_on) {
            box[0] = std::max(box[0], caller[0]);
            box[1] = std::max(box[1], caller[1]);
            box[2] = std::min(box[2], caller[0] + caller[2]);
            box[3] = std::min(box[3], caller[1] + caller[3]);
        }
        if (box[2] <= box[0] || box[3] <= box[1]) return false;
        glEnable(GL_SCISSOR_TEST);
        glScissor(box[0], box[1], box[2] - box[0], box[3] - box[1]);
        return true;
    }
    void restore() const {
        if (!caller_on) {
            glDisable(GL_SCISSOR_TEST);
            return;
        }
        glScissor(caller[0], caller[1], caller[2], caller[3]);
    }
};

// The corners of what a target's draw covers in the world: a static
// target's vertices through the caller's model, the others' bounds (they
// are carried through their placement already).
std::array<Point3, 8> drawn_corners(const SplashTarget& target, const std::array<float, 16>& caller_model) {
    std::array<Point3, 8> out = corners(target.bounds_min, target.bounds_max);
    if (!target.is_static) return out;
    const auto& m = caller_model;
    for (Point3& p : out)
        p = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
             m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
    return out;
}

void draw_light(Context& cx, unsigned program, const SceneLight& light, const std::vector<SplashTarget>& targets,
                const std::array<float, 16>& caller_model, const Scissor& scissor, bool& model_moved) {
    LightTouches* touches = nullptr;
    if (light.object_handle != 0) {
        ProjectorState::Touches& all = cx.projectors.touches;
        const auto it = all.lights.find({cx.lighting.mode, light.object_handle, light.data_index});
        if (it == all.lights.end() || it->second.disabled || it->second.searches == 0) return;
        touches = &it->second;
    }
    if (!splashes(light)) return;
    const SceneLight& geometry = touches && light.kind == 1 && touches->drawn ? *touches->drawn : light;
    set_light_look(cx, light);
    set_light_geometry(cx, geometry);

    std::vector<GLint>& first = cx.projectors.run_first;
    std::vector<GLsizei>& count = cx.projectors.run_count;
    for (const SplashTarget& target : targets) {
        if (!target.target || !reaches(light, target)) continue;
        std::size_t drawn = 0;
        face_runs(faces_for(cx, light, touches, target), *target.target, first, count, drawn);
        if (first.empty()) continue;
        if (switches().debug_projectors) {
            const Point3 at = translation(target.placement);
            std::fprintf(stderr, "[projector %d] %s on %s%s: %zu faces at %.0f %.0f %.0f\n", cx.projectors.arena_draws,
                         light.name.c_str(), target.target->name.c_str(), target.is_static ? " (position-static)" : "",
                         drawn, double(at[0]), double(at[1]), double(at[2]));
        }
        if (target.is_static) {
            if (model_moved) set_model(cx, program, caller_model.data());
            model_moved = false;
        } else {
            float model[16];
            model_of(target.placement, model);
            set_model(cx, program, model);
            model_moved = true;
        }
        if (!scissor.set(splash_reach(geometry, drawn_corners(target, caller_model), cx.pass.vp))) continue;
        bind_mesh_draw(cx, program);
        tarnek_glBindVertexArray(target.target->vao);
        tarnek_glMultiDrawArrays(GL_TRIANGLES, first.data(), count.data(), GLsizei(first.size()));
        scissor.restore();
    }
}

}  // namespace

// ---- images ---------------------------------------------------------------------------

void load_projector_images(Context& cx, const qb::World& world) {
    ProjectorState::Images& images = cx.projectors.images;
    if (images.loaded && images.world_serial == world.serial()) return;
    release_projector_images(cx);
    images.loaded = true;
    images.world_serial = world.serial();
    const qb::ObjectsFile* file = world.file("COREImages");
    if (!file) return world.warn("no COREImages objects file: projectors splash without their light maps");
    for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
        const std::string& name = file->objects[i].name;
        if (name == "LightMap") images.lightmap = texture_of(cx, images.cache, {file, i});
        if (name == "ShadowAttenuation") images.shadow_atten = texture_of(cx, images.cache, {file, i});
    }
    if (images.shadow_atten != 0) {
        glBindTexture(GL_TEXTURE_2D, images.shadow_atten);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void release_projector_images(Context& cx) {
    release_textures(cx, cx.projectors.images.cache);
    cx.projectors.images = ProjectorState::Images{};
}

unsigned lightmap_texture(const Context& cx) { return cx.projectors.images.lightmap; }
unsigned shadow_attenuation_texture(const Context& cx) { return cx.projectors.images.shadow_atten; }

// ---- targets --------------------------------------------------------------------------

ProjectorTarget make_projector_target(Context& cx, const qb::Mesh& mesh, const qb::ObjectRef& mesh_object,
                                      const qb::Transform& mesh_placement, const std::array<float, 3>& scale,
                                      const std::vector<bool>& face_mask) {
    qb::Mesh scaled = mesh;
    for (auto& v : scaled.vertices)
        for (std::size_t k = 0; k < 3; ++k) v[k] *= scale[k];

    ProjectorTarget target;
    if (mesh_object) target.octree = qb::read_octree(*mesh_object.file, mesh_object.info());
    if (target.octree.nodes.empty()) target.octree = qb::build_octree(scaled, 100.0f);
    target.mesh_placement = mesh_placement;
    target.face_mask = face_mask;
    target.name = mesh_object ? mesh_object.info().name : mesh.name;
    target.face_count = scaled.faces.size();
    target.serial = ++cx.projectors.target_serials;

    std::vector<MeshBatch::Vertex> vertices(3 * scaled.faces.size(), MeshBatch::Vertex{});
    for (std::size_t f = 0; f < scaled.faces.size(); ++f) {
        for (std::size_t c = 0; c < 3; ++c) {
            MeshBatch::Vertex& v = vertices[3 * f + c];
            v.normal[1] = 1.0f;
            const std::uint16_t index = scaled.faces[f].vertex[c];
            // The reader never stores a face past the vertices; a made-up mesh leaves it at the origin.
            const Point3 p = index < scaled.vertices.size() ? place(mesh_placement, scaled.vertices[index]) : Point3{};
            for (std::size_t k = 0; k < 3; ++k) {
                v.position[k] = p[k];
                target.bounds_min[k] = std::min(target.bounds_min[k], p[k]);
                target.bounds_max[k] = std::max(target.bounds_max[k], p[k]);
            }
        }
    }

    const VertexBuffer buffer = upload_mesh_vertices(vertices, false);
    tarnek_glBindVertexArray(0);
    target.vao = buffer.vao;
    target.vbo = buffer.vbo;
    return target;
}

void release_projector_target(Context& cx, ProjectorTarget& target) {
    const GLuint vbo = target.vbo, vao = target.vao;
    if (vbo) tarnek_glDeleteBuffers(1, &vbo);
    if (vao) tarnek_glDeleteVertexArrays(1, &vao);
    target.vbo = target.vao = 0;
    const auto of_target = [serial = target.serial](const auto& entry) { return entry.first.first == serial; };
    std::erase_if(cx.projectors.touches.target_since, of_target);
    for (auto& [key, touches] : cx.projectors.touches.lights) std::erase_if(touches.found, of_target);
}

void release_targets(Context& cx, std::vector<ProjectorTarget>& targets) {
    for (ProjectorTarget& target : targets) release_projector_target(cx, target);
    targets.clear();
}

SplashTarget splash_target(const ProjectorTarget& target, const qb::Transform& placement, bool is_static,
                           const void* owner_tag) {
    SplashTarget out;
    out.target = &target;
    out.placement = placement;
    out.owner = target.owner;
    out.is_static = is_static;
    out.owner_tag = owner_tag;
    if (is_static) {
        out.bounds_min = target.bounds_min;
        out.bounds_max = target.bounds_max;
        return out;
    }
    out.bounds_min = {1e30f, 1e30f, 1e30f};
    out.bounds_max = {-1e30f, -1e30f, -1e30f};
    for (int corner = 0; corner < 8; ++corner) {
        const Point3 p{corner & 1 ? target.bounds_max[0] : target.bounds_min[0],
                       corner & 2 ? target.bounds_max[1] : target.bounds_min[1],
                       corner & 4 ? target.bounds_max[2] : target.bounds_min[2]};
        const Point3 w = place(placement, p);
        for (std::size_t k = 0; k < 3; ++k) {
            out.bounds_min[k] = std::min(out.bounds_min[k], w[k]);
            out.bounds_max[k] = std::max(out.bounds_max[k], w[k]);
        }
    }
    return out;
}

// ---- the face search ---------------------------------------------------------------------

bool cone_cell_touches(const SceneLight& light, const Point3& centre, float radius) {
    const float range = light.outer_range;
    const Point3 d = sub(centre, light.position);
    if (length(d) > radius + range) return false;
    const Point3 axis = axis_of(light.placement);
    const float along = dot(axis, d);
    if (along - radius > range || light.axial_start > radius + along) return false;
    const Point3 off{d[0] - axis[0] * along, d[1] - axis[1] * along, d[2] - axis[2] * along};
    const float e = length(off);
    // The splash draws the cone as if its angle lay within 1 to 89 degrees;
    // so does the search, or wide cones would lose faces they light.
    const float t = std::tan(std::clamp(light.outer_angle, 1.0f, 89.0f) * kDegrees);
    return along * t > e || e - (t + 1.0f) * radius - std::fabs(along * t) < 0.0f;
}

void search_faces(Context& cx, const SceneLight& light, const SplashTarget& target, std::vector<std::uint32_t>& out) {
    if (!target.target) return;
    const float r = light.outer_range;
    for (std::size_t k = 0; k < 3; ++k)
        if (light.position[k] + r < target.bounds_min[k] || light.position[k] - r > target.bounds_max[k]) return;
    ++cx.projectors.face_searches;
    const qb::Octree& octree = target.target->octree;
    if (light.kind == 0) {
        const std::optional<Point3> centre = unplace(target.placement, light.position);
        if (centre) octree.sphere_faces(*centre, r, out);
        return;
    }
    const qb::Transform& placement = target.placement;
    octree.affector_faces([&light](const Point3& c, float a) { return cone_cell_touches(light, c, a); },
                          [&placement](const Point3& p) { return place(placement, p); }, out);
}

std::size_t face_searches(const Context& cx) { return cx.projectors.face_searches; }

void forget_light_touches(Context& cx) { cx.projectors.touches = ProjectorState::Touches{}; }

// ---- the splash pass ------------------------------------------------------------------------

void set_splash_scissors(Context& cx, bool on) { cx.projectors.splash_scissors = on; }

void draw_splashes(Context& cx, unsigned program, const std::vector<SplashTarget>& targets) {
    update_light_touches(cx);
    const ProjectorState::Images& images = cx.projectors.images;
    for (const SplashTarget& target : targets)
        if (target.target)
            cx.projectors.touches.target_since.try_emplace({target.target->serial, target.owner_tag},
                                                           cx.lighting.gathering);
    if (images.lightmap == 0 || switches().no_projectors || targets.empty()) return;

    // Every sampler on its own unit: GL refuses a draw whose 2D and cube
    // samplers share one, even in a branch that never reads them.
    for (GLint unit = 0; unit < 4; ++unit) set_mesh_uniform(cx, MeshUniform(int(MeshUniform::kTex0) + unit), unit);
    set_mesh_uniform(cx, MeshUniform::kEnv, 4);
    set_mesh_uniform(cx, MeshUniform::kLightmap, 5);
    set_mesh_uniform(cx, MeshUniform::kShadowAtten, 6);
    set_mesh_uniform(cx, MeshUniform::kBumpmap, 6);
    set_mesh_uniform(cx, MeshUniform::kPosScale, std::array<float, 3>{1.0f, 1.0f, 1.0f});
    tarnek_glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, images.shadow_atten != 0 ? images.shadow_atten : images.lightmap);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    set_cull(false);

    const std::array<float, 16> caller_model = cx.pass.model;
    const Scissor scissor(cx.projectors.splash_scissors);
    bool model_moved = false;
    for (const SceneLight& light : cx.lighting.lights)
        draw_light(cx, program, light, targets, caller_model, scissor, model_moved);
    if (model_moved) set_model(cx, program, caller_model.data());

    set_mesh_uniform(cx, MeshUniform::kSplash, 0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    tarnek_glActiveTexture(GL_TEXTURE0);
}

}  // namespace render
