// The combat native group: attack records and their resolution, guidance,
// and the fighter-state natives that live here.
#include <algorithm>
#include <cmath>

#include "game/ai/attacks.h"
#include "game/ai/attack_records.h"
#include "game/physics/combat_state.h"
#include "game/physics/danger.h"
#include "game/physics/natives_affector.h"
#include "game/physics/testers.h"
#include "game/ai/guidance.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "game/world/brain.h"
#include "vm/executor.h"
#include "vm/script.h"

namespace game {

namespace {

namespace af = attack_field;

// Self is the attack record's address. The flags share one byte, so it is read, combined and
// written back to keep the other bits.
template <std::uint8_t bit>
void set_flag(const NativeContext& c) {
    const std::uint32_t r = c.self_handle();
    write_field<std::uint8_t>(c.mem(), r, af::kFlags,
                              std::uint8_t(read_field<std::uint8_t>(c.mem(), r, af::kFlags) | bit));
}

// Answers 1 or 0 and not the masked bit, so scripts get a plain bool for any flag.
template <std::uint8_t bit>
void is_flag(const NativeContext& c) {
    c.ret_u32((read_field<std::uint8_t>(c.mem(), c.self_handle(), af::kFlags) & bit) ? 1u : 0u);
}

constexpr NativeEntry kFlagNatives[] = {
    {"CObject::CAttackInfo::SetNoEvade()", set_flag<kAttackNoEvade>},
    {"CObject::CAttackInfo::SetNoCounter()", set_flag<kAttackNoCounter>},
    {"CObject::CAttackInfo::bool IsNoCounter()", is_flag<kAttackNoCounter>},
    {"CObject::CAttackInfo::bool IsNoEvade()", is_flag<kAttackNoEvade>},
};

// Scales a momentum component down by e, stopping it once e reaches 1.
float damped(float v, float e) { return e >= 1.0f ? 0.0f : v * (1.0f - e); }

// The method whose state the fighter's script is in: the innermost frame
// that runs a state (functions called from it do not count), else the
// executor's own method.
const vm::ScriptMethod* state_method(const vm::Executor& ex) {
    // The innermost frame is the last one, so the search runs backwards and stops at the first
    // match.
    for (auto it = ex.frames.rbegin(); it != ex.frames.rend(); ++it)
        if (it->method && (!it->method->compiled->is_function || it->method->compiled->is_state)) return it->method;
    return ex.method;
}

void object_is_state_alterable(const NativeContext& c) {
    GameObject* self = c.self();
    // A fighter that the replay is driving must not have its state changed by scripts. A missing
    // self also answers 0.
    c.ret_u32(self && !c.world.replay->driven(self) ? 1u : 0u);
}

void actor_world_orientation(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_u32(0);
        return;
    }
    // Nine floats of four bytes, allocated once per actor and reused. A script that keeps the
    // returned address sees the values of the latest call, not those of its own.
    if (self->orientation_block == 0) self->orientation_block = c.world.memory.alloc(36, 8);
    const qb::Transform w = self->world();
    // Only the first nine values are copied, the rotation part; the position that follows them in
    // the transform is not exposed.
    for (std::uint32_t i = 0; i < 9; ++i) write_field<float>(c.mem(), self->orientation_block, 4 * i, w.m[i]);
    c.ret_u32(self->orientation_block);
}

// Records the current sequence and time as the start of a blend; AnimCaptureAsFinal records the
// end. Neither one starts the blend.
void creature_anim_capture_as_initial(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Comes before the reads below, so that a fighter's sequence and time are captured after
    // validation and not before it.
    if (self->has_fighter_stats) c.world.validate_animation(*self);
    self->blend_from_sequence = self->anim_sequence;
    // While a prelude plays, its own clock is the current time, so that one is captured.
    self->blend_from_time = self->anim_prelude ? self->anim_prelude_time : self->anim_time;
}

void creature_anim_capture_as_final(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    if (self->has_fighter_stats) c.world.validate_animation(*self);
    self->blend_to_sequence = self->anim_sequence;
    // Takes the main clock even during a prelude, unlike the initial capture.
    self->blend_to_time = self->anim_time;
}

// Restarts the animation clock with blending on and no prelude, while the sequence itself stays as
// it was. The activation count goes up even though nothing new was chosen.
void creature_anim_activate_empty(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    ++self->anim_activations;
    self->anim_blending = true;
    self->anim_prelude = false;
    self->anim_time = 0.0f;
}

void fighter_is_air_state(const NativeContext& c) {
    GameObject* self = c.self();
    const Brain* brain = self ? self->brain : nullptr;
    // A fighter without a brain or without an executor has no state, so it counts as not in the
    // air.
    const vm::ScriptMethod* m = brain && brain->executor ? state_method(*brain->executor) : nullptr;
    c.ret_u32(m && m->inherits("Air()") ? 1u : 0u);
}

void fighter_dampen_horizontal_momentum(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    Vec3& m = self->momentum;
    // The strength grows with the horizontal speed, and both components get the same factor, so
    // the heading is kept. For (3, 0, 4) the speed is 5: an argument of 0.1 gives e = 0.5 and
    // leaves (1.5, 0, 2), and 0.2 gives e = 1 and stops it.
    const float e = c.arg<float>(0) * std::sqrt(m[0] * m[0] + m[2] * m[2]);
    m[0] = damped(m[0], e);
    m[2] = damped(m[2], e);
}

void fighter_dampen_vertical_momentum(const NativeContext& c) {
    // The absolute value keeps the strength positive for either direction: -4 with an argument of
    // 0.125 gives e = 0.5 and leaves -2.
    if (GameObject* self = c.self())
        self->momentum[1] = damped(self->momentum[1], c.arg<float>(0) * std::fabs(self->momentum[1]));
}

void fighter_dampen_downward_momentum(const NativeContext& c) {
    GameObject* self = c.self();
    // The momentum is negative here, so it is negated to get a positive strength; otherwise damped
    // would speed up the fall. Rising or zero momentum is left alone.
    if (self && self->momentum[1] < 0.0f)
        self->momentum[1] = damped(self->momentum[1], -self->momentum[1] * c.arg<float>(0));
}

void fighter_dampen_upward_momentum(const NativeContext& c) {
    GameObject* self = c.self();
    if (self && self->momentum[1] > 0.0f)
        self->momentum[1] = damped(self->momentum[1], self->momentum[1] * c.arg<float>(0));
}

// Takes a fixed amount off the length, unlike the other dampers, whose loss grows with the speed.
// For (3, 0, 4) and an argument of 1 the length goes from 5 to 4, giving (2.4, 0, 3.2).
void fighter_dampen_momentum(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    Vec3& m = self->momentum;
    const float k = c.arg<float>(0);
    const float b = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    // Stops the momentum instead of letting it reverse. For arguments of zero or more this also
    // catches a zero length, which the division below could not take.
    if (k >= b) {
        m = {0.0f, 0.0f, 0.0f};
        return;
    }
    for (float& x : m) x = x * (b - k) / b;
}

void fighter_current_target(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* target = self ? c.world.current_target_of(*self) : nullptr;
    c.ret_u32(target ? target->handle : 0u);
}

void fighter_set_invulnerability_frames_remaining(const NativeContext& c) {
    // Stored as given, without the clamping that the increment applies.
    if (GameObject* self = c.self()) self->invulnerable_frames = c.arg<int>(0);
}

void fighter_increment_invulnerability_frames_remaining(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Added in 64 bits so the sum can't overflow, then held between 0 and the largest int: 5
    // frames plus -10 gives 0.
    const std::int64_t sum = std::int64_t(self->invulnerable_frames) + c.arg<int>(0);
    self->invulnerable_frames = std::int32_t(std::clamp<std::int64_t>(sum, 0, INT32_MAX));
}

void fighter_invulnerability_frames_remaining(const NativeContext& c) {
    c.ret_u32(c.self() ? std::uint32_t(c.self()->invulnerable_frames) : 0u);
}

void fighter_is_invulnerable(const NativeContext& c) {
    // Any value other than zero counts, so a negative count set by a script also makes the fighter
    // invulnerable.
    c.ret_u32(c.self() && c.self()->invulnerable_frames != 0 ? 1u : 0u);
}

void fighter_force_off_floor(const NativeContext& c) {
    // Clears only the floor flag; position and momentum stay as they are.
    if (GameObject* self = c.self()) self->on_floor = false;
}

void fighter_set_left_carryable(const NativeContext& c) {
    // A null argument is stored too, and so empties the field.
    if (GameObject* self = c.self()) self->creature_mut().left_carryable = c.arg_object(0);
}

void fighter_set_right_carryable(const NativeContext& c) {
    if (GameObject* self = c.self()) self->creature_mut().right_carryable = c.arg_object(0);
}

constexpr NativeEntry kFighterStateNatives[] = {
    {"CObject::bool IsStateAlterable()", object_is_state_alterable},
    {"CActor::class CCoordinateSystem WorldOrientation()", actor_world_orientation},
    {"CCreature::AnimCaptureAsInitial()", creature_anim_capture_as_initial},
    {"CCreature::AnimCaptureAsFinal()", creature_anim_capture_as_final},
    {"CCreature::AnimActivateEmpty()", creature_anim_activate_empty},
    {"CQRV2Fighter::bool IsAirState()", fighter_is_air_state},
    {"CQRV2Fighter::DampenHorizontalMomentum(float)", fighter_dampen_horizontal_momentum},
    {"CQRV2Fighter::DampenVerticalMomentum(float)", fighter_dampen_vertical_momentum},
    {"CQRV2Fighter::DampenDownwardMomentum(float)", fighter_dampen_downward_momentum},
    {"CQRV2Fighter::DampenUpwardMomentum(float)", fighter_dampen_upward_momentum},
    {"CQRV2Fighter::DampenMomentum(float)", fighter_dampen_momentum},
    {"CQRV2Fighter::class CActor CurrentTarget()", fighter_current_target},
    {"CQRV2Fighter::SetInvulnerabilityFramesRemaining(int)", fighter_set_invulnerability_frames_remaining},
    {"CQRV2Fighter::IncrementInvulnerabilityFramesRemaining(int)", fighter_increment_invulnerability_frames_remaining},
    {"CQRV2Fighter::int InvulnerabilityFramesRemaining()", fighter_invulnerability_frames_remaining},
    {"CQRV2Fighter::bool IsInvulnerable()", fighter_is_invulnerable},
    {"CQRV2Fighter::ForceOffFloor()", fighter_force_off_floor},
    {"CQRV2Fighter::SetLeftCarryable(class CActor)", fighter_set_left_carryable},
    {"CQRV2Fighter::SetRightCarryable(class CActor)", fighter_set_right_carryable},
};

}  // namespace

// The combat group's parts. No two of them bind the same signature, so the
// order matters only against the other groups (see register_native_groups).
void register_combat_natives(World& world) {
    register_attack_record_natives(world);
    register_attack_natives(world);
    insert_natives(world, kFlagNatives);
    register_collision_tester_natives(world);
    register_affector_natives(world);
    insert_natives(world, kFighterStateNatives);
    register_guidance_natives(world);
    register_danger_natives(world);
}

}  // namespace game
