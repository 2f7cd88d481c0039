/*
 * Gathers the lights of a game world for one frame and works out how strongly each one reaches a
 * point. A gathering first lists the render affectors with their owners, then turns each candidate
 * light into a SceneLight and records the owners whose affectors its shape touches. The lights
 * replace the context's list, while the affectors and owners go back to the caller. Light data is
 * read once and kept in the world's tables; placement, colour and overrides are worked out anew on
 * each gathering. Vertex lighting then picks up to eight of the brightest lights for a position
 * from such a list.
 */
#include "render/scene_lights.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "assets/lighting.h"
#include "game/particles/particle_system.h"
#include "game/physics/contacts.h"
#include "game/physics/shapes.h"
#include "game/world/world.h"
#include "render/context.h"
#include "render/switches.h"
#include "render/world_tables.h"

namespace render {

namespace {

using game::GameObject;
using game::Vec3;

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }

bool is_light_shape(const GameObject& o) { return o.shape == game::kSphere || o.shape == game::kCone; }

// The nearest actor ancestor (the object itself included) that sets its
// placement mode decides; the stored setting 1 is what the data's draw items
// call position-static too.
bool is_static(const GameObject* o) {
    // The step limit ends the walk even if the parent links form a loop. An actor with value 2
    // under a parent with value 1 is not static, because the walk stops at the child.
    std::size_t n = 0;
    for (; o && n < (std::size_t(1) << 20); o = o->parent, ++n)
        if (o->is_actor && o->actor_value != 0) return o->actor_value == 1;
    return false;
}

// The render affector's extent for the touch pre-test: the radius, around
// its world position, outside which its shape cannot touch a light's shape.
struct Extent {
    Vec3 position;
    float radius;  // infinity: no bound known, always test
    bool is_static;
};

// Measured from the object's own origin, since the pre-test uses the distance between origins. An
// estimate that is too small would lose touches; one that is too large only costs an exact test.
float shape_radius(game::World& world, const GameObject& o) {
    constexpr float kUnknown = std::numeric_limits<float>::infinity();
    switch (o.shape) {
    case game::kSphere:
        return game::collision_radius(o);
    case game::kCone:
        return std::fabs(game::cone_far(o));
    case game::kBox: {
        float r = 0.0f;
        for (int corner = 0; corner < 8; ++corner) {
            // Each bit of corner picks the low or high end of one axis: corner 5 is box[3],
            // box[1], box[5]. All eight are tried because the box need not be centred on the
            // origin.
            const Vec3 p{o.box[corner & 1 ? 3 : 0], o.box[corner & 2 ? 4 : 1], o.box[corner & 4 ? 5 : 2]};
            r = std::max(r, length(p));
        }
        return r;
    }
    case game::kMesh: {
        const game::MeshShape* shape = o.mesh ? game::mesh_shape(world, o.mesh) : nullptr;
        // The bounding sphere may sit off the origin, so its offset is added: a centre 3 away with
        // radius 5 gives 8.
        return shape ? length(shape->centre) + shape->radius : kUnknown;
    }
    default:
        return kUnknown;
    }
}

// How far a light's shape reaches for a touch: a sphere its radius, a cone
// the length of its axis (cones touch spheres only).
float light_reach(const GameObject& affector) {
    return affector.shape == game::kSphere ? game::collision_radius(affector) : std::fabs(game::cone_far(affector));
}

// With radius 10 and reach 90, pairs up to about 100.011 apart go on to the exact test. An
// infinite radius gives an infinite bound, which no distance exceeds, so such shapes are tested
// too.
bool may_touch(const Extent& a, const Vec3& light_position, float reach) {
    const float d = length(sub(a.position, light_position));
    const float bound = a.radius + reach;
    // Padded: the contact code rounds its own way. NaN distances are tested.
    return !(d > bound * 1.0001f + 1e-3f);
}

// The live values of a light's colour: the nearest ancestor of the affector
// with run-time values whose child stands for the requested object.
qb::ValueResolver colour_resolver(game::World& world, GameObject* affector) {
    // The resolver holds a reference to the world and the bare affector pointer, so it must be
    // used while both are alive.
    return [&world, affector](const qb::ObjectRef& requested) -> std::optional<float> {
        std::size_t n = 0;
        for (GameObject* x = affector; x && n < (std::size_t(1) << 20); x = x->parent, ++n) {
            const auto values = world.object_values.find(x);
            if (values == world.object_values.end()) continue;
            for (const GameObject* child : x->children) {
                if (!child || child->file != requested.file || child->index != requested.index) continue;
                const auto value = values->second.find(child->name);
                // The value is stored as a raw word whose bits are the float, so it is
                // reinterpreted, not converted.
                if (value != values->second.end()) return std::bit_cast<float>(value->second.word);
                // Leaves only the loop over children: when the matching child has no value here,
                // the search goes on with the next ancestor.
                break;
            }
        }
        return std::nullopt;
    };
}

// The affector gives the light its shape and placement, data its colour, intensity and mask. For a
// light object the affector is its parent; for a property light it is the object that holds the
// property.
struct Candidate {
    GameObject* affector;
    GameObject* light;  // null for a property light
    qb::ObjectRef data;
};

bool accepted(const std::function<bool(const GameObject*)>& filter, const GameObject* o) {
    return !filter || filter(o);
}

// Two sources are listed: light objects, under their parent, and light properties of spheres and
// cones. The filter is asked about the scene object itself, so for a light object it sees the
// light and not the parent. The parent's shape is not checked here; collect_lights does that.
std::vector<Candidate> candidates(game::World& world, const std::function<bool(const GameObject*)>& filter) {
    std::vector<Candidate> out;
    for (GameObject* o : world.scene_objects()) {
        if (!accepted(filter, o)) continue;
        if (!o->file || o->destroyed || !game::in_scene(o)) continue;
        if (o->class_path == "Light") {
            if (o->parent) out.push_back({o->parent, o, {o->file, o->index}});
            continue;
        }
        if (!is_light_shape(*o)) continue;
        const bool has_child_light = std::any_of(o->children.begin(), o->children.end(),
                                                 [](const GameObject* c) { return c && c->class_path == "Light"; });
        // A child light takes the place of any light properties on the same object.
        if (has_child_light) continue;
        for (const qb::ObjectRef& property : world.properties_of(*o))
            if (property && property.info().class_path == "Light") out.push_back({o, nullptr, property});
    }
    return out;
}

std::string light_name(const Candidate& c) {
    std::string name = c.affector->name + "/" + c.data.info().name;
    if (!c.light) name += " (property)";
    name += " under ";
    name += c.affector->parent ? c.affector->parent->name : "-";
    return name;
}

// Anything but a sphere is read as a cone, so callers must have checked the shape first. A sphere
// leaves the cone fields at their defaults.
void set_shape(const GameObject& affector, SceneLight& light) {
    if (affector.shape == game::kSphere) {
        light.kind = 0;
        light.inner_range = affector.sphere[0];
        light.outer_range = affector.sphere[1];
        return;
    }
    // The object keeps the stored values 2, 3, 0, 1, 4, 5 in this order.
    light.kind = 1;
    light.inner_range = affector.cone[2];
    light.outer_range = affector.cone[3];
    light.near_distance = affector.cone[0];
    light.axial_start = affector.cone[1];
    light.inner_angle = affector.cone[4];
    light.outer_angle = affector.cone[5];
}

// Must run after the data's colour and intensity are set, since a given override replaces the
// value outright, the colour's alpha factor included. The two are independent, and a property
// light has no object to look up, so it keeps its data.
void apply_overrides(game::World& world, const GameObject* light_object, SceneLight& light) {
    if (!light_object || !world.particles) return;
    const auto it = world.particles->light_states.find(light_object);
    if (it == world.particles->light_states.end()) return;
    if (it->second.intensity_given) light.intensity = it->second.intensity;
    if (it->second.color_given) light.colour = it->second.color;
}

void trace(const Lighting& lighting, const FrameLights& frame_lights, int frame) {
    for (const auto& [affector, owner] : frame_lights.render_affectors)
        std::fprintf(stderr, "  render affector %s owned by %s\n", affector->name.c_str(), owner->name.c_str());
    std::fprintf(stderr, "[lights %d] ambient %.2f %.2f %.2f, %zu lights\n", frame, double(lighting.ambient[0]),
                 double(lighting.ambient[1]), double(lighting.ambient[2]), lighting.lights.size());
    for (const SceneLight& l : lighting.lights) {
        std::fprintf(stderr, "  %s at %.0f %.0f %.0f r %.0f..%.0f colour %.2f %.2f %.2f x %.2f mask %x%s blend %d, reaches",
                     l.kind == 0 ? "sphere" : "cone", double(l.position[0]), double(l.position[1]),
                     double(l.position[2]), double(l.inner_range), double(l.outer_range), double(l.colour[0]),
                     double(l.colour[1]), double(l.colour[2]), double(l.intensity), l.mask,
                     l.own_image ? " own image" : "", int(l.blend));
        if (l.is_static) std::fprintf(stderr, " static");
        std::fprintf(stderr, " [%s]", l.name.c_str());
        for (const GameObject* owner : l.reaches) std::fprintf(stderr, " %s", owner->name.c_str());
        std::fprintf(stderr, "\n");
    }
}

}  // namespace

