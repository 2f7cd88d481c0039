/*
 * Works out how dangerous a point is and answers scripts that ask about it. World::danger_at walks
 * the shaped objects, takes each source's intensity at the point from its shape, multiplies it by
 * the level on the source's danger property, and keeps both the sum and the strongest single
 * contribution. The creature and fighter natives are thin wrappers round that walk, so they agree
 * on what counts as a source. Box sources may shade their intensity with a picture, which is
 * decoded on first use and then kept in the collision state. Danger delays are separate: they live
 * as timers in the combat state and play no part in the sum.
 */
#include "game/physics/danger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "assets/image.h"
#include "data/float_int.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/world/fighter_records.h"
#include "game/world/native_call.h"
#include "game/world/references.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

using namespace geom;

// Takes the first reference of the first non-empty group in the list numbered kind; the result is
// empty when there are too few lists or all groups are empty.
qb::ObjectRef first_of_kind(const qb::World& data, const qb::ObjectRef& ref, std::size_t kind) {
    const auto lists = reference_lists(data, ref);
    if (lists.size() <= kind) return {};
    for (const auto& group : lists[kind])
        if (!group.empty()) return group.front();
    return {};
}

const DangerImageMap& image_map(World& world, const GameObject& box) {
    auto& cache = collision_state(world).danger_maps;
    const auto key = std::make_pair(box.file, box.index);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // The entry is inserted before anything is read, so a box with no map, or one that fails to
    // load, is remembered too and not tried again on later queries.
    DangerImageMap& m = cache[key];
    if (!box.file) return m;
    try {
        const qb::ObjectRef map = first_of_kind(world.data, qb::ObjectRef{box.file, box.index}, 3);
        if (!map || map.index >= map.file->objects.size() || map.info().class_path != "Value\\FLOAT\\ImageMap")
            return m;
        qb::Contents in{map.file->object_data(map.info()).contents, 0};
        const auto chunks = chunks_of(in);
        if (chunks.size() >= 3) {
            in.seek(chunks[1].first);
            m.scale = in.f32();
            in.seek(chunks[2].first);
            m.axes = in.u32();
        }
        const qb::ObjectRef picture = first_of_kind(world.data, map, 3);
        if (!picture || picture.index >= picture.file->objects.size()) return m;
        const qb::Image image = qb::read_image(*picture.file, picture.info(), 0);
        m.width = image.width;
        m.height = image.height;
        if (auto it = image.planes.find(qb::Image::kGrey); it != image.planes.end()) {
            m.grey = it->second;
            m.has_grey = true;
        }
        m.valid = image.width > 0 && image.height > 0;
    } catch (const std::exception&) {
        // A read that throws halfway may have filled some fields already; with valid false
        // box_intensity ignores them and treats the box as uniformly dangerous.
        m.valid = false;
    }
    return m;
}

float box_intensity(World& world, GameObject& box, const Vec3& point) {
    const Vec3 p = to_local(box.world(), point);
    const Vec3 lo = box_min(box), hi = box_max(box);
    Vec3 n{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Both faces count as inside. The negated test also turns away a NaN coordinate, which
        // would pass a plain "outside" comparison.
        if (!(p[i] >= lo[i] && p[i] <= hi[i])) return 0.0f;
        const float extent = hi[i] - lo[i];
        // A box with no thickness on an axis maps to 0 there instead of dividing by zero.
        n[i] = extent > 0.0f ? (p[i] - lo[i]) / extent : 0.0f;
    }
    const DangerImageMap& m = image_map(world, box);
    // No usable map means full intensity through the whole box, whereas a picture without a grey
    // plane means none at all.
    if (!m.valid) return 1.0f;
    if (!m.has_grey) return 0.0f;
    // The map lies across two box axes: 0 picks x and y, 2 picks y and z, and any other value x
    // and z.
    const float u = m.axes == 0 ? n[0] : m.axes == 2 ? n[1] : n[0];
    const float v = m.axes == 0 ? n[1] : m.axes == 2 ? n[2] : n[2];
    // A point on the far face has u = 1, one past the last column: with a width of 64 it gives 64,
    // clamped to 63.
    const std::int32_t column = std::clamp(qb::truncate_to_int32(float(m.width) * u), 0, m.width - 1);
    const std::int32_t row = std::clamp(qb::truncate_to_int32(float(m.height) * v), 0, m.height - 1);
    const std::size_t at = std::size_t(row) * std::size_t(m.width) + std::size_t(column);
    // A level shorter than the picture answers 0 beyond its end.
    if (at >= m.grey.size()) return 0.0f;
    // Grey 255 gives the full scale, so a scale of 2 with grey 51 gives 0.4, and the result may
    // exceed 1.
    return m.scale * float(m.grey[at]) / 255.0f;
}

