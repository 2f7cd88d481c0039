// Attack resolution: one attack hits one victim once, or a counted number
// of times through its hit stream; recorded hits answer the scripts'
// questions; the block test compares the attack's sectors with the
// defender's guard; hit effects travel packed in script data buffers.
#include "game/ai/attacks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/particles.h"
#include "data/float_int.h"
#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/particles/particle_system.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

namespace af = attack_field;

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool contains(const std::vector<AttackKey>& list, const AttackKey& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// Slots 0 and up stand for the single hits of a stream, beside the whole-attack key with slot -1
// that prepare_attack makes.
AttackKey stream_key(const AttackKey& key, std::int64_t slot) {
    AttackKey k = key;
    k.slot = slot;
    return k;
}

const AttackConnection* current_connection(World& world, const AttackState* state) {
    if (!state) return nullptr;
    for (const AttackConnection& c : combat(world).connections)
        if (c.serial == state->serial && c.owner == state->owner) return &c;
    return nullptr;
}

// Changes only the blocked bit, since the same byte carries the melee, super and combo flags.
void set_blocked(World& world, std::uint32_t record, bool blocked) {
    std::uint8_t flags = read_field<std::uint8_t>(world.memory, record, af::kFlags);
    flags = std::uint8_t(blocked ? (flags | kAttackBlocked) : (flags & ~kAttackBlocked));
    write_field<std::uint8_t>(world.memory, record, af::kFlags, flags);
}

// Writes small numbers in one byte. 254 and 255 are markers for a two-byte or four-byte number
// that follows, so 200 takes one byte, 254 and 300 take three and 70000 takes five.
// BufferReader::squeezed reads the same form back.
void squeeze(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const auto bytes = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    if (v < 254) {
        out.push_back(std::uint8_t(v));
    } else if (v <= 65534) {
        out.push_back(254);
        const std::uint16_t s = std::uint16_t(v);
        bytes(&s, 2);
    } else {
        out.push_back(255);
        bytes(&v, 4);
    }
}

// A reader that answers zeros past the end and then stays at the end.
struct BufferReader {
    const std::vector<std::uint8_t>& in;
    std::size_t pos = 0;

    std::uint32_t fixed(std::size_t n) {
        // pos never passes the size, so this subtraction cannot wrap. Callers ask for at most 4
        // bytes, the size of v.
        if (in.size() - pos < n) {
            pos = in.size();
            return 0;
        }
        std::uint32_t v = 0;
        std::memcpy(&v, in.data() + pos, n);
        pos += n;
        return v;
    }
    std::uint32_t squeezed() {
        const std::uint32_t first = fixed(1);
        if (first == 254) return fixed(2);
        if (first == 255) return fixed(4);
        return first;
    }
};

using Rows = std::array<Vec3, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Normalises in place when the length is above 0; answers the length.
float normalise(Vec3& v) {
    const float l = std::sqrt(dot(v, v));
    if (l > 0.0f)
        for (float& x : v) x /= l;
    return l;
}

// The spark's rows when it points along the unit direction d, up kept up.
Rows along(const Vec3& d) {
    // Up minus its part along d, which leaves an up vector square to d. For d = (0, 0, 1) this is
    // (0, 1, 0), and the three rows come out as the identity.
    Vec3 u{-d[0] * d[1], 1.0f - d[1] * d[1], -d[2] * d[1]};
    normalise(u);
    // When d points straight up or down nothing is left of up, so the Z axis, signed by d, takes
    // its place.
    if (std::fabs(d[1]) >= 1.0f) u = {0.0f, 0.0f, d[1]};
    return {cross(u, d), u, d};
}

}  // namespace