// A null owner is lit only by lights that are not restricted to owners.
bool SceneLight::lights(const void* owner) const {
    if (lights_all) return true;
    return owner && std::find(reaches.begin(), reaches.end(), owner) != reaches.end();
}

float SceneLight::affector_intensity(const std::array<float, 3>& point) const {
    const Vec3 d = sub(point, position);
    // Without a soft band the light is at full strength up to the outer range, and the division by
    // the band's width is never reached.
    const bool soft = outer_range > inner_range;
    if (kind == 0) {
        const float r = length(d);
        if (r > outer_range) return 0.0f;
        if (r < inner_range || !soft) return 1.0f;
        // Falls linearly across the band: with ranges 10 and 30, a point 15 away gets 1 - 5 / 20 =
        // 0.75.
        return 1.0f - (r - inner_range) / (outer_range - inner_range);
    }
    const auto& m = placement.m;
    // Dotting the offset with the placement's rows turns it into the light's frame, which takes
    // the rows to be unit axes at right angles. The cone then points along local z.
    const Vec3 local{m[0] * d[0] + m[1] * d[1] + m[2] * d[2], m[3] * d[0] + m[4] * d[1] + m[5] * d[2],
                     m[6] * d[0] + m[7] * d[1] + m[8] * d[2]};
    const float a = local[2], r = length(local);
    if (r > outer_range || a <= 0.0f || a >= outer_range) return 0.0f;
    const float f = (r < inner_range || !soft) ? 1.0f : 1.0f - (r - inner_range) / (outer_range - inner_range);
    // The cosine of the angle off the axis; the floor on r avoids dividing by zero at the apex.
    const float c = a / std::max(r, 1e-6f);
    const float co = std::cos(outer_angle * 0.017453292f), ci = std::cos(inner_angle * 0.017453292f);
    // Cosines shrink as angles grow, so at or below co means outside the outer angle. Past both
    // tests co < c < ci holds, which keeps the last divisor positive.
    if (c <= co) return 0.0f;
    if (c >= ci) return f;
    // The edge fades linearly in the cosine, not the angle: with inner 0 and outer 60 degrees, c =
    // 0.75 gives (0.75 - 0.5) / (1 - 0.5), half of f.
    return f * (c - co) / (ci - co);
}