float cone_intensity(GameObject& cone, const Vec3& point) {
    const qb::Transform T = cone.world();
    const Vec3 v = sub(point, position(T));
    const float c = dot(v, row(T, 2));
    const float len = length(v);
    if (c <= 0.0f || len < 0.0001f) return 0.0f;
    // Rounding can push c / len just above 1, where acos would give NaN, hence the min. The angle
    // is in degrees, like the umbra and penumbra it is compared with.
    const float a = std::acos(std::min(1.0f, c / len)) * 57.29578f;
    // Testing the umbra first keeps equal angles from dividing by zero. With umbra 20 and penumbra
    // 40, an angle of 25 gives 0.75.
    float factor = a <= umbra(cone) ? 1.0f : a >= penumbra(cone) ? 0.0f
                                                                   : 1.0f - (a - umbra(cone)) / (penumbra(cone) - umbra(cone));
    const float near = cone_near(cone);
    // Range is measured along the axis, not from the apex to the point. Without a far distance the
    // cone ends sharply at near; with near 100 and far 300, a depth of 150 multiplies the factor
    // by 0.75.
    const float reach = cone_far(cone) > 0.0f ? cone_far(cone) : near;
    if (c > reach) return 0.0f;
    if (c > near && reach > near) factor *= 1.0f - (c - near) / (reach - near);
    return factor;
}

bool trace_danger() {
    static const bool on = qb::switch_on(qb::Switch::kDebugDanger);
    return on;
}

// The scene time through a 32-bit float, as the delay timers keep it.
std::uint32_t danger_now(const World& world) {
    return std::uint32_t(qb::truncate_to_int64(double(float(world.scene_ms))));
}

}  // namespace

GameObject* danger_property(const GameObject& source) {
    for (GameObject* c : source.children)
        if (c->is("UniqueActorProperty\\Danger")) return c;
    return nullptr;
}

float danger_intensity(World& world, GameObject& source, const Vec3& point) {
    switch (source.shape) {
    case kSphere: {
        const float d = length(sub(point, position(source.world())));
        const float h = hotspot(source), r = falloff(source);
        // Full inside the hotspot, then linear to zero at the falloff: hotspot 10, falloff 30 and
        // distance 15 give 0.75. Equal radii never reach the division.
        return d <= h ? 1.0f : d >= r ? 0.0f : 1.0f - (d - h) / (r - h);
    }
    case kCone: return cone_intensity(source, point);
    case kBox: return box_intensity(world, source, point);
    default: return 0.0f;
    }
}

float World::danger_at(const Vec3& point, const GameObject* exclude, GameObject** greatest_out, float* level_out) {
    float total = 0.0f, greatest = 0.0f;
    GameObject* threat = nullptr;
    // The shaped objects in storage order: the store walk without the
    // objects it would skip, and numbering nothing.
    for (GameObject* source : shaped_objects()) {
        GameObject& o = *source;
        if (!(o.groups & kDangerGroup) || o.destroyed || !in_scene(&o)) continue;
        GameObject* d = danger_property(o);
        if (!d || !(d->danger > 0.0f)) continue;
        // A creature does not fear its own danger, whether the source is assigned to it or hangs
        // beneath it in the hierarchy.
        if (exclude && (o.assigned_owner == exclude || own_fighter(&o) == exclude)) continue;
        const float contribution = danger_intensity(*this, o, point) * d->danger;
        total += contribution;
        // The strict comparison leaves ties with the earlier source and never names a threat that
        // contributes nothing. The threat is the danger property, not the shape carrying it.
        if (contribution > greatest) {
            greatest = contribution;
            threat = d;
        }
    }
    if (greatest_out) *greatest_out = threat;
    if (level_out) *level_out = greatest;
    return total;
}