// Uses the fighter's own SparkEffect child as a template: a copy goes to the point, and an emitter
// for it goes to the particle system. The strength sets the brightness, the count and whether the
// light stays. Answers null, with nothing spawned, when there is no such child with a shape or the
// copy fails.
GameObject* spawn_hit_spark(World& world, GameObject& fighter, const Vec3& point, const Rows* rows, int kind,
                            float strength) {
    GameObject* effect = nullptr;
    // The loop runs to the end, so the last fitting child wins.
    for (GameObject* c : fighter.children)
        if ((c->class_path == "SparkEffect" || c->name == "SparkEffect") && c->shape != 0) effect = c;
    if (!effect) return nullptr;
    GameObject* copy = world.copy_tree(*effect, false);
    if (!copy) return nullptr;
    // An unturned copy with the point in the last three floats; rows, when given, then replace the
    // first nine.
    copy->local.m = {1, 0, 0, 0, 1, 0, 0, 0, 1, point[0], point[1], point[2]};
    if (rows)
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 3; ++i) copy->local.m[std::size_t(3 * r + i)] = (*rows)[std::size_t(r)][std::size_t(i)];

    SparkEmitter spark;
    spark.object = copy;
    spark.kind = kind;
    // Full brightness comes at a strength of two thirds; 0.5 gives 0.75.
    spark.intensity = std::min(1.0f, 1.5f * strength);
    // Up to a strength of 1 the count is 0; at 2 it is 11 + 8 = 19.
    spark.count = strength > 1.0f ? 11 + qb::truncate_to_int32(4.0f * strength) : 0;
    bool imaged = false;
    // Direct children are searched before the model objects, and the first fitting picture and the
    // first light are kept.
    for (const std::vector<GameObject*>* list : {&copy->children, &copy->model_objects}) {
        for (GameObject* c : *list) {
            if (!imaged && c->class_path == "Mesh\\Sparks" && c->file) {
                spark.image = qb::read_mesh_image(world.data, {c->file, c->index});
                imaged = true;
            }
            if (!spark.light && c->class_path == "Light") spark.light = c;
        }
    }
    if (spark.light) {
        // Hits below 3 lose their light. The pointer is cleared as well, because the emitter
        // stored below would otherwise keep a destroyed object.
        if (strength < 3.0f) {
            world.destroy(spark.light);
            spark.light = nullptr;
        } else {
            ParticleSystem::LightState& light = world.particles->light_states[spark.light];
            light.intensity = spark.intensity;
            light.intensity_given = 1;
            light.color = {1.0f, 0.7f, 0.3f};
            light.color_given = 1;
        }
    }
    if (GameObject* session = world.scene_session_of(&fighter)) world.scene_sessions[copy] = session;
    world.enter_scene(copy);
    world.particles->sparks.push_back(std::move(spark));
    return copy;
}

namespace {

// The fighter's hit list; the lists of destroyed fighters go when a new
// fighter gets one, so a run of matches keeps none of its dead robots.
std::vector<AttackKey>& hit_list(CombatState& s, const GameObject* fighter) {
    const auto it = s.hit_lists.find(fighter);
    if (it != s.hit_lists.end()) return it->second;
    // The sweep reads the destroyed mark through the map's keys, so a destroyed fighter's memory
    // must still be readable here.
    std::erase_if(s.hit_lists, [](const auto& e) { return e.first->destroyed != 0; });
    return s.hit_lists[fighter];
}

}  // namespace

