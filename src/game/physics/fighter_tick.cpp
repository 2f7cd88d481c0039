// The fighter's own physics: one tick of motion, ground collision, pushing
// apart from other fighters, and the ground force at its contacts.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/physics/forces.h"
#include "game/physics/shapes.h"
#include "game/world/brain.h"
#include "game/world/creature_tick.h"
#include "game/world/interest_clock.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/executor.h"
#include "data/switches.h"

namespace game {

using namespace geom;

namespace {

constexpr float kGravity = 0.037f;
constexpr float kMaxSpeed = 10.0f;
constexpr float kStepDown = 2.0f;
constexpr float kPushReach = 120.0f;
constexpr std::size_t kHeightSlot = 25;
constexpr float kDegrees = 57.29578f;


bool trace_ftick() {
    static const bool on = qb::switch_on(qb::Switch::kDebugFtick);
    return on;
}
bool trace_surfaces() {
    static const bool on = qb::switch_on(qb::Switch::kDebugSurfaces);
    return on;
}
bool trace_floor() {
    static const bool on = qb::switch_on(qb::Switch::kDebugFloor);
    return on;
}
bool trace_push() {
    static const bool on = qb::switch_on(qb::Switch::kDebugPush);
    return on;
}

Vec3 position_of(const GameObject& f) { return {f.local.m[9], f.local.m[10], f.local.m[11]}; }
void set_position(GameObject& f, const Vec3& p) {
    for (std::size_t i = 0; i < 3; ++i) f.local.m[9 + i] = p[i];
}

// Four floats side by side, for the pushes' reach test: the fourth lane of
// a row read from the middle of a placement is whatever follows it and is
// never kept.
typedef float Lanes __attribute__((vector_size(16)));

Lanes lanes_at(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Where position() places an object, in lanes: the same products and sums
// in the same order, so each of the first three lanes is the float
// position() gives. A crowd asks it for every pair of fighters.
[[gnu::always_inline]] inline Lanes position_lanes(const GameObject& o) {
    const float* t = o.local.m.data();
    const GameObject* p = o.parent;
    if (p && p->is_actor && !p->parent && o.follow_position && o.follow_rotation) {
        const float* m = p->local.m.data();
        return t[9] * lanes_at(m) + t[10] * lanes_at(m + 3) + t[11] * lanes_at(m + 6) + Lanes{m[9], m[10], m[11], 0.0f};
    }
    const Vec3 w = position(o);
    return Lanes{w[0], w[1], w[2], 0.0f};
}

// The square of the distance, summed as dot() sums it.
float squared_distance(const Lanes& a, const Lanes& b) {
    const Lanes d = b - a;
    const Lanes q = d * d;
    return q[0] + q[1] + q[2];
}

bool all_zero(const Vec3& v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

bool face_contact(const Contact& c) { return dot(c.normal, c.face_normal) > 0.9999f; }

qb::FloatValue constant(float v) {
    qb::FloatValue value;
    value.constant = v;
    return value;
}

// Scripts switch the step-down on by running a state derived from
// "Ground()"; a function called from that state does not count, so the
// innermost frame of a state is the one asked.
bool runs_ground_state(World& world, GameObject& f) {
    Brain* brain = first_brain(world, &f);
    if (!brain || !brain->executor) return false;
    const vm::Executor& ex = *brain->executor;
    const vm::ScriptMethod* running = nullptr;
    for (auto it = ex.frames.rbegin(); it != ex.frames.rend(); ++it)
        if (it->method && it->method->compiled && !it->method->compiled->is_function) {
            running = it->method;
            break;
        }
    if (!running) running = ex.method;
    return running && running->compiled && running->inherits("Ground()");
}

float yaw_degrees(const qb::Transform& t) { return std::atan2(t.m[6], t.m[8]) * kDegrees; }

// One delivery per touched owner: a body made of several affectors reacts
// once to the fighter's ground force.
const GameObject* delivery_owner(const Contact& c) {
    return c.affector && c.affector->assigned_owner ? c.affector->assigned_owner : c.affector;
}

// The contacts are copied first: a delivery runs scripts, which may
// collide the fighter again (or give an affector another owner: each owner
// is taken as its contact's turn comes). A fighter touches a few affectors
// at a time, so the copy and the owners fit on the stack.
template <class Strength>
void deliver_per_owner(ForceSystem& forces, ForceSystem::FighterSurfaces& s, Strength strength_of) {
    constexpr std::size_t kOnStack = 4;
    const std::size_t n = s.contacts.size();
    std::array<Contact, kOnStack> near;
    std::array<const GameObject*, kOnStack> near_owners;
    std::vector<Contact> far;
    std::vector<const GameObject*> far_owners;
    Contact* list = near.data();
    const GameObject** owners = near_owners.data();
    if (n <= kOnStack) {
        std::copy(s.contacts.begin(), s.contacts.end(), near.begin());
    } else {
        far = s.contacts;
        far_owners.resize(n);
        list = far.data();
        owners = far_owners.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Contact& c = list[i];
        owners[i] = delivery_owner(c);
        if (std::find(owners, owners + i, owners[i]) != owners + i) continue;
        forces.force(*s.ground_force).strength = constant(strength_of(c));
        forces.deliver(*s.ground_force, c);
    }
}

}  // namespace

bool ForceSystem::collide(GameObject& f, FighterSurfaces& s, bool probe, bool settled) {
    s.contacts.clear();
    touches(world_, s.sphere, s.groups, true, false, s.contacts);
    std::erase_if(s.contacts, [&](const Contact& c) { return world_.affector_owner(c.affector) == &f; });
    if (s.contacts.empty()) {
        s.traction = 1.0f;
        s.floor = nullptr;
        return false;
    }

    const Contact* floor = nullptr;
    for (const Contact& c : s.contacts)
        if (c.normal[1] > 0.0f && (!floor || c.normal[1] > floor->normal[1])) floor = &c;
    s.floor = floor ? floor->affector : nullptr;
    s.traction = 1.0f;
    if (floor)
        if (GameObject* m = material_of(*floor)) s.traction = material(*m).traction;

    const float t = s.traction;
    const Vec3 m = f.momentum;
    const float speed2 = dot(m, m);
    std::vector<const Contact*> walls;
    for (const Contact& c : s.contacts) {
        if (t * c.normal[1] <= 0.75f) {
            if (!probe) walls.push_back(&c);
            continue;
        }
        if (!face_contact(c)) continue;
        if (probe) {
            if (c.face_normal[1] > 0.0f) f.on_floor = true;
        } else if (settled || speed2 <= 0.05f) {
            f.on_floor = true;
        } else if (dot(c.face_normal, m) / std::sqrt(speed2) < 0.0f) {
            f.on_floor = true;
        }
    }

    if (!walls.empty()) {
        Vec3 n{};
        for (const Contact* c : walls) n = add(n, c->normal);
        if (walls.size() >= 2) n = scale(n, 1.0f / std::max(length(n), 1e-6f));
        const float d = dot(n, m);
        if (d < -0.1f) {
            std::vector<unsigned char> argument(4);
            const float into = -d;
            std::memcpy(argument.data(), &into, 4);
            call_hooks(world_, s.wall_hooks, argument);
        }
    }

    Vec3 push{};
    float deepest = 0.0f;
    for (const Contact& c : s.contacts) {
        if (f.on_floor && c.normal[1] > 0.75f && face_contact(c))
            push[1] += c.normal[1] * c.depth;
        else
            push = add(push, scale(c.normal, c.depth));
        deepest = std::max(deepest, c.depth);
    }
    const float size = length(push);
    if (size > 1e-6f) set_position(f, add(position_of(f), scale(push, deepest / size)));
    return true;
}

bool ForceSystem::fighter_tick(GameObject& f) {
    FighterSurfaces& s = surfaces(f);
    if (!s.sphere || s.groups == 0) {
        if (trace_ftick())
            std::fprintf(stderr, "[ftick %u] %s: sphere %p groups %x\n", world_.frame, f.name.c_str(),
                         static_cast<void*>(s.sphere), s.groups);
        return false;
    }
    // The frame's list, held while walked (nothing here runs scripts).
    const std::shared_ptr<const std::vector<GameObject*>> held = world_.affector_list();
    const std::vector<GameObject*>& listed = *held;
    bool any = false;
    for (GameObject* a : listed)
        if (!a->destroyed && (a->groups & s.groups) && in_scene(a) && own_fighter(a) != &f) {
            any = true;
            break;
        }
    if (!any) {
        if (trace_ftick() && world_.frame % 200 == 0) {
            std::fprintf(stderr, "[ftick %u] %s: no surfaces in groups %x\n", world_.frame, f.name.c_str(), s.groups);
            for (GameObject* a : listed) {
                if (!(a->groups & s.groups)) continue;
                const GameObject* owner = own_fighter(a);
                std::fprintf(stderr, "  %s active %d owner %s\n", a->name.c_str(), a->inactive ? 0 : 1,
                             owner ? owner->name.c_str() : "-");
            }
        }
        return false;
    }

    const float speed = length(f.momentum);
    if (speed > kMaxSpeed) f.momentum = scale(f.momentum, kMaxSpeed / speed);
    const bool was_resting = f.on_floor;
    f.on_floor = false;

    const Vec3 moved_to = add(position_of(f), f.momentum);
    set_position(f, moved_to);
    f.momentum = add(f.momentum, s.acceleration);
    const Vec3 velocity = f.momentum;
    collide(f, s, false, was_resting);

    // Sliding into a surface loses a tenth of the speed along its normal.
    for (const Contact& c : s.contacts) {
        const float m = length(f.momentum);
        if (m < 1e-6f) break;
        const Vec3 u = scale(f.momentum, 1.0f / m);
        const float along = dot(c.normal, u);
        if (along < 0.0f && dot(c.face_normal, u) < 0.0f)
            f.momentum = add(f.momentum, scale(c.normal, dot(c.normal, f.momentum) * 0.1f * along));
    }

    push_against_fighters(f);

    if (was_resting && !f.on_floor && runs_ground_state(world_, f)) {
        const Vec3 kept = position_of(f);
        set_position(f, {moved_to[0], moved_to[1] - kStepDown, moved_to[2]});
        if (!collide(f, s, true, true) || !f.on_floor) {
            f.on_floor = false;
            set_position(f, kept);
            collide(f, s, false, true);
        }
    }

    if (trace_surfaces()) {
        const Vec3 p = position_of(f);
        std::fprintf(stderr, "[surfaces %u] %s at %.1f %.1f %.1f m %.2f %.2f %.2f%s:", world_.frame, f.name.c_str(),
                     double(p[0]), double(p[1]), double(p[2]), double(f.momentum[0]), double(f.momentum[1]),
                     double(f.momentum[2]), f.on_floor ? " floor" : "");
        for (const Contact& c : s.contacts) {
            std::fprintf(stderr, " %s n(%.2f %.2f %.2f) face %d (%.2f %.2f %.2f) depth %.2f",
                         c.affector ? c.affector->name.c_str() : "-", double(c.normal[0]), double(c.normal[1]),
                         double(c.normal[2]), c.face, double(c.face_normal[0]), double(c.face_normal[1]),
                         double(c.face_normal[2]), double(c.depth));
            if (!c.affector || c.affector->shape != kMesh) continue;
            if (const MeshShape* shape = mesh_shape(world_, c.affector->mesh))
                for (const auto& [name, bytes] : shape->channels)
                    if (c.face >= 0 && std::size_t(c.face) < bytes.size() && bytes[std::size_t(c.face)] != 0)
                        std::fprintf(stderr, " [%s]", name.c_str());
        }
        std::fprintf(stderr, "\n");
    }

    if (f.on_floor != was_resting)
        call_hooks(world_, f.on_floor ? s.touch_floor_hooks : s.leave_floor_hooks, std::vector<unsigned char>(4, 0));

    if (!f.on_floor) {
        s.acceleration = {0.0f, -kGravity * f.gravity_multiplier, 0.0f};
    } else {
        Vec3 carry{}, turn{};
        GameObject* owner = s.floor ? world_.affector_owner(s.floor) : nullptr;
        if (owner) {
            carry = world_.simple_physics->momentum_at(owner, position(f));
            turn = world_.simple_physics->rotational_momentum(owner);
            // Scaled by the fighter's ticks; zeros stay as they are (signs
            // too), so a floor that stands still needs no rate.
            if (!all_zero(carry) || !all_zero(turn)) {
                const std::uint32_t rate = world_.creature_rate(&f);
                const float per_tick = rate == 0 ? 1.0f : float(rate);
                carry = scale(carry, per_tick);
                turn = scale(turn, per_tick);
            }
        }
        if (trace_floor() && s.floor) {
            const qb::Transform there = owner ? owner->world() : qb::Transform{};
            const Vec3 p = position_of(f);
            const Vec3 local = to_local(there, position(f));
            std::fprintf(stderr,
                         "[floor %u] %s on %s yaw %.3f: at %.1f %.1f %.1f (there %.1f %.1f %.1f) facing %.3f "
                         "surface %.3f %.3f %.3f turn %.5f\n",
                         world_.frame, f.name.c_str(), s.floor->name.c_str(), double(yaw_degrees(there)),
                         double(p[0]), double(p[1]), double(p[2]), double(local[0]), double(local[1]),
                         double(local[2]), double(yaw_degrees(f.local)), double(carry[0]), double(carry[1]),
                         double(carry[2]), double(turn[1]));
        }
        const bool gripped = s.traction * f.traction != 0.0f;
        if (s.floor) {
            surface_friction(f, s.traction, carry);
            if (gripped && length(turn) > 0.0f) {
                const Vec3 p = position_of(f);
                f.local = rotation_of(turn).then(f.local);
                set_position(f, p);
            }
        } else if (gripped) {
            f.last_surface_velocity = {0.0f, 0.0f, 0.0f};
        }
        f.jump_flag = false;
        s.acceleration = {0.0f, 0.0f, 0.0f};
    }

    if (f.gravity_multiplier < 1.0f)
        f.gravity_multiplier = std::min(f.gravity_multiplier + f.gravity_recover, 1.0f);
    else if (f.gravity_multiplier > 1.0f)
        f.gravity_multiplier = std::max(f.gravity_multiplier - f.gravity_recover, 1.0f);

    if (s.ground_force && !s.contacts.empty()) {
        const float v = length(velocity);
        deliver_per_owner(*this, s, [&](const Contact& c) {
            return v == 0.0f ? 0.0f : 10.0f * std::fabs(dot(scale(velocity, 1.0f / v), c.normal)) * v;
        });
    }

    s.last_position = position_of(f);
    return true;
}

void ForceSystem::push_against_fighters(GameObject& f) {
    FighterSurfaces& s = surfaces(f);
    if (!s.skip_fighter_collision && s.push_sphere) {
        const float moved = length(sub(position_of(f), s.last_position)) + 0.1f;
        // The pushing sphere's place changes only when a push below moves
        // the fighter: it is worked out again then, not for every other
        // fighter (a 64-robot match has 63 of them).
        Vec3 a = position(*s.push_sphere);
        Lanes a_lanes = position_lanes(*s.push_sphere);
        const float r1 = falloff(*s.push_sphere);
        // The linked fighters, walked from the last without a list of their
        // own: nothing below changes who they are.
        const std::vector<std::uint32_t>& opponents = world_.opponents(f);
        const std::uint32_t clock = interest_clock(world_.scene_ms);
        if (s.peers.size() > opponents.size()) s.peers.clear();
        s.peers.resize(opponents.size());
        for (std::size_t i = opponents.size(); i-- > 0;) {
            FighterSurfaces::Peer& peer = s.peers[i];
            // A live object is the one its handle names (handles are not
            // shared); one destroyed since, or a handle that changed hands,
            // is asked again.
            if (!peer.object || peer.object->destroyed || peer.object->handle != opponents[i])
                peer = {world_.object(opponents[i]), nullptr};
            GameObject* linked = peer.object;
            if (!linked || linked == &f) continue;
            GameObject& o = *linked;
            // A fighter out of reach is passed at once when the questions
            // below would do nothing for it on the way: its record is built,
            // and its interest holds (an interest worked out afresh reads
            // where everyone stands now). Most fighters of a crowd are.
            if (!peer.surfaces) peer.surfaces = built_surfaces_.find(&o);
            const FighterSurfaces* built = peer.surfaces;
            if (built && built->push_sphere &&
                !(o.has_fighter_stats && interest_stale(clock, o.creature().interest_time))) {
                if (squared_distance(a_lanes, position_lanes(*built->push_sphere)) >= kPushReach * kPushReach)
                    continue;
            }
            if (!in_scene(&o)) continue;
            if (!o.creature_registered || world_.global_interest_of(&o) == 0.0f) continue;
            const FighterSurfaces& other = built ? *built : surfaces(o);
            if (other.skip_fighter_collision || !other.push_sphere) continue;
            const Vec3 b = position(*other.push_sphere);
            const float r2 = falloff(*other.push_sphere);
            // The square against the square: a correctly rounded root
            // reaches the reach exactly when the square does.
            const Vec3 apart = sub(b, a);
            if (dot(apart, apart) >= kPushReach * kPushReach) continue;
            // Fighters push as upright columns: the nearest height of the
            // other's column stands in for its centre. The pushing fighter's
            // own radius bounds the column at both ends.
            const float y = a[1] < b[1]
                                ? std::min(b[1], a[1] + (f.creature().fighter_stats.f(kHeightSlot) - 2.0f * r1))
                                : std::max(b[1], a[1] - (o.creature().fighter_stats.f(kHeightSlot) - 2.0f * r1));
            const Vec3 delta{b[0] - a[0], b[1] - y, b[2] - a[2]};
            const float e = length(delta);
            const float depth = r1 + r2 - e;
            if (trace_push())
                std::fprintf(stderr,
                             "[push %u] %s sphere %.1f %.1f %.1f r %.1f vs %s %.1f %.1f %.1f r %.1f: depth %.2f "
                             "moved %.2f\n",
                             world_.frame, f.name.c_str(), double(a[0]), double(y), double(a[2]), double(r1),
                             o.name.c_str(), double(b[0]), double(b[1]), double(b[2]), double(r2), double(depth),
                             double(moved));
            if (depth > 0.0f && e >= 1e-5f) {
                const Vec3 n = scale(delta, 1.0f / e);
                set_position(f, sub(position_of(f), scale(n, std::min(depth, moved))));
                a = position(*s.push_sphere);
                a_lanes = position_lanes(*s.push_sphere);
                const float closing = dot(n, f.momentum);
                if (closing > 0.0f) f.momentum = sub(f.momentum, scale(n, 0.05f * closing));
            }
        }
    }
    s.skip_fighter_collision = false;
}

void ForceSystem::apply_surface_collision_force(GameObject& f, float k) {
    FighterSurfaces& s = surfaces(f);
    if (!s.ground_force || s.contacts.empty()) return;
    const Vec3 m = f.momentum;
    const bool still = length(m) == 0.0f;
    deliver_per_owner(*this, s, [&](const Contact& c) { return still ? 3.0f : dot(m, c.normal) * k * 100.0f + 3.0f; });
}

}  // namespace game