namespace {

void danger_set_danger_level(const NativeContext& c) {
    if (GameObject* o = c.self()) o->danger = c.arg<float>(0);
}

void danger_danger_level(const NativeContext& c) {
    GameObject* o = c.self();
    c.ret_f32(o ? o->danger : 0.0f);
}

void danger_set_danger_delay(const NativeContext& c) {
    if (GameObject* o = c.self()) combat(c.world).danger_timers[o] = {c.arg<float>(0), danger_now(c.world)};
}

void danger_danger_delay(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return c.ret_f32(0.0f);
    const auto& timers = combat(c.world).danger_timers;
    const auto it = timers.find(o);
    if (it == timers.end()) return c.ret_f32(0.0f);
    // Milliseconds left: a delay of 500 stamped at 1000 and asked at 1200 leaves 300. The unsigned
    // subtraction stays right when the clock wraps past 32 bits.
    const float left = it->second.delay - float(danger_now(c.world) - it->second.stamp);
    c.ret_f32(std::max(0.0f, left));
}

void creature_total_danger_level(const NativeContext& c) {
    c.ret_f32(c.world.danger_at(read_vec(c.mem(), c.arg<std::uint32_t>(0)), c.self()));
}

void creature_total_danger_level_here(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return c.ret_f32(0.0f);
    const float total = c.world.danger_at(focal_point(*o), o);
    if (trace_danger() && total > 0.0f)
        std::fprintf(stderr, "[danger] frame %u %s total %.2f\n", c.world.frame, o->name.c_str(), double(total));
    c.ret_f32(total);
}

void creature_greatest_threat_level(const NativeContext& c) {
    GameObject* o = c.self();
    float level = 0.0f;
    if (o) c.world.danger_at(focal_point(*o), o, nullptr, &level);
    c.ret_f32(level);
}

void creature_greatest_threat(const NativeContext& c) {
    GameObject* o = c.self();
    GameObject* threat = nullptr;
    if (o) c.world.danger_at(focal_point(*o), o, &threat);
    c.ret_u32(threat ? threat->handle : 0);
}

void fighter_is_greatest_threat_blockable(const NativeContext& c) {
    GameObject* o = c.self();
    GameObject* threat = nullptr;
    if (o) c.world.danger_at(focal_point(*o), o, &threat);
    // The search climbs from the danger property through its ancestors, so a threat tied to a
    // fighter only by assigned owner answers 0.
    GameObject* owner = threat ? own_fighter(threat) : nullptr;
    c.ret_u32(owner && owner != o ? 1 : 0);
}

constexpr NativeEntry kDangerNatives[] = {
    {"CDanger::SetDangerLevel(float)", danger_set_danger_level},
    {"CDanger::float DangerLevel()", danger_danger_level},
    {"CDanger::SetDangerDelay(float)", danger_set_danger_delay},
    {"CDanger::float DangerDelay(class CActor)", danger_danger_delay},
    {"CCreature::float TotalDangerLevel(class CVector)", creature_total_danger_level},
    {"CCreature::float TotalDangerLevel()", creature_total_danger_level_here},
    {"CCreature::float GreatestThreatLevel()", creature_greatest_threat_level},
    {"CCreature::class CDanger GreatestThreat()", creature_greatest_threat},
    {"CQRV2Fighter::bool IsGreatestThreatBlockable()", fighter_is_greatest_threat_blockable},
};

}  // namespace

std::span<const NativeEntry> danger_natives() { return kDangerNatives; }

void register_danger_natives(World& world) { insert_natives(world, kDangerNatives); }

}  // namespace game