// Decides whether the attack may hit this victim and, if so, records the hit. A listed connection
// stops the same serial from hitting the victim twice. Fighters also keep a hit list that outlasts
// the serial, so an attack prepared again with the same key can still be refused; other objects
// can be hit again after a new Prepare.
bool add_potential_victim(World& world, std::uint32_t record, AttackState& state, GameObject* victim) {
    CombatState& s = combat(world);
    for (const AttackConnection& c : s.connections)
        if (c.serial == state.serial && c.owner == state.owner && c.victim == victim) return false;
    if (victim->has_fighter_stats) {
        std::vector<AttackKey>& list = hit_list(s, victim);
        // The count is read as signed: 0 means one hit per key, above 0 a stream with that many
        // slots, and below 0 refuses the fighter.
        const std::int32_t n = std::int32_t(read_field<std::uint32_t>(world.memory, record, af::kHitStreamCount));
        if (n == 0) {
            if (contains(list, state.key)) return false;
            list.push_back(state.key);
        } else if (n < 0) {
            return false;
        } else {
            bool taken = false;
            // Takes the lowest free slot. With n = 3, three attacks prepared with the same key
            // take slots 0, 1 and 2, and a fourth is refused until the fighter's list is cleared.
            for (std::int32_t slot = 0; slot < n && !taken; ++slot) {
                const AttackKey k = stream_key(state.key, slot);
                if (contains(list, k)) continue;
                list.push_back(k);
                state.stream_victims.push_back(victim);
                taken = true;
            }
            if (!taken) return false;
            // The whole-attack key goes in too, so a later test of the same key without a stream
            // is refused.
            if (!contains(list, state.key)) list.push_back(state.key);
        }
    }
    // The newest goes first, as current_connection takes the first match; beyond the limit the
    // oldest drops off the end.
    s.connections.insert(s.connections.begin(), AttackConnection{state.serial, state.owner, victim});
    if (s.connections.size() > CombatState::kMaxConnections) s.connections.pop_back();
    return true;
}

// Takes the contacts in order and stops at the first one accepted, so a call yields at most one
// victim. A refused contact does not end the search, since a later one may touch somebody else.
GameObject* connect_contacts(World& world, std::uint32_t record, AttackState& state,
                             const std::vector<Collision>& contacts) {
    for (const Collision& c : contacts) {
        GameObject* touched = c.owner;
        if (!touched || touched == state.owner) continue;
        if (!add_potential_victim(world, record, state, touched)) continue;
        // Written only once the victim is accepted, so refused contacts leave the former hit point
        // in place.
        for (std::uint32_t k = 0; k < 3; ++k)
            write_field<float>(world.memory, record, af::kHitPoint + 4 * k, c.point[k]);
        if (qb::switch_value(qb::Switch::kDebugHits))
            std::fprintf(stderr, "hit frame %u: %s -> %s (%s touched %s)\n", world.frame,
                         state.owner ? state.owner->name.c_str() : "?", touched->name.c_str(),
                         c.shape ? c.shape->name.c_str() : "?", c.affector ? c.affector->name.c_str() : "?");
        return touched;
    }
    return nullptr;
}

// Stores the result in the record's blocked flag and returns it too. Without an owner, or when the
// defender is not a fighter, the attack counts as blocked. v points the way the attack travels;
// its length does not matter, and its part along the defender's up axis is ignored.
bool test_block(World& world, std::uint32_t record, GameObject* defender, const Vec3& v, std::uint16_t mask) {
    const AttackState* state = attack_state(world, record);
    bool blocked = true;
    if (state && state->owner && defender && defender->has_fighter_stats) {
        // The owner's value as scripts see it: the run-time one, else the
        // one stored in the data beneath the owner.
        const World::ObjectValue* unblockable = world.object_value(state->owner, "UnblockableAttacks");
        // This comes before the sector test, so an owner with a nonzero value gets through even a
        // full guard.
        if (unblockable && unblockable->word != 0) {
            blocked = false;
        } else {
            const qb::Transform t = defender->world();
            const Vec3 r0{t.m[0], t.m[1], t.m[2]}, r2{t.m[6], t.m[7], t.m[8]};
            // The angle of v in the defender's ground axes: 0 when the attack travels the way the
            // defender faces, so from behind, and pi when it comes head-on.
            const float a = std::atan2(dot(r0, v), dot(r2, v));
            // Half a turn is 8 sectors, and 0.19634938, half a sector, centres each on its
            // direction. Head-on gives 0.5, cut to sector 0; from behind gives 8.5, cut to 8. An
            // angle near -pi reaches 16, which the remainder below brings back to 0.
            const std::int32_t sector = qb::truncate_to_int32((3.14159f - a + 0.19634938f) / 3.14159f * 8.0f);
            const unsigned s = unsigned(sector) % 16u;
            // Rotates the 16-bit mask right by s, so that it lines up with the defender's guard:
            // bit 0 with s = 8 lands on bit 8. The final AND drops what the left shift pushes past
            // 16 bits.
            const std::uint16_t m = std::uint16_t(((unsigned(mask) >> s) | (unsigned(mask) << (16u - s))) & 0xFFFFu);
            // The guard has to cover every bit of the attack: 0x0101 against a guard of 0x0001 is
            // not blocked, while an empty mask is.
            blocked = (m & defender->creature().guard_mask) == m;
        }
    }
    set_blocked(world, record, blocked);
    return blocked;
}