FrameLights collect_lights(Context& cx, game::World& world, int frame,
                           const std::function<bool(const GameObject*)>& filter, int mode, int settings_serial) {
    FrameLights out;
    // Runs parallel to out.render_affectors: both grow together, and the light loop below reads
    // them with one index.
    std::vector<Extent> extents;
    for (GameObject* a : world.affectors()) {
        if (!(a->affector_flags & 0x20) || a->destroyed || !game::in_scene(a) || !accepted(filter, a)) continue;
        GameObject* owner = world.affector_owner(a);
        if (!owner || owner == a) continue;
        out.render_affectors.emplace_back(a, owner);
        out.owners.insert(owner);
        extents.push_back({game::geom::position(*a), shape_radius(world, *a), is_static(a)});
    }

    Lighting& lighting = cx.lighting;
    lighting.lights.clear();
    // Each call gets a new number, by which later passes can tell one gathering from the next.
    lighting.gathering = ++cx.gatherings;
    lighting.mode = mode;
    lighting.settings_serial = settings_serial;
    lighting.scene = nullptr;

    WorldTables& tables = world_tables(world.data);
    for (const Candidate& c : candidates(world, filter)) {
        // Drops light objects whose parent is neither sphere nor cone; set_shape and light_reach
        // rely on this.
        if (!is_light_shape(*c.affector)) continue;
        const auto [info, first_sight] = tables.light_infos.try_emplace({c.data.file, c.data.index});
        // An empty result is kept as well, so data that yields no light is not read again on every
        // gathering.
        if (first_sight) info->second = qb::read_light(world.data, c.data);
        if (!info->second) continue;
        const qb::LightInfo& data = *info->second;

        SceneLight light;
        light.placement = c.affector->world();
        light.position = {light.placement.m[9], light.placement.m[10], light.placement.m[11]};
        light.name = light_name(c);
        light.is_static = is_static(c.affector);
        // Together with the data index this identifies the light from frame to frame: two property
        // lights on one affector share the handle and differ in the index.
        light.object_handle = c.light ? c.light->handle : c.affector->handle;
        light.data_index = c.data.index;
        // The actor's rendered byte: an unrendered light throws no splashes.
        light.projects = c.affector->rendered;
        set_shape(*c.affector, light);
        const std::array<float, 4> colour = data.colour.eval(0.0f, colour_resolver(world, c.affector));
        // The fourth component scales the other three: 1, 0.5, 0 with 0.5 becomes 0.5, 0.25, 0.
        light.colour = {colour[0] * colour[3], colour[1] * colour[3], colour[2] * colour[3]};
        light.intensity = data.intensity;
        light.mask = std::uint32_t(data.mask());
        light.lights_all = false;

        const float reach = light_reach(*c.affector);
        // The cheap rejections come first and the contact test last. An owner with several
        // affectors is listed once, at the first that touches, and a static light reaches owners
        // only through affectors that are not static.
        for (std::size_t i = 0; i < out.render_affectors.size(); ++i) {
            const auto [a, owner] = out.render_affectors[i];
            if (light.is_static && extents[i].is_static) continue;
            if (std::find(light.reaches.begin(), light.reaches.end(), owner) != light.reaches.end()) continue;
            if (!may_touch(extents[i], light.position, reach)) continue;
            if (game::touch(world, a, c.affector)) light.reaches.push_back(owner);
        }

        light.has_image = bool(data.image);
        // Only cones get a texture of their own; has_image is set for a sphere's image too.
        if (light.kind == 1 && data.image && data.image.info().class_path.starts_with("Image")) {
            light.own_image = texture_of(cx, &tables, tables.light_images, data.image);
            light.blend = std::uint32_t(qb::projector_blend(data));
        }
        apply_overrides(world, c.light, light);
        lighting.lights.push_back(std::move(light));
    }

    if (switches().debug_lights && frame % 60 == 0) trace(lighting, out, frame);
    return out;
}

