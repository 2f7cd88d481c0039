// The attack record: its defaults, its preparation and the natives that
// fill it. Every record access goes through script memory's bounds test, one
// field at a time, so an error names the first bad field.
#include "game/ai/attack_records.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/combat_state.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/executor.h"
#include "vm/memory.h"
#include "vm/script.h"
#include "data/switches.h"

namespace game {

namespace {

namespace af = attack_field;

template <class T>
T get(World& world, std::uint32_t record, std::uint32_t offset) {
    return read_field<T>(world.memory, record, offset);
}

template <class T>
void put(World& world, std::uint32_t record, std::uint32_t offset, T v) {
    write_field<T>(world.memory, record, offset, v);
}

std::uint32_t field(std::uint32_t record, std::uint32_t offset) { return field_address(record, offset); }

using Rows = std::array<Vec3, 3>;

// The first nine floats of a transform are the object's own axes in world space, one per row. Row
// 1 serves as up and row 2 as forward.
Rows rows_of(const qb::Transform& t) {
    return {{{t.m[0], t.m[1], t.m[2]}, {t.m[3], t.m[4], t.m[5]}, {t.m[6], t.m[7], t.m[8]}}};
}

// Turns a local vector into world axes: x, y and z weigh rows 0, 1 and 2. When row 2 is (1, 0, 0),
// a local (0, 0, 5) becomes (5, 0, 0). Dotting a world vector with each row goes the other way, as
// the vacuum setup does.
Vec3 combine(const Rows& r, float x, float y, float z) {
    Vec3 v;
    for (int i = 0; i < 3; ++i) v[i] = x * r[0][i] + y * r[1][i] + z * r[2][i];
    return v;
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool hits_traced() { return qb::switch_on(qb::Switch::kDebugHits); }

AttackState* state_of(World& world, std::uint32_t record) { return attack_state(world, record); }

// New connections go in at the front of the list, so the first match is the latest hit of the
// current attack. Prepare changes the serial and so hides earlier hits. The pointer leads into the
// list itself and is good only until the list changes.
const AttackConnection* current_connection(World& world, const AttackState& state) {
    for (const AttackConnection& c : combat(world).connections)
        if (c.serial == state.serial && c.owner == state.owner) return &c;
    return nullptr;
}

// The direction setups: a local vector turned by the frame object's rows.
void setup_direction(const NativeContext& c, int kind, std::uint32_t offset) {
    const std::uint32_t record = c.self_handle();
    const float x = c.arg<float>(1), y = c.arg<float>(2), z = c.arg<float>(3);
    GameObject* frame = c.arg_object(0);
    // Without a frame object the arguments are taken as world axes already.
    Vec3 v = frame ? combine(rows_of(frame->world()), x, y, z) : Vec3{x, y, z};
    // A momentum asked for with no height stays level even when the frame is tilted: a pitched
    // frame would turn (0, 0, 10) partly upwards, and that part is dropped.
    if (kind == 1 && y == 0.0f) v[1] = 0.0f;
    if (offset == af::kTransferedMomentum && hits_traced())
        std::fprintf(stderr, "[momentum-setup] transfered (%.2f %.2f %.2f) in %s\n", double(x), double(y), double(z),
                     frame ? frame->name.c_str() : "-");
    write_vec(c.mem(), field(record, offset), v);
}

}  // namespace

// Puts the record's fields back to their defaults. The attack state kept beside the record, with
// its owner, serial and key, is left alone, so a reset by itself does not allow a second hit.
void World::reset_attack_info(std::uint32_t record) {
    for (std::uint32_t b = 192; b < 196; ++b) put<std::uint8_t>(*this, record, b, 0);
    for (std::uint32_t f : {af::kPower, af::kCleared88, af::kStartPower, af::kEnergyChange, af::kSecondArgument,
                            af::kCleared112})
        put<std::uint32_t>(*this, record, f, 0);
    // The bound is inclusive, so the last word cleared covers bytes 180 to 183.
    for (std::uint32_t f = af::kEffectDirection; f <= 180; f += 4) put<std::uint32_t>(*this, record, f, 0);
    put<std::uint32_t>(*this, record, af::kReaction, 2);
    put<std::uint32_t>(*this, record, af::kEffectType, 1);
    // 2 is the Standard bit of kTypeBits; a script that wants no type has to call ClearAttackType
    // after the reset.
    put<std::uint32_t>(*this, record, af::kAttackTypes, 2);
    put<float>(*this, record, af::kDefault116, -99999.0f);
    put<float>(*this, record, af::kDefault120, 1.0f);
    put<float>(*this, record, af::kDefault108, 0.2f);
    put<std::uint8_t>(*this, record, af::kFlags, 0);
}

// Power, reaction and directions set earlier stay as they are. The owner stays too, and has to be
// set before this call, since its handle becomes part of the key.
void prepare_attack(World& world, std::uint32_t record, std::uint32_t method, std::uint32_t argument) {
    AttackState& state = combat(world).attacks[record];
    put<float>(world, record, af::kDefault116, -99999.0f);
    put<float>(world, record, af::kDefault120, 1.0f);
    put<std::uint8_t>(world, record, af::kFlags, 0);
    put<std::uint32_t>(world, record, af::kHitStreamCount, 0);
    CombatState& s = combat(world);
    state.serial = s.next_serial++;
    // The key holds the method, owner and argument, not the serial: two prepares with the same
    // three give equal keys, and a fighter whose hit list still holds that key is refused. Slot -1
    // stands for the whole attack; hit streams replace it with 0, 1, 2 and so on.
    state.key = {method, state.owner ? state.owner->handle : 0u, argument, -1};
    state.prepared = true;
    // CloseHitStream fills slots for these victims under the current key, so those of the former
    // attack must go.
    state.stream_victims.clear();
}

namespace {

// Connections are matched by owner as well as serial, so changing the owner after a hit hides that
// hit. The key keeps the handle taken at the last Prepare.
void attack_info_set_owner(const NativeContext& c) { combat(c.world).attacks[c.self_handle()].owner = c.arg_object(0); }

void attack_info_owner(const NativeContext& c) {
    const AttackState* s = state_of(c.world, c.self_handle());
    c.ret_u32(s && s->owner ? s->owner->handle : 0u);
}

void attack_info_start_simple_attack(const NativeContext& c) {
    const std::uint32_t r = c.self_handle();
    // The reset comes first, or it would wipe the power and put the attack types back to 2.
    c.world.reset_attack_info(r);
    const float power = c.arg<float>(0);
    put<float>(c.world, r, af::kPower, power);
    put<float>(c.world, r, af::kStartPower, power);
    put<float>(c.world, r, af::kSecondArgument, c.arg<float>(1));
    // Weak attacks gain the Light bit: power 10 makes the types 2 | 4 = 6, while exactly 15 leaves
    // them at 2.
    if (power < 15.0f)
        put<std::uint32_t>(c.world, r, af::kAttackTypes, get<std::uint32_t>(c.world, r, af::kAttackTypes) | 4u);
}

void attack_info_set_reaction(const NativeContext& c) {
    put<std::uint32_t>(c.world, c.self_handle(), af::kReaction, c.arg<std::uint32_t>(0));
}

void attack_info_set_effect_type(const NativeContext& c) {
    put<std::uint32_t>(c.world, c.self_handle(), af::kEffectType, c.arg<std::uint32_t>(0));
}

// A gain is stored as a negative change: GainEnergy(10) writes -10.
void attack_info_gain_energy(const NativeContext& c) {
    put<float>(c.world, c.self_handle(), af::kEnergyChange, -c.arg<float>(0));
}

// Two reactions count as a popup, and so does a reel direction whose height, its second float, is
// above 0.04, whatever the reaction.
void attack_info_is_popup(const NativeContext& c) {
    const std::uint32_t reaction = get<std::uint32_t>(c.world, c.self_handle(), af::kReaction);
    const bool popup =
        reaction == 100 || reaction == 101 || get<float>(c.world, c.self_handle(), af::kReelDirection + 4) > 0.04f;
    c.ret_u32(popup ? 1u : 0u);
}

void attack_info_clear_attack_type(const NativeContext& c) {
    put<std::uint32_t>(c.world, c.self_handle(), af::kAttackTypes, 0);
}

// With no net role the answer is false even when the NoReplicate bit is set.
void attack_info_is_no_replicate(const NativeContext& c) {
    const bool bit = (get<std::uint32_t>(c.world, c.self_handle(), af::kAttackTypes) & 0x80000000u) != 0;
    c.ret_u32(c.world.replay->net_role() != NetRole::kNone && bit ? 1u : 0u);
}

// Pulls the victim of the current hit towards the centre object. The attack must have connected
// already; without a hit, a victim or a centre the stored momentum stays as it was.
void attack_info_setup_transfered_momentum_for_vacuum(const NativeContext& c) {
    const AttackState* state = state_of(c.world, c.self_handle());
    if (!state) return;
    const AttackConnection* hit = current_connection(c.world, *state);
    GameObject* centre = c.arg_object(0);
    if (!hit || !hit->victim || !centre) return;
    const qb::Transform ct = centre->world();
    const Rows r = rows_of(ct);
    const Vec3 tc = geom::position(ct), tv = geom::position(hit->victim->world());
    const Vec3 d{tv[0] - tc[0], tv[1] - tc[1], tv[2] - tc[2]};
    Vec3 l{dot(r[0], d), dot(r[1], d), dot(r[2], d)};
    const float len = std::sqrt(dot(l, l));
    if (len > 0.0f)
        for (float& x : l) x /= len;
    const float a1 = c.arg<float>(1), a2 = c.arg<float>(2), a3 = c.arg<float>(3);
    // The minus signs turn the outward direction inwards: a victim straight ahead of the centre
    // gives l = (0, 0, 1), and arguments (4, 0, 6) then give a momentum of 6 against the centre's
    // forward axis. A victim right on the centre gets none.
    Vec3 w = combine(r, -l[0] * a1, -l[1] * a2, -l[2] * a3);
    if (a2 == 0.0f) w[1] = 0.0f;
    write_vec(c.mem(), field(c.self_handle(), af::kTransferedMomentum), w);
}

// Finds the momentum that brings the victim, in the given time, to a point given in the owner's
// axes from the owner's position. A zero time would divide by zero, so it leaves the momentum
// unchanged.
void attack_info_setup_knock_to_destination(const NativeContext& c) {
    const AttackState* state = state_of(c.world, c.self_handle());
    GameObject* victim = c.arg_object(0);
    const float t = c.arg<float>(2);
    if (!state || !state->owner || !victim || t == 0.0f) return;
    const Vec3 local = read_vec(c.mem(), c.arg<std::uint32_t>(1));
    const qb::Transform ot = state->owner->world();
    const Vec3 turned = combine(rows_of(ot), local[0], local[1], local[2]);
    const Vec3 to = geom::position(ot);
    const Vec3 dest{turned[0] + to[0], turned[1] + to[1], turned[2] + to[2]};
    const Vec3 p = geom::position(victim->world());
    // Distance over milliseconds, times 16, is the travel per 16 ms: 320 units in 160 ms become
    // 32. The height gets an extra term that grows with the time, here 0.0625 * 160 * 0.037 =
    // 0.37.
    const Vec3 w{(dest[0] - p[0]) / t * 16.0f, (dest[1] - p[1]) / t * 16.0f + 0.0625f * t * 0.037f,
                 (dest[2] - p[2]) / t * 16.0f};
    if (hits_traced())
        std::fprintf(stderr, "[momentum-setup] knock-to (%.2f %.2f %.2f) over %.1f ms\n", double(w[0]), double(w[1]),
                     double(w[2]), double(t));
    write_vec(c.mem(), field(c.self_handle(), af::kTransferedMomentum), w);
}

// Gives the reel direction on the ground plane as a fraction of a turn: +X gives 0.5, +Z 0.75 and
// -Z 0.25. Its height is ignored.
void attack_info_attack_orientation(const NativeContext& c) {
    const float x = get<float>(c.world, c.self_handle(), af::kReelDirection);
    const float z = get<float>(c.world, c.self_handle(), af::kReelDirection + 8);
    float o = (std::atan2(z, x) - 1.5707964f) / 6.2831855f + 0.75f;
    if (o > 1.0f)
        o -= 1.0f;
    else if (o < 0.0f)
        o += 1.0f;
    c.ret_f32(o);
}

// Measures the hit point from the actor's origin along its own up axis, so a leaning actor is
// judged in its own pose. For an upright actor at height 0, a hit at 30 is high and one at 23 is
// not.
void attack_info_is_high_hit(const NativeContext& c) {
    GameObject* actor = c.arg_object(0);
    if (!actor) {
        c.ret_u32(0);
        return;
    }
    const qb::Transform t = actor->world();
    const Vec3 hit = read_vec(c.mem(), field(c.self_handle(), af::kHitPoint));
    const Vec3 o = geom::position(t);
    const Vec3 d{hit[0] - o[0], hit[1] - o[1], hit[2] - o[2]};
    c.ret_u32(dot(d, rows_of(t)[1]) > 23.0f ? 1u : 0u);
}

// Prepare with the calling method's index, so that the hits of one attack
// know each other.
void prepare(const NativeContext& c, std::uint32_t argument) {
    // With no current method the index is 0, so such attacks are told apart only by owner and
    // argument.
    const vm::ScriptMethod* m = c.executor.method;
    prepare_attack(c.world, c.self_handle(), m ? m->index : 0u, argument);
}

void attack_info_prepare(const NativeContext& c) { prepare(c, 0); }

void attack_info_prepare_with(const NativeContext& c) { prepare(c, c.arg<std::uint32_t>(0)); }

// Families: the flag bits and the attack-type bits, each by its bit.
struct Bit {
    const char* name;
    std::uint32_t value;
};

// The flags field is one byte, so each value has to fit in 8 bits. The blocked bit shares this
// byte.
constexpr Bit kFlagBits[] = {{"Melee", kAttackMelee}, {"Super", kAttackSuper}, {"ForceComboHit", kAttackForceComboHit}};

constexpr Bit kTypeBits[] = {{"Standard", 2},        {"Light", 4},      {"Projectile", 8},
                             {"Cold", 16},           {"Heat", 32},      {"Electrical", 64},
                             {"Gravitational", 128}, {"TimeStop", 256}, {"NoReplicate", 0x80000000u}};

// Adds the bit to those already there. The next reset or Prepare clears the whole byte.
void attack_info_set_flag(const NativeContext& c) {
    const std::uint32_t r = c.self_handle();
    const std::uint8_t v = std::uint8_t(c.row<Bit>().value);
    put<std::uint8_t>(c.world, r, af::kFlags, std::uint8_t(get<std::uint8_t>(c.world, r, af::kFlags) | v));
}

void attack_info_is_flag(const NativeContext& c) {
    const std::uint8_t v = std::uint8_t(c.row<Bit>().value);
    c.ret_u32((get<std::uint8_t>(c.world, c.self_handle(), af::kFlags) & v) ? 1u : 0u);
}

// The masked value becomes 1 or 0, since NoReplicate would otherwise reach the script as
// 0x80000000.
void attack_info_is_attack_type(const NativeContext& c) {
    c.ret_u32((get<std::uint32_t>(c.world, c.self_handle(), af::kAttackTypes) & c.row<Bit>().value) ? 1u : 0u);
}

void attack_info_add_attack_type(const NativeContext& c) {
    const std::uint32_t r = c.self_handle();
    put<std::uint32_t>(c.world, r, af::kAttackTypes,
                       get<std::uint32_t>(c.world, r, af::kAttackTypes) | c.row<Bit>().value);
}

template <int kind, std::uint32_t offset>
void attack_info_setup(const NativeContext& c) {
    setup_direction(c, kind, offset);
}

constexpr NativeEntry kAttackRecordNatives[] = {
    {"CObject::CAttackInfo::Prepare()", attack_info_prepare},
    {"CObject::CAttackInfo::Prepare(dword)", attack_info_prepare_with},
    {"CObject::CAttackInfo::SetOwner(class CActor)", attack_info_set_owner},
    {"CObject::CAttackInfo::class CActor Owner()", attack_info_owner},
    {"CObject::CAttackInfo::StartSimpleAttack(float,float)", attack_info_start_simple_attack},
    {"CObject::CAttackInfo::SetReaction(dword)", attack_info_set_reaction},
    {"CObject::CAttackInfo::SetEffectType(dword)", attack_info_set_effect_type},
    {"CObject::CAttackInfo::GainEnergy(float)", attack_info_gain_energy},
    {"CObject::CAttackInfo::bool IsPopup()", attack_info_is_popup},
    {"CObject::CAttackInfo::ClearAttackType()", attack_info_clear_attack_type},
    {"CObject::CAttackInfo::bool IsNoReplicate()", attack_info_is_no_replicate},
    {"CObject::CAttackInfo::SetupReelDirection(class CActor,float,float,float)",
     attack_info_setup<0, af::kReelDirection>},
    {"CObject::CAttackInfo::SetupEffectDirection(class CActor,float,float,float)",
     attack_info_setup<0, af::kEffectDirection>},
    {"CObject::CAttackInfo::SetupEffectDirection2(class CActor,float,float,float)",
     attack_info_setup<0, af::kEffectDirection2>},
    {"CObject::CAttackInfo::SetupTransferedMomentum(class CActor,float,float,float)",
     attack_info_setup<1, af::kTransferedMomentum>},
    {"CObject::CAttackInfo::SetupTransferedMomentumForVacuum(class CActor,float,float,float)",
     attack_info_setup_transfered_momentum_for_vacuum},
    {"CObject::CAttackInfo::SetupKnockToDestination(class CActor,class CVector,float,float)",
     attack_info_setup_knock_to_destination},
    {"CObject::CAttackInfo::float AttackOrientation()", attack_info_attack_orientation},
    {"CObject::CAttackInfo::bool IsHighHit(class CActor)", attack_info_is_high_hit},
};

}  // namespace

void register_attack_record_natives(World& world) {
    insert_natives(world, kAttackRecordNatives);
    const std::string rec = "CObject::CAttackInfo::";
    // Each row yields two natives: Melee gives SetMelee() and bool IsMelee(). The loop binds b by
    // reference, because the address of a loop copy would not outlive the pass.
    for (const Bit& b : kFlagBits) {
        insert_native(world, rec + "Set" + b.name + "()", attack_info_set_flag, &b);
        insert_native(world, rec + "bool Is" + b.name + "()", attack_info_is_flag, &b);
    }
    for (const Bit& b : kTypeBits) {
        insert_native(world, rec + "bool IsAttackType" + b.name + "()", attack_info_is_attack_type, &b);
        insert_native(world, rec + "AddAttackType" + b.name + "()", attack_info_add_attack_type, &b);
    }
}

}  // namespace game