// The order is a leading 1, the power in one byte, three squeezed numbers, three raw vectors and
// the flags. unpack_hit_effect reads the same order, so the two have to change together.
void pack_hit_effect(World& world, std::uint32_t record, std::vector<std::uint8_t>& out) {
    vm::Memory& m = world.memory;
    out.clear();
    squeeze(out, 1);
    // The clamp keeps the scaled power within one byte. Some precision goes: 25 is stored as 127
    // and comes back as about 24.9, and a power above 50 comes back as 50.
    const float power = std::clamp(read_field<float>(m, record, af::kPower), 0.0f, 50.0f);
    out.push_back(std::uint8_t(qb::truncate_to_int32(power / 50.0f * 255.0f)));
    squeeze(out, read_field<std::uint32_t>(m, record, af::kEffectType));
    squeeze(out, read_field<std::uint32_t>(m, record, af::kReaction));
    squeeze(out, read_field<std::uint32_t>(m, record, af::kAttackTypes));
    for (std::uint32_t f : {af::kHitPoint, af::kEffectDirection, af::kEffectDirection2}) {
        const std::uint8_t* p = m.read(field_address(record, f), 12);
        out.insert(out.end(), p, p + 12);
    }
    out.push_back(read_field<std::uint8_t>(m, record, af::kFlags));
}

// Overwrites the packed fields of the record and leaves the others, such as the momentum, alone. A
// buffer that does not start with 1, an empty one included, changes nothing.
void unpack_hit_effect(World& world, std::uint32_t record, const std::vector<std::uint8_t>& in) {
    vm::Memory& m = world.memory;
    BufferReader r{in};
    if (r.squeezed() != 1) return;
    write_field<float>(m, record, af::kPower, float(r.fixed(1)) / 255.0f * 50.0f);
    write_field<std::uint32_t>(m, record, af::kEffectType, r.squeezed());
    write_field<std::uint32_t>(m, record, af::kReaction, r.squeezed());
    write_field<std::uint32_t>(m, record, af::kAttackTypes, r.squeezed());
    for (std::uint32_t f : {af::kHitPoint, af::kEffectDirection, af::kEffectDirection2}) {
        std::uint8_t* p = m.ptr(field_address(record, f), 12);
        // Cleared first, so that a vector the buffer does not hold in full becomes zero.
        std::memset(p, 0, 12);
        if (in.size() - r.pos >= 12) {
            std::memcpy(p, in.data() + r.pos, 12);
            r.pos += 12;
        }
    }
    // Replaces the whole byte, so the blocked bit also comes from the buffer.
    write_field<std::uint8_t>(m, record, af::kFlags, std::uint8_t(r.fixed(1)));
}