// The caller lends picks as scratch space, so its storage can serve many calls. Afterwards only
// its first count entries are in order.
VertexLights select_vertex_lights(const std::vector<SceneLight>& lights, const std::array<float, 3>& position,
                                  bool skip_static, const void* owner, std::vector<VertexLightPick>& picks) {
    using Pick = VertexLightPick;
    picks.clear();
    for (std::size_t j = 0; j < lights.size(); ++j) {
        const SceneLight& l = lights[j];
        if (!(l.mask & 2)) continue;
        // skip_static concerns unrestricted lights only; a restricted light is judged by its
        // owners alone, static or not.
        if (!l.lights_all) {
            if (!l.lights(owner)) continue;
        } else if (skip_static && l.is_static) {
            continue;
        }
        const float f = l.affector_intensity(position) * l.intensity;
        // Written as a negation so that NaN is dropped along with zero and negative strengths.
        if (!(f > 0.0f)) continue;
        const std::array<float, 3> diffuse{l.colour[0] * f, l.colour[1] * f, l.colour[2] * f};
        // Negated so that ascending order puts the brightest first: 0.5, 0.25, 0.25 gives -1,
        // ahead of a dimmer light's -0.3.
        const float key = -(diffuse[0] + diffuse[1] + diffuse[2]);
        if (std::isnan(key)) continue;  // would break the order of the rest
        picks.push_back({key, j, diffuse});
    }
    // Ties go to the lower index, because partial_sort does not keep the order of equal elements
    // and the choice could otherwise vary.
    const auto before = [](const Pick& a, const Pick& b) {
        return a.key < b.key || (a.key == b.key && a.index < b.index);
    };
    const std::size_t taken = std::min<std::size_t>(picks.size(), 8);
    // Only the eight brightest need an order.
    std::partial_sort(picks.begin(), picks.begin() + std::ptrdiff_t(taken), picks.end(), before);
    VertexLights out;
    out.count = int(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        out.position[i] = lights[picks[i].index].position;
        out.diffuse[i] = picks[i].diffuse;
    }
    return out;
}

}  // namespace render