namespace {

// Forgets the attacks this fighter has taken, stream slots included, so equal keys can hit it
// again. The connections stay, so an attack that has already hit needs a new Prepare first.
void fighter_reset_current_hit_list(const NativeContext& c) {
    if (GameObject* self = c.self()) hit_list(combat(c.world), self).clear();
}

void fighter_new_get_hit_effect(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t r = c.arg<std::uint32_t>(0);
    if (!self || r == 0) return;
    const std::uint32_t t = read_field<std::uint32_t>(c.mem(), r, af::kEffectType);
    // Types 0 and 4 show no effect: with bit 4 masked out, both leave zero.
    if ((t & ~4u) == 0) return;
    Vec3 d = read_vec(c.mem(), field_address(r, af::kEffectDirection));
    // The length of the direction is the strength, so (0, 0, 2) gives the unit direction (0, 0, 1)
    // and a strength of 2.
    const float s = normalise(d);
    Rows rows;
    const Rows* oriented = nullptr;
    int kind = 0;
    // Type 1 builds its rows from the direction alone. Type 3 also uses the second direction,
    // which lets the script set the roll about the first. Other types keep the spark unturned.
    if (t == 1) {
        rows = along(d);
        oriented = &rows;
    } else if (t == 3) {
        Vec3 side = read_vec(c.mem(), field_address(r, af::kEffectDirection2));
        normalise(side);
        rows = {side, cross(side, d), d};
        oriented = &rows;
        kind = 1;
    }
    spawn_hit_spark(c.world, *self, read_vec(c.mem(), field_address(r, af::kHitPoint)), oriented, kind, s);
}

// Makes the spark of effect type 1 from two vector addresses instead of a record: the point, then
// the direction whose length is the strength. Answers the spark's handle, or 0 when an address is
// 0 or no spark was made.
void fighter_new_get_hit_spark(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t at = c.arg<std::uint32_t>(0), towards = c.arg<std::uint32_t>(1);
    GameObject* spark = nullptr;
    if (self && at != 0 && towards != 0) {
        Vec3 d = read_vec(c.mem(), towards);
        const float s = normalise(d);
        const Rows rows = along(d);
        spark = spawn_hit_spark(c.world, *self, read_vec(c.mem(), at), &rows, 0, s);
    }
    c.ret_u32(spark ? spark->handle : 0u);
}

constexpr NativeEntry kFighterHitNatives[] = {
    {"CQRV2Fighter::ResetCurrentHitList()", fighter_reset_current_hit_list},
    {"CQRV2Fighter::NewGetHitEffect(class CAttackInfo)", fighter_new_get_hit_effect},
    {"CQRV2Fighter::NewGetHitSpark(class CVector,class CVector)", fighter_new_get_hit_spark},
};

// One pass of the tester now; its collisions go through connect_contacts.
void attack_info_test_for_connected_attack(const NativeContext& c) {
    AttackState& state = combat(c.world).attacks[c.self_handle()];
    Tester* tester = find_tester(c.world, c.arg<std::uint32_t>(0));
    // An unknown tester answers no victim and leaves the hit point and the connections as they
    // are.
    if (!tester) {
        c.ret_u32(0);
        return;
    }
    run_tester(c.world, *tester);
    // Deciding a victim runs no script, so the list holds while walked.
    GameObject* victim = connect_contacts(c.world, c.self_handle(), state, tester->collisions);
    c.ret_u32(victim ? victim->handle : 0u);
}

// A hit keeps answering true on later calls, until Prepare changes the serial, the owner changes
// or the hit drops off the connection list.
void attack_info_attack_connected(const NativeContext& c) {
    c.ret_u32(current_connection(c.world, attack_state(c.world, c.self_handle())) ? 1u : 0u);
}

void attack_info_attack_connected_victim(const NativeContext& c) {
    const AttackConnection* hit = current_connection(c.world, attack_state(c.world, c.self_handle()));
    c.ret_u32(hit && hit->victim ? hit->victim->handle : 0u);
}

void attack_info_attack_connected_with_enemy(const NativeContext& c) {
    const AttackState* state = attack_state(c.world, c.self_handle());
    const AttackConnection* hit = current_connection(c.world, state);
    // A null state also gives a null hit, so the test stops before the owner is read.
    c.ret_u32(hit && hit->victim && hit->victim != state->owner && hit->victim->has_fighter_stats ? 1u : 0u);
}

// Removes the whole-attack key only. Slots taken by a hit stream stay taken, and the listed
// connection still keeps the current serial from hitting this victim again.
void attack_info_clear_hit(const NativeContext& c) {
    const AttackState* state = attack_state(c.world, c.self_handle());
    GameObject* victim = c.arg_object(0);
    if (!state || !victim) return;
    std::erase(hit_list(combat(c.world), victim), state->key);
}

// Uses up the slots a stream has left: if two of five hits landed, CloseHitStream(5) fills slots
// 2, 3 and 4, so a later attack with the same key and count finds none free. It has to run before
// the next Prepare, which empties the victim list.
void attack_info_close_hit_stream(const NativeContext& c) {
    const AttackState* state = attack_state(c.world, c.self_handle());
    if (!state) return;
    const std::uint32_t n = c.arg<std::uint32_t>(0);
    for (GameObject* victim : state->stream_victims) {
        if (!victim || !victim->has_fighter_stats) continue;
        std::vector<AttackKey>& list = hit_list(combat(c.world), victim);
        for (std::uint32_t slot = 0; slot < n; ++slot) {
            const AttackKey k = stream_key(state->key, slot);
            if (!contains(list, k)) list.push_back(k);
        }
    }
}

void attack_info_set_blocked(const NativeContext& c) {
    set_blocked(c.world, c.self_handle(), c.arg<std::uint32_t>(0) != 0);
}

void attack_info_is_blocked(const NativeContext& c) {
    c.ret_u32(read_field<std::uint8_t>(c.mem(), c.self_handle(), af::kFlags) & kAttackBlocked);
}

// Scripts rely on this test always blocking.
void attack_info_test_for_block(const NativeContext& c) {
    // The flag is set along with the answer, so a later IsBlocked agrees with it.
    set_blocked(c.world, c.self_handle(), true);
    c.ret_u32(1);
}

// Takes the owner's forward axis as the direction of the attack, wherever the defender stands.
void attack_info_test_for_fighter_block(const NativeContext& c) {
    const AttackState* state = attack_state(c.world, c.self_handle());
    Vec3 v{0, 0, 1};
    if (state && state->owner) {
        const qb::Transform t = state->owner->world();
        v = {t.m[6], t.m[7], t.m[8]};
    }
    // The mask is read as a signed short and cast back, which keeps its top bit: 0x8000 arrives as
    // a negative number and becomes 0x8000 again.
    c.ret_u32(test_block(c.world, c.self_handle(), c.arg_object(0), v, std::uint16_t(c.arg<short>(1))) ? 1u : 0u);
}

// Takes the line from the owner to the defender, so their positions and the defender's facing
// decide, not where the owner looks.
void attack_info_test_for_fighter_block_radiate(const NativeContext& c) {
    const AttackState* state = attack_state(c.world, c.self_handle());
    GameObject* defender = c.arg_object(0);
    Vec3 v{0, 0, 1};
    if (state && state->owner && defender) {
        const Vec3 from = geom::position(state->owner->world()), to = geom::position(defender->world());
        v = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    }
    c.ret_u32(test_block(c.world, c.self_handle(), defender, v, std::uint16_t(c.arg<short>(1))) ? 1u : 0u);
}

// The script gives the direction itself, as a vector address in argument 1, which moves the mask
// to argument 2.
void attack_info_test_for_fighter_block_along(const NativeContext& c) {
    const Vec3 v = read_vec(c.mem(), c.arg<std::uint32_t>(1));
    c.ret_u32(test_block(c.world, c.self_handle(), c.arg_object(0), v, std::uint16_t(c.arg<short>(2))) ? 1u : 0u);
}

// The direction is the momentum already stored in the record, so its setup has to run before this
// test.
void attack_info_test_for_fighter_block_by_transfered_momentum(const NativeContext& c) {
    const Vec3 v = read_vec(c.mem(), field_address(c.self_handle(), af::kTransferedMomentum));
    c.ret_u32(test_block(c.world, c.self_handle(), c.arg_object(0), v, std::uint16_t(c.arg<short>(1))) ? 1u : 0u);
}

void attack_info_pack_for_get_hit_effect(const NativeContext& c) {
    const std::uint32_t id = c.arg<std::uint32_t>(0);
    if (c.self_handle() == 0 || id == 0) return;
    pack_hit_effect(c.world, c.self_handle(), cdata_bytes(c.world, id));
}

void attack_info_unpack_for_get_hit_effect(const NativeContext& c) {
    const std::uint32_t id = c.arg<std::uint32_t>(0);
    CombatState& s = combat(c.world);
    // Only looks the buffer up; an unknown id leaves the record unchanged.
    const auto it = s.data_buffers.find(id);
    if (c.self_handle() == 0 || it == s.data_buffers.end()) return;
    // BufferReader holds a reference to its bytes, and this copy keeps them apart from the buffer
    // map while the record is written.
    const std::vector<std::uint8_t> bytes = it->second;
    unpack_hit_effect(c.world, c.self_handle(), bytes);
}

// The victim is the first argument; no object adds none.
void attack_info_add_potential_victim(const NativeContext& c) {
    GameObject* victim = c.arg_object(0);
    if (!victim) {
        c.ret_u32(0);
        return;
    }
    AttackState& state = combat(c.world).attacks[c.self_handle()];
    c.ret_u32(add_potential_victim(c.world, c.self_handle(), state, victim) ? 1u : 0u);
}

void attack_info_add_potential_victim_from_hit_stream(const NativeContext& c) {
    // The count has to be in the record before the shared test reads it. It stays there until it
    // is set again or Prepare clears it, so a plain AddPotentialVictim made in between also counts
    // as a stream hit.
    if (c.self_handle() != 0)
        write_field<std::uint32_t>(c.mem(), c.self_handle(), af::kHitStreamCount, c.arg<std::uint32_t>(1));
    attack_info_add_potential_victim(c);
}

// Parameter types are part of each name, which is how the two TestForFighterBlock overloads reach
// different functions.
constexpr NativeEntry kAttackInfoNatives[] = {
    {"CObject::CAttackInfo::bool AddPotentialVictim(class CActor)", attack_info_add_potential_victim},
    {"CObject::CAttackInfo::bool AddPotentialVictimFromHitStream(class CActor,int)",
     attack_info_add_potential_victim_from_hit_stream},
    {"CObject::CAttackInfo::class CActor TestForConnectedAttack(class CCollisionTester)",
     attack_info_test_for_connected_attack},
    {"CObject::CAttackInfo::bool AttackConnected()", attack_info_attack_connected},
    {"CObject::CAttackInfo::class CActor AttackConnectedVictim()", attack_info_attack_connected_victim},
    {"CObject::CAttackInfo::bool AttackConnectedWithEnemy()", attack_info_attack_connected_with_enemy},
    {"CObject::CAttackInfo::ClearHit(class CActor)", attack_info_clear_hit},
    {"CObject::CAttackInfo::CloseHitStream(dword)", attack_info_close_hit_stream},
    {"CObject::CAttackInfo::SetBlocked(bool)", attack_info_set_blocked},
    {"CObject::CAttackInfo::bool IsBlocked()", attack_info_is_blocked},
    {"CObject::CAttackInfo::bool TestForBlock(class CObject)", attack_info_test_for_block},
    {"CObject::CAttackInfo::bool TestForFighterBlock(class CObject,word)", attack_info_test_for_fighter_block},
    {"CObject::CAttackInfo::bool TestForFighterBlockRadiate(class CObject,word)",
     attack_info_test_for_fighter_block_radiate},
    {"CObject::CAttackInfo::bool TestForFighterBlock(class CObject,class CVector,word)",
     attack_info_test_for_fighter_block_along},
    {"CObject::CAttackInfo::bool TestForFighterBlockByTransferedMomentum(class CObject,word)",
     attack_info_test_for_fighter_block_by_transfered_momentum},
    {"CObject::CAttackInfo::PackForGetHitEffect(class CData)", attack_info_pack_for_get_hit_effect},
    {"CObject::CAttackInfo::UnpackForGetHitEffect(class CData)", attack_info_unpack_for_get_hit_effect},
};

}  // namespace

// The second table's natives are called on the fighter that is hit, the first table's on the
// attack record.
void register_attack_natives(World& world) {
    insert_natives(world, kAttackInfoNatives);
    insert_natives(world, kFighterHitNatives);
}

}  // namespace game
