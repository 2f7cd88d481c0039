// The fighters' standard moves: turning at a rate that accelerates towards
// a target and pushing the momentum towards a target speed, tuned by the
// fighter's stats; then the joystick, buttons and state registration the
// fighter scripts read and call.
#include "game/natives/natives_fighter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "data/float_int.h"
#include "game/natives/natives_transform.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"
#include "data/switches.h"

namespace game {

namespace {

constexpr float kDegToRad = 0.017453292f;  // pi / 180 as a float
// Downward speed taken off in each in_air_step, before the fighter's own kAirGravity stat scales
// it.
constexpr float kGravity = 0.037f;

// The stats slots the moves read.
enum Slot : std::size_t {
    // The values are positions in the fighter's stats, so the order here is a data layout.
    // Inserting or removing a name shifts the ones after it onto other stats.
    kRunSpeed = 0,
    kRunTurnSpeed,
    kRunTurnRate,
    kRunTurnAccel,
    kSpinRate,
    kSpinAccel,
    kWalkSpeed,
    kWalkTurnSpeed,
    kWalkTurnRate,
    kWalkTurnAccel,
    kBackSpeed,
    kBackTurnSpeed,
    kBackTurnRate,
    kBackTurnAccel,
    kJumpTurnRate,
    kJumpTurnAccel,
    kAirForwardPush,
    kAirBackwardPush,
    kJumpForwardSpeed,
    kJumpBackwardSpeed,
    kJumpUpSpeed,
    kSuperForwardSpeed,
    kSuperBackwardSpeed,
    kSuperUpSpeed,
    kAirGravity,
    // Numbered by hand because kAirGravity is slot 24 and slot 25 is not read here.
    kWalkAnimTurn = 26,
    kRunAnimTurn = 27,
    kAnimTurnStep = 28,
};

float stat(const GameObject& f, Slot s) { return f.creature().fighter_stats.f(s); }

// Moves value towards target by at most step and stops on the target. From 5 towards 6 with step 4
// gives 6, and from 5 towards -2 gives 1. The step must not be negative, and step 0 leaves the
// value alone unless it is already there.
float approach(float value, float target, float step) {
    return target > value ? std::min(value + step, target) : std::max(value - step, target);
}

float dot(const float* row, const Vec3& v) { return row[0] * v[0] + row[1] * v[1] + row[2] * v[2]; }

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The rows of the matrix are the fighter's axes in world space, so one dot product per row gives
// the local parts. Index 0 is sideways, 1 is up and 2 is forward, as propel and the jumps use
// them.
Vec3 to_local(const GameObject& f, const Vec3& v) {
    const auto& m = f.local.m;
    return {dot(&m[0], v), dot(&m[3], v), dot(&m[6], v)};
}

// Multiplies by the transposed matrix, which undoes to_local as long as the rows are unit length
// and at right angles. With scaled rows, a round trip would change the momentum.
Vec3 to_world(const GameObject& f, const Vec3& l) {
    const auto& m = f.local.m;
    Vec3 out;
    for (int j = 0; j < 3; ++j) out[j] = l[0] * m[j] + l[1] * m[3 + j] + l[2] * m[6 + j];
    return out;
}

// The velocity v projected on the floor-like surfaces the fighter touches,
// keeping the unprojected horizontal direction and the projected speed.
Vec3 onto_surfaces(World& world, GameObject& f, const Vec3& u) {
    const Vec3 v = onto_fighter_surfaces(world, f, u);
    // Takes x and z from the input and y from the projection, then scales the result to the
    // projected length. If (3, 0, 4) is projected to a vector of length 4 with y = 0, the result
    // is (2.4, 0, 3.2): slower, but still heading the same way.
    const Vec3 q{u[0], v[1], u[2]};
    const float lq = length(q);
    // With no length there is no direction to scale, and the division would fail, so the zero
    // vector is returned as it is.
    if (lq > 0.0f) {
        const float scale = length(v) / lq;
        return {q[0] * scale, q[1] * scale, q[2] * scale};
    }
    return q;
}

// The turning targets shared by the jump and fall moves.
void air_turn(GameObject& f, std::uint8_t action) {
    // Positive rates turn left and negative ones right. A turn the other way is cut to 0 before
    // the step: from -3 towards 5 with step 2 gives 2, not -1. Any other action stops the turn at
    // once.
    if (action == maJumpingTurningLeft)
        f.turn_rate = approach(std::max(0.0f, f.turn_rate), stat(f, kJumpTurnRate), stat(f, kJumpTurnAccel));
    else if (action == maJumpingTurningRight)
        f.turn_rate = approach(std::min(0.0f, f.turn_rate), -stat(f, kJumpTurnRate), stat(f, kJumpTurnAccel));
    else
        f.turn_rate = 0.0f;
}

}  // namespace

// Together with set_momentum_local this forms a read, change and write back pair. Both use the
// fighter's current orientation, so turning the fighter between them would swing the momentum
// along with it.
Vec3 momentum_local(const GameObject& f) { return to_local(f, f.momentum); }

void set_momentum_local(GameObject& f, const Vec3& local) { f.momentum = to_world(f, local); }

void turn_fighter(GameObject& f, float rate) { turn_by_radians(f, rate * f.turn_speed_multiplier * kDegToRad); }

// Pushes the momentum towards a target velocity given in the fighter's own frame. The steps are
// worked out from the target and the traction, applied to the local momentum, and the result is
// turned back to world space and fitted to the surfaces touched. The momentum changes by limited
// steps, so reaching the target usually takes several calls.
void propel(World& world, GameObject& f, float forward, float sideways) {
    Vec3 l = to_local(f, f.momentum);
    const float traction = f.traction;
    const float e = std::sqrt(forward * forward + sideways * sideways);
    float fs = 0.0f, ff = 0.0f, step_side = 0.0f, step_fwd = 0.0f;
    if (e > 0.0f) {
        // The share each direction has in the target. The test on e avoids dividing by zero, and
        // with no target the steps stay 0.
        fs = std::fabs(sideways) / e;
        ff = std::fabs(forward) / e;
        // A share of 0.4 or more steps by a tenth of the speed times the share, a smaller one by a
        // fixed 0.04 of the speed. The two formulas meet at 0.4, where both give 0.04. For forward
        // 10, sideways 0 and traction 1, the forward step is 1 and the sideways step is 0.
        step_side = std::fabs(sideways) * (fs >= 0.4f ? 0.1f * fs * traction : 0.04f * traction);
        step_fwd = std::fabs(forward) * (ff >= 0.4f ? 0.1f * ff * traction : 0.04f * traction);
    }
    // With the flag set, the momentum moves straight towards the target. There is no damping, and
    // the surface's velocity plays no part.
    if (f.jump_flag) {
        l[0] = approach(l[0], sideways, step_side);
        l[2] = approach(l[2], forward, step_fwd);
    } else {
        // Without the flag, the work is done on the velocity relative to the surface, so a fighter
        // on a moving surface is steered relative to it. The surface's part is added back at the
        // end.
        const Vec3 s = to_local(f, f.last_surface_velocity);
        Vec3 d{l[0] - s[0], l[1] - s[1], l[2] - s[2]};
        // The shares get their signs back, which makes (sb, sa) the unit direction of the target,
        // or zero when there is no target.
        const float sb = sideways < 0.0f ? -fs : fs;
        const float sa = forward < 0.0f ? -ff : ff;
        const float ld = length(d);
        Vec3 dn{0.0f, 0.0f, 0.0f};
        float k = 1.0f - traction;
        if (ld > 0.0f) {
            dn = {d[0] / ld, d[1] / ld, d[2] / ld};
            // The cosine between the present direction and the wanted one decides how much speed
            // is kept. Moving the wanted way keeps it all, and moving across or against it keeps 1
            // - traction. In between it is blended: w = 0.6 with traction 0.5 keeps 0.8.
            const float w = dn[0] * sb + dn[2] * sa;
            k = w <= 0.0f ? 1.0f - traction : (w < 1.0f ? 1.0f - (1.0f - w) * traction : 1.0f);
        }
        for (float& x : d) x = k * x;
        // Shifts the velocity from its old direction towards the wanted one, by at most 0.2 times
        // the traction. The difference is zero when the two already agree, and with no target this
        // acts as a brake along the old direction.
        const float g = std::min(length(d), 0.2f) * traction;
        d[0] = d[0] - (dn[0] - sb) * g;
        d[1] = d[1] - dn[1] * g;
        d[2] = d[2] - (dn[2] - sa) * g;
        d[0] = approach(d[0], sideways, step_side);
        d[2] = approach(d[2], forward, step_fwd);
        l = {s[0] + d[0], s[1] + d[1], s[2] + d[2]};
        // Set after the damped step, so further calls take the direct branch until the flag is
        // cleared elsewhere. Without it, several pushes in a row would each damp the momentum
        // again.
        f.jump_flag = true;
    }
    f.momentum = onto_surfaces(world, f, to_world(f, l));
}

// Chooses a speed and a turn rate from the action, then turns and propels. An action not listed
// keeps the speed and rate of the call before and still moves with them.
void run_standard(World& world, GameObject& f, std::uint8_t action, float scale) {
    switch (action) {
    case maRunningTurningLeft:
        f.move_speed = stat(f, kRunTurnSpeed) * scale;
        // The scale raises the target rate but not the acceleration. With a rate of 4, scale 1.5
        // and acceleration 1, the turn grows 1, 2, 3 up to 6, so a higher scale takes more calls
        // to reach its full rate.
        f.turn_rate = approach(std::max(0.0f, f.turn_rate), stat(f, kRunTurnRate) * scale, stat(f, kRunTurnAccel));
        break;
    case maRunningTurningRight:
        f.move_speed = stat(f, kRunTurnSpeed) * scale;
        f.turn_rate = approach(std::min(0.0f, f.turn_rate), -scale * stat(f, kRunTurnRate), stat(f, kRunTurnAccel));
        break;
    case maRunning:
        f.turn_rate = 0.0f;
        f.move_speed = scale * stat(f, kRunSpeed);
        break;
    default:
        break;
    }
    // The turn comes before the push because propel reads the fighter's orientation to tell which
    // way is forward.
    turn_fighter(f, f.turn_rate);
    propel(world, f, f.move_speed * f.movement_speed_multiplier, 0.0f);
}

// Works like run_standard without a scale, with spins on the spot and backward walking added. An
// unlisted action again keeps the last speed and rate.
void walk_standard(World& world, GameObject& f, std::uint8_t action) {
    // The factor applies to both the rate and the acceleration. With stats of 5 and 1, a factor of
    // 1.2 gives 6 and 1.2, so the faster spin still takes five calls to build up from rest.
    auto left = [&](Slot rate, Slot accel, float factor = 1.0f) {
        f.turn_rate = approach(std::max(0.0f, f.turn_rate), factor * stat(f, rate), factor * stat(f, accel));
    };
    // The mirror of left: the target is negative, but the step stays positive because approach
    // takes it as a size.
    auto right = [&](Slot rate, Slot accel, float factor = 1.0f) {
        f.turn_rate = approach(std::min(0.0f, f.turn_rate), -factor * stat(f, rate), factor * stat(f, accel));
    };
    switch (action) {
    case maWalkingForward:
        f.move_speed = stat(f, kWalkSpeed);
        f.turn_rate = 0.0f;
        break;
    case maWalkingForwardTurningLeft:
        f.move_speed = stat(f, kWalkTurnSpeed);
        left(kWalkTurnRate, kWalkTurnAccel);
        break;
    case maWalkingForwardTurningRight:
        f.move_speed = stat(f, kWalkTurnSpeed);
        right(kWalkTurnRate, kWalkTurnAccel);
        break;
    // A speed of 0 makes this a spin on the spot, and the push at the end is skipped.
    case maTurningRight:
        f.move_speed = 0.0f;
        right(kSpinRate, kSpinAccel);
        break;
    case maTurningLeft:
        f.move_speed = 0.0f;
        left(kSpinRate, kSpinAccel);
        break;
    case maTurningRightFast:
        f.move_speed = 0.0f;
        right(kSpinRate, kSpinAccel, 1.2f);
        break;
    case maTurningLeftFast:
        f.move_speed = 0.0f;
        left(kSpinRate, kSpinAccel, 1.2f);
        break;
    case maWalkingBackward:
        // The stat is used without changing its sign, so a backward push needs a negative value in
        // the slot. The backward jump speeds are handled differently: jump_take_off negates them.
        f.move_speed = 0.75f * stat(f, kBackSpeed);
        f.turn_rate = 0.0f;
        break;
    case maWalkingBackwardTurningLeft:
        f.move_speed = 0.75f * stat(f, kBackTurnSpeed);
        left(kBackTurnRate, kBackTurnAccel);
        break;
    case maWalkingBackwardTurningRight:
        f.move_speed = 0.75f * stat(f, kBackTurnSpeed);
        right(kBackTurnRate, kBackTurnAccel);
        break;
    default:
        break;
    }
    if (f.turn_rate != 0.0f) turn_fighter(f, f.turn_rate);
    // At speed 0 the momentum is left untouched, with no braking. run_standard differs here, as it
    // calls propel even for a target of 0.
    if (f.move_speed != 0.0f) propel(world, f, f.move_speed * f.movement_speed_multiplier, 0.0f);
}

// Raises the forward or backward speed towards the jump's own, fits the result to the surfaces,
// then adds the upward speed. Actions other than maJumpingForward and maJumpingBackward leave t at
// 0 and jump with the momentum already there.
void jump_take_off(World& world, GameObject& f, std::uint8_t action, bool super) {
    const float fwd = stat(f, super ? kSuperForwardSpeed : kJumpForwardSpeed);
    const float back = stat(f, super ? kSuperBackwardSpeed : kJumpBackwardSpeed);
    const float up = stat(f, super ? kSuperUpSpeed : kJumpUpSpeed);
    float t = 0.0f, step = 0.0f;
    if (action == maJumpingForward) {
        // The step is a share of the jump speed given by the traction, so a traction of 1 can
        // reach full speed from rest in this one call.
        t = fwd;
        step = std::fabs(t) * f.traction;
    } else if (action == maJumpingBackward) {
        t = -back;
        step = std::fabs(back) * f.traction;
    }
    Vec3 l = to_local(f, f.momentum);
    // Speed is added but not taken away. With t = 10 and traction 0.5, a forward speed of 2
    // becomes 7, while 12 stays 12, so a fast run carries over into the jump.
    if (t > 0.0f && l[2] < t) l[2] = std::min(l[2] + step, t);
    if (t < 0.0f && l[2] > t) l[2] = std::max(l[2] - step, t);
    // From here on propel takes its direct branch, without the damping against the surface.
    f.jump_flag = true;
    Vec3 v = onto_surfaces(world, f, to_world(f, l));
    f.on_floor = false;
    // The upward speed is added after the fit to the surfaces, so the projection neither reduces
    // it nor counts it in the speed it preserves.
    v[1] = v[1] + up;
    f.momentum = v;
}

// One step of a jump or fall: turn, then apply gravity and push in the fighter's frame. The
// momentum is turned to local space after the turn, so a push follows the new heading.
void in_air_step(GameObject& f, std::uint8_t action) {
    float push = 0.0f;
    air_turn(f, action);
    // Both pushes are added as they come from the stats, so the backward one needs a negative
    // value to slow the fighter. Other actions push by 0.
    if (action == maJumpingAirForward) push = 0.75f * stat(f, kAirForwardPush);
    if (action == maJumpingAirBackward) push = 0.75f * stat(f, kAirBackwardPush);
    turn_fighter(f, f.turn_rate);
    Vec3 l = to_local(f, f.momentum);
    // Each call takes 0.037 times the stat off the local upward speed, which is 0.37 for a stat of
    // 10. The fighter's gravity_multiplier is not applied here, and the falling speed has no limit
    // in this step.
    l[1] = l[1] - kGravity * stat(f, kAirGravity);
    l[2] = l[2] + push;
    f.momentum = to_world(f, l);
}

float unit_rollover(float x) {
    // Dropping the whole part turns 2.75 into 0.75 and 2.0 into 0. Exactly 1 does not enter this
    // branch and stays 1, so the result can be either end of the range.
    if (x > 1.0f) return x - float(qb::truncate_to_int32(x));
    if (x >= 0.0f) return x;
    // One turn is enough between -1 and 0: -0.25 becomes 0.75.
    if (x > -1.0f) return x + 1.0f;
    // Below -1 the value would stay out of the unit range: wrap it too.
    return x - std::floor(x);
}

namespace {

// A native on the calling fighter; nothing when it is missing.
template <void (*fn)(const NativeContext&, GameObject&)>
void on_self(const NativeContext& c) {
    // The body is a template argument, so each use becomes a plain function for the tables. No
    // return value is written when the caller is missing, which suits natives that return nothing;
    // those with a result check the caller themselves.
    if (GameObject* f = c.self()) fn(c, *f);
}

// Vectors are passed as an address in script memory, not as three values on the argument list.
Vec3 arg_vec(const NativeContext& c, std::size_t i) { return read_vec(c.mem(), c.arg<unsigned int>(i)); }

// One block for every call in the world: a script that keeps the
// result across another call sees it overwritten.
void fighter_momentum_local(const NativeContext& c) {
    World& w = c.world;
    // The block is made on the first call and its address kept in the world, with 0 meaning not
    // made yet. Twelve bytes hold the three floats.
    if (w.momentum_local_block == 0) w.momentum_local_block = w.memory.alloc(12, 8);
    const GameObject* f = c.self();
    write_vec(c.mem(), w.momentum_local_block, f ? momentum_local(*f) : Vec3{0.0f, 0.0f, 0.0f});
    c.ret_u32(w.momentum_local_block);
}

void actor_momentum_length(const NativeContext& c) {
    const GameObject* f = c.self();
    if (!f) return c.ret_f32(0.0f);
    // Fighters store momentum at 16 times the scale scripts see, so a stored length of 32 is
    // reported as 2. Other actors report the stored length.
    c.ret_f32(length(f->momentum) * (f->has_fighter_stats ? 0.0625f : 1.0f));
}

void fighter_gravity_multiplier(const NativeContext& c) {
    // A missing fighter answers 1, the multiplier that changes nothing.
    const GameObject* f = c.self();
    c.ret_f32(f ? f->gravity_multiplier : 1.0f);
}

void fighter_is_resting_on_floor(const NativeContext& c) {
    const GameObject* f = c.self();
    c.ret_u32(f && f->on_floor ? 1 : 0);
}

void fighter_increase_gravity_multiplier_to(const NativeContext& c, GameObject& f) {
    // Takes the larger of the two values, so a request below the present multiplier has no effect.
    // DecreaseGravityMultiplierTo does the reverse with the smaller one.
    f.gravity_multiplier = std::max(c.arg<float>(0), f.gravity_multiplier);
}

void fighter_set_world_momentum(const NativeContext& c, GameObject& f) {
    const Vec3 v = arg_vec(c, 0);
    // Scales from script units to the stored ones: (1, 0, 0) is kept as (16, 0, 0), and
    // MomentumLength then reports 1.
    f.momentum = {16.0f * v[0], 16.0f * v[1], 16.0f * v[2]};
}

void fighter_increment_world_momentum(const NativeContext& c, GameObject& f) {
    const Vec3 v = arg_vec(c, 0);
    for (int i = 0; i < 3; ++i) f.momentum[i] += 16.0f * v[i];
}

// Stores the vector without the factor of 16 that SetWorldMomentum applies, so the same argument
// gives different speeds in the two natives.
void fighter_set_momentum(const NativeContext& c, GameObject& f) { f.momentum = arg_vec(c, 0); }

void fighter_set_momentum_floats(const NativeContext& c, GameObject& f) {
    f.momentum = {c.arg<float>(0), c.arg<float>(1), c.arg<float>(2)};
}

void fighter_increment_momentum(const NativeContext& c, GameObject& f) {
    const Vec3 v = arg_vec(c, 0);
    for (int i = 0; i < 3; ++i) f.momentum[i] += v[i];
}

void fighter_air_jump(const NativeContext& c, GameObject& f) {
    Vec3 l = momentum_local(f);
    // The arguments arrive as up, sideways, forward, which is axis 1, 0 and 2.
    // IncrementMomentumLocal takes its arguments in plain axis order instead.
    const std::pair<int, float> pushes[3] = {{1, c.arg<float>(0)}, {0, c.arg<float>(1)}, {2, c.arg<float>(2)}};
    for (const auto& [axis, t] : pushes) {
        float& v = l[axis];
        // Each axis gets a push of t that stops at t. With t = 10, a speed of 4 becomes 10, -3
        // becomes 7, and 12 is kept. With t = 0 the speed does not change, since adding 0 leaves
        // it where it was.
        if (t > 0.0f && v < t)
            v = std::min(t, v + t);
        else if (t <= 0.0f && v > t)
            v = std::max(t, v + t);
    }
    set_momentum_local(f, l);
}

void fighter_increment_momentum_local(const NativeContext& c, GameObject& f) {
    Vec3 l = momentum_local(f);
    for (int i = 0; i < 3; ++i) l[i] += c.arg<float>(i);
    set_momentum_local(f, l);
}

void fighter_set_gravity_multiplier(const NativeContext& c, GameObject& f) { f.gravity_multiplier = c.arg<float>(0); }

void fighter_decrease_gravity_multiplier_to(const NativeContext& c, GameObject& f) {
    f.gravity_multiplier = std::min(c.arg<float>(0), f.gravity_multiplier);
}

void fighter_set_gravity_recover(const NativeContext& c, GameObject& f) {
    // The sign is dropped and the value is kept at 0.00001 or more, so the recovery rate cannot
    // become zero or negative.
    const float r = std::fabs(c.arg<float>(0));
    f.gravity_recover = r > 0.00001f ? r : 0.00001f;
}

// Stored as given. propel uses 1 - traction as the share of speed it keeps, so values from 0 to 1
// leave that share between 1 and 0.
void fighter_set_traction(const NativeContext& c, GameObject& f) { f.traction = c.arg<float>(0); }

// A family: one native per axis of the fighter's local frame.
struct Axis {
    const char* letter;
    // The position in the local vector, in the order to_local returns: sideways, up, forward.
    int index;
};
constexpr Axis kAxes[] = {{"X", 0}, {"Y", 1}, {"Z", 2}};

void fighter_momentum_local_axis(const NativeContext& c) {
    const GameObject* f = c.self();
    c.ret_f32(f ? momentum_local(*f)[c.row<Axis>().index] : 0.0f);
}

void fighter_set_momentum_local_axis(const NativeContext& c, GameObject& f) {
    // The whole momentum goes to local space and back to change one axis, so the other two keep
    // their local values apart from rounding.
    Vec3 l = momentum_local(f);
    l[c.row<Axis>().index] = c.arg<float>(0);
    set_momentum_local(f, l);
}

void fighter_increment_momentum_local_axis(const NativeContext& c, GameObject& f) {
    Vec3 l = momentum_local(f);
    l[c.row<Axis>().index] += c.arg<float>(0);
    set_momentum_local(f, l);
}

constexpr NativeEntry kMovementNatives[] = {
    {"CQRV2Fighter::IncreaseGravityMultiplierTo(float)", on_self<fighter_increase_gravity_multiplier_to>},
    {"CQRV2Fighter::SetWorldMomentum(class CVector)", on_self<fighter_set_world_momentum>},
    {"CQRV2Fighter::IncrementWorldMomentum(class CVector)", on_self<fighter_increment_world_momentum>},
    {"CQRV2Fighter::SetMomentum(class CVector)", on_self<fighter_set_momentum>},
    {"CQRV2Fighter::SetMomentum(float,float,float)", on_self<fighter_set_momentum_floats>},
    {"CQRV2Fighter::IncrementMomentum(class CVector)", on_self<fighter_increment_momentum>},
    {"CQRV2Fighter::class CVector MomentumLocal()", fighter_momentum_local},
    {"CActor::float MomentumLength()", actor_momentum_length},
    {"CQRV2Fighter::float GravityMultiplier()", fighter_gravity_multiplier},
    {"CQRV2Fighter::bool IsRestingOnFloor()", fighter_is_resting_on_floor},
    {"CQRV2Fighter::AirJump(float,float,float)", on_self<fighter_air_jump>},
    {"CQRV2Fighter::IncrementMomentumLocal(float,float,float)", on_self<fighter_increment_momentum_local>},
    {"CQRV2Fighter::SetGravityMultiplier(float)", on_self<fighter_set_gravity_multiplier>},
    {"CQRV2Fighter::DecreaseGravityMultiplierTo(float)", on_self<fighter_decrease_gravity_multiplier_to>},
    {"CQRV2Fighter::SetGravityRecover(float)", on_self<fighter_set_gravity_recover>},
    {"CQRV2Fighter::SetTraction(float)", on_self<fighter_set_traction>},
};

}  // namespace

void register_fighter_movement_natives(World& world) {
    insert_natives(world, kMovementNatives);
    for (const Axis& axis : kAxes) {
        const std::string letter = axis.letter;
        // The rows live in the static table and are read again at call time through c.row. The
        // letter completes the key, as in "CQRV2Fighter::float MomentumLocalX()".
        insert_native(world, "CQRV2Fighter::float MomentumLocal" + letter + "()", fighter_momentum_local_axis, &axis);
        insert_native(world, "CQRV2Fighter::SetMomentumLocal" + letter + "(float)",
                      on_self<fighter_set_momentum_local_axis>, &axis);
        insert_native(world, "CQRV2Fighter::IncrementMomentumLocal" + letter + "(float)",
                      on_self<fighter_increment_momentum_local_axis>, &axis);
    }
}

namespace {

void fighter_set_movement_speed_multiplier(const NativeContext& c, GameObject& f) {
    f.movement_speed_multiplier = c.arg<float>(0);
}

void fighter_set_turn_speed_multiplier(const NativeContext& c, GameObject& f) {
    f.turn_speed_multiplier = c.arg<float>(0);
}

void fighter_run_standard(const NativeContext& c, GameObject& f) {
    run_standard(c.world, f, c.arg<unsigned char>(0), c.arg<float>(1));
}

void fighter_walk_standard(const NativeContext& c, GameObject& f) {
    walk_standard(c.world, f, c.arg<unsigned char>(0));
}

// Clears the rate and speed that later moves build on. The momentum is not touched, so a sliding
// fighter keeps sliding after this call.
void fighter_stand_standard(const NativeContext&, GameObject& f) {
    f.turn_rate = 0.0f;
    f.move_speed = 0.0f;
}

// Turns like the other air moves but adds neither gravity nor push, so the momentum stays as the
// launch left it.
void fighter_fall_from_launch_standard(const NativeContext& c, GameObject& f) {
    air_turn(f, c.arg<unsigned char>(0));
    turn_fighter(f, f.turn_rate);
}

void fighter_take_off(const NativeContext& c, GameObject& f) {
    jump_take_off(c.world, f, c.arg<unsigned char>(0), false);
}

void fighter_super_take_off(const NativeContext& c, GameObject& f) {
    jump_take_off(c.world, f, c.arg<unsigned char>(0), true);
}

void fighter_in_air(const NativeContext& c, GameObject& f) { in_air_step(f, c.arg<unsigned char>(0)); }

// Normal and short jumps run the same take-off, and the jump and fall steps run the same air step.
// A change to one of those bodies changes both script functions.
constexpr NativeEntry kMoveNatives[] = {
    {"CQRV2Fighter::SetMovementSpeedMultiplier(float)", on_self<fighter_set_movement_speed_multiplier>},
    {"CQRV2Fighter::SetTurnSpeedMultiplier(float)", on_self<fighter_set_turn_speed_multiplier>},
    {"CQRV2Fighter::RunStandard(byte,float)", on_self<fighter_run_standard>},
    {"CQRV2Fighter::WalkStandard(byte)", on_self<fighter_walk_standard>},
    {"CQRV2Fighter::StandStandard()", on_self<fighter_stand_standard>},
    {"CQRV2Fighter::NormalJumpStandard(byte)", on_self<fighter_take_off>},
    {"CQRV2Fighter::ShortJumpStandard(byte)", on_self<fighter_take_off>},
    {"CQRV2Fighter::SuperJumpStandard(byte)", on_self<fighter_super_take_off>},
    {"CQRV2Fighter::JumpStandard(byte)", on_self<fighter_in_air>},
    {"CQRV2Fighter::FallStandard(byte)", on_self<fighter_in_air>},
    {"CQRV2Fighter::FallFromLaunchStandard(byte)", on_self<fighter_fall_from_launch_standard>},
};

// A family: "Propel" + a direction, each with its share of the speed.
struct Propulsion {
    const char* name;
    // Shares of the speed with their signs: left is positive sideways and backward is negative
    // forward.
    float sideways;
    float forward;
};
constexpr Propulsion kPropulsions[] = {{"Forward", 0, 1}, {"Backward", 0, -1}, {"Left", 1, 0}, {"Right", -1, 0}};

void fighter_propel(const NativeContext& c, GameObject& f) {
    const Propulsion& p = c.row<Propulsion>();
    const float s = c.arg<float>(0);
    // PropelBackward(5) becomes forward -5 and sideways 0. A negative speed pushes the opposite
    // way to the name.
    propel(c.world, f, p.forward * s, p.sideways * s);
}

void register_moves(World& world) {
    insert_natives(world, kMoveNatives);
    for (const Propulsion& p : kPropulsions)
        insert_native(world, std::string("CQRV2Fighter::Propel") + p.name + "(float)", on_self<fighter_propel>, &p);
}

// The brain object of the call, when it is driven by the user.
bool user_driven(const NativeContext& c) {
    // Looks at the call's owner and not at c.self(), so a fighter whose owner is not driven by the
    // user answers false.
    const GameObject* o = c.owner();
    return o && o->user_input;
}

// Eases in and out with two parabolas that meet at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875. The
// input should lie between 0 and 1. It is not limited here, and past 1 the curve falls again, so
// 1.5 gives 0.5.
float smooth_stop_to_stop(float x) {
    if (x < 0.5f) return 0.5f * ((2.0f * x) * (2.0f * x));
    const float u = 1.0f - 2.0f * (x - 0.5f);
    return 0.5f + 0.5f * (1.0f - u * u);
}

void object_is_high_detail_geometry(const NativeContext& c) { c.ret_u32(c.world.high_detail() ? 1 : 0); }

void actor_should_be_inactive(const NativeContext& c) {
    const GameObject* o = c.self();
    // An actor is inactive when its flags lack the bit for the world's present detail level. A
    // missing actor answers 0.
    c.ret_u32(o && !(o->actor_flags & c.world.detail_bit()) ? 1 : 0);
}

void object_unit_rollover(const NativeContext& c) { c.ret_f32(unit_rollover(c.arg<float>(0))); }

void fighter_is_duck_button_down(const NativeContext& c) {
    const Input& in = c.input();
    c.ret_u32(in[Input::kDuck] || in[Input::kEvade] ? 1 : 0);
}

void fighter_is_duck_button_up(const NativeContext& c) {
    const Input& in = c.input();
    // The owner is tested so that a call with no owner does not count as a released button. Both
    // the duck and evade flags must be clear, as either one counts as down.
    c.ret_u32(c.owner() && !in[Input::kDuck] && !in[Input::kEvade] ? 1 : 0);
}

void joystick_input_manager_is_orientation_left(const NativeContext& c) { c.ret_u32(c.input()[Input::kLeft] ? 1 : 0); }

void joystick_input_manager_is_orientation_right(const NativeContext& c) {
    c.ret_u32(c.input()[Input::kRight] ? 1 : 0);
}

void object_smooth_stop_to_stop(const NativeContext& c) { c.ret_f32(smooth_stop_to_stop(c.arg<float>(0))); }

void object_smooth_stop_to_stop_weighted(const NativeContext& c) {
    const float x = c.arg<float>(0), w = c.arg<float>(1);
    // The weight blends the plain value with the eased one: 0 gives x back and 1 the full curve.
    // For x = 0.25 and w = 0.5 the result is 0.1875.
    c.ret_f32((1.0f - w) * x + w * smooth_stop_to_stop(x));
}

void actor_set_rendered(const NativeContext&, GameObject& o) { o.rendered = true; }

void actor_set_unrendered(const NativeContext&, GameObject& o) { o.rendered = false; }

// The overloads with a renderer share the bodies of those without, so the renderer passed by the
// script is ignored.
constexpr NativeEntry kInputNatives[] = {
    {"CObject::bool IsHighDetailGeometry()", object_is_high_detail_geometry},
    {"CActor::bool ShouldBeInactive()", actor_should_be_inactive},
    {"CObject::float UnitRollover(float)", object_unit_rollover},
    {"CQRV2Fighter::bool IsDuckButtonDown()", fighter_is_duck_button_down},
    {"CQRV2Fighter::bool IsDuckButtonUp()", fighter_is_duck_button_up},
    {"CJoystickInputManager::bool IsOrientationLeft()", joystick_input_manager_is_orientation_left},
    {"CJoystickInputManager::bool IsOrientationRight()", joystick_input_manager_is_orientation_right},
    {"CObject::float SmoothStopToStop(float)", object_smooth_stop_to_stop},
    {"CObject::float SmoothStopToStop(float,float)", object_smooth_stop_to_stop_weighted},
    {"CActor::SetRendered()", on_self<actor_set_rendered>},
    {"CActor::SetUnrendered()", on_self<actor_set_unrendered>},
    {"CActor::SetRendered(class CRenderer)", on_self<actor_set_rendered>},
    {"CActor::SetUnrendered(class CRenderer)", on_self<actor_set_unrendered>},
};

// Families: the buttons and joystick directions, each by its input flag.
struct Flag {
    const char* name;
    int flag;
};
// The numbers index Input directly, so they must follow the order of its flags. The kUp table
// reuses the same numbers for the same buttons.
constexpr Flag kDown[] = {{"IsJoystickUp", 0},           {"IsJoystickDown", 1},       {"IsJoystickLeft", 2},
                          {"IsJoystickRight", 3},        {"IsJumpButtonDown", 8},     {"IsLeftPunchButtonDown", 4},
                          {"IsRightPunchButtonDown", 5}, {"IsLeftKickButtonDown", 6}, {"IsRightKickButtonDown", 7}};
constexpr Flag kUp[] = {{"IsJumpButtonUp", 8},
                        {"IsLeftPunchButtonUp", 4},
                        {"IsRightPunchButtonUp", 5},
                        {"IsLeftKickButtonUp", 6},
                        {"IsRightKickButtonUp", 7}};

void fighter_is_down(const NativeContext& c) { c.ret_u32(c.input()[c.row<Flag>().flag] ? 1 : 0); }

// Reports a released button when the call has an owner. Without one the answer is 0, as in
// IsDuckButtonUp.
void fighter_is_up(const NativeContext& c) { c.ret_u32(c.owner() && !c.input()[c.row<Flag>().flag] ? 1 : 0); }

struct Diagonal {
    // Needs both flags, with a the left or right one and b the up or down one. IsJoystickUp looks
    // at its single flag, so it also holds while the stick points up and left.
    const char* name;
    int a, b;
};
constexpr Diagonal kDiagonals[] = {{"IsJoystickUpLeft", 2, 0},
                                   {"IsJoystickUpRight", 3, 0},
                                   {"IsJoystickDownLeft", 2, 1},
                                   {"IsJoystickDownRight", 3, 1}};

void fighter_is_diagonal(const NativeContext& c) {
    const Diagonal& d = c.row<Diagonal>();
    const Input& in = c.input();
    c.ret_u32(in[d.a] && in[d.b] ? 1 : 0);
}

// The action for each of the eight directions and none (index 8).
struct Actions {
    const char* name;
    // Indexed by the value of world.orientation(), so that value must stay between 0 and 8.
    std::array<std::uint8_t, 9> table;
};
// A position's meaning is fixed by the orientation number, and each row must keep all nine entries
// in that order. GetRunAction answers 0 for orientations 3, 4 and 5 as well as for none.
constexpr Actions kActions[] = {
    {"GetWalkAction", {1, 3, 4, 10, 8, 9, 5, 2, 0}},
    {"GetJumpAction", {17, 15, 15, 15, 18, 14, 14, 14, 16}},
    {"GetRunAction", {11, 13, 13, 0, 0, 0, 12, 12, 0}},
    {"GetPreJumpAction", {19, 19, 16, 20, 20, 20, 16, 19, 16}},
};

void fighter_action(const NativeContext& c) {
    // A caller not driven by the user is treated as having no direction, so GetJumpAction then
    // answers 16, its last entry.
    const int d = user_driven(c) ? c.world.orientation() : 8;
    c.ret_u32(c.row<Actions>().table[std::size_t(d)]);
}

void register_input_natives(World& world) {
    insert_natives(world, kInputNatives);
    const std::string f = "CQRV2Fighter::";
    // These loops must take the rows by reference, because the row's address is kept for the call.
    // Flags and diagonals share the "bool" key form, while the actions return a byte.
    for (const Flag& flag : kDown) insert_native(world, f + "bool " + flag.name + "()", fighter_is_down, &flag);
    for (const Flag& flag : kUp) insert_native(world, f + "bool " + flag.name + "()", fighter_is_up, &flag);
    for (const Diagonal& d : kDiagonals) insert_native(world, f + "bool " + d.name + "()", fighter_is_diagonal, &d);
    for (const Actions& a : kActions) insert_native(world, f + "byte " + a.name + "()", fighter_action, &a);
}

// Reads the sequence's index from the first word at the address. The bytes are copied out because
// the memory gives no promise of being aligned for an integer. Callers check for address 0 first.
std::int32_t sequence_at(const vm::Memory& m, std::uint32_t address) {
    std::int32_t v;
    std::memcpy(&v, m.read(address, 4), 4);
    return v;
}

// AnimActivate and the two prelude forms.
void anim_activate(const NativeContext& c, bool prelude, float prelude_time) {
    GameObject* self = c.self();
    const std::uint32_t address = c.arg<unsigned int>(0);
    // The trace comes before the null checks so that calls which do nothing are shown too. A null
    // sequence is printed as -1.
    if (qb::switch_value(qb::Switch::kDebugAnim))
        std::fprintf(stderr, "activate self=%s seq=%u -> %d\n", self ? self->name.c_str() : "(null)", address,
                     address ? sequence_at(c.mem(), address) : -1);
    if (!self || address == 0) return;
    // The pose to blend from must be taken before the fields below change. It is brought up to
    // date first and then copied, since afterwards pose_of would work from the new sequence.
    // Creatures without fighter stats skip this but still record the prelude.
    if (prelude && self->has_fighter_stats) {
        c.world.validate_animation(*self);
        self->creature_mut().prelude_pose = c.world.pose_of(*self);
    }
    const std::int32_t index = sequence_at(c.mem(), address);
    // Counts each activation, even of the sequence already playing, so a restart can be told from
    // an animation that just runs on.
    ++self->anim_activations;
    self->anim_time = 0.0f;
    self->anim_sequence = index;
    self->anim_prelude = prelude;
    self->anim_prelude_time = prelude_time;
    self->anim_blending = false;
}

void manager_activate(const NativeContext& c, bool prelude, float time) {
    GameObject* self = c.self();
    const std::uint32_t address = c.arg<unsigned int>(0);
    if (!self || address == 0) return;
    const std::int32_t index = sequence_at(c.mem(), address);
    // The index is paired with the bank of the script that is running, so the same number can mean
    // another animation when called from another script. The rest of the activation is left to the
    // world.
    c.world.manager_activate(*self, c.world.script_bank(c.executor), index, prelude, time);
}

void creature_anim_activate(const NativeContext& c) { anim_activate(c, false, 0.0f); }

void creature_anim_activate_prelude(const NativeContext& c) { anim_activate(c, true, 0.0f); }

void creature_anim_activate_prelude_at(const NativeContext& c) { anim_activate(c, true, c.arg<float>(1)); }

void animation_sequence_manager_activate(const NativeContext& c) { manager_activate(c, false, 0.0f); }

void animation_sequence_manager_activate_prelude(const NativeContext& c) { manager_activate(c, true, 0.0f); }

void animation_sequence_manager_activate_prelude_at(const NativeContext& c) {
    manager_activate(c, true, c.arg<float>(1));
}

void creature_anim_set_time(const NativeContext& c, GameObject& o) {
    // The stored pose belongs to the old time, so it is marked invalid first. Fighters are then
    // validated at once, after the new time is set, while other creatures keep the mark.
    o.pose_valid = false;
    o.anim_time = c.arg<float>(0);
    if (o.has_fighter_stats) c.world.validate_animation(o);
}

void animation_sequence_manager_set_time(const NativeContext& c, GameObject& o) {
    c.world.manager_set_time(o, c.arg<float>(0));
}

// Only the time goes back to 0. Unlike AnimSetTime, this neither marks the pose invalid nor
// validates it, and the sequence stays the same.
void creature_anim_reset(const NativeContext&, GameObject& o) { o.anim_time = 0.0f; }

constexpr NativeEntry kAnimationNatives[] = {
    {"CCreature::AnimActivate(class CSequence)", creature_anim_activate},
    {"CCreature::AnimActivatePrelude(class CSequence)", creature_anim_activate_prelude},
    {"CCreature::AnimActivatePrelude(class CSequence,float)", creature_anim_activate_prelude_at},
    {"CAnimationSequenceManager::Activate(class CSequence)", animation_sequence_manager_activate},
    {"CAnimationSequenceManager::ActivatePrelude(class CSequence)", animation_sequence_manager_activate_prelude},
    {"CAnimationSequenceManager::ActivatePrelude(class CSequence,float)",
     animation_sequence_manager_activate_prelude_at},
    {"CCreature::AnimSetTime(float)", on_self<creature_anim_set_time>},
    {"CAnimationSequenceManager::SetTime(float)", on_self<animation_sequence_manager_set_time>},
    {"CCreature::AnimReset()", on_self<creature_anim_reset>},
};

// Turns the animated body separately from the fighter. The walking and running turns give a target
// rate that is approached step by step, and any other action lets the rate run down to 0. The rate
// is kept in the fighter between calls.
void fighter_anim_turn(const NativeContext& c, GameObject& f) {
    const std::uint8_t action = c.arg<unsigned char>(0);
    float rate = f.anim_turn_rate;
    const float step = stat(f, kAnimTurnStep);
    // Left empty for actions without a turn, which is different from a target of 0: the branches
    // below treat the two separately.
    std::optional<float> target;
    if (action == maWalkingForwardTurningLeft) target = stat(f, kWalkAnimTurn);
    if (action == maWalkingForwardTurningRight) target = -stat(f, kWalkAnimTurn);
    if (action == maRunningTurningLeft) target = stat(f, kRunAnimTurn);
    if (action == maRunningTurningRight) target = -stat(f, kRunAnimTurn);
    if (target) {
        const float d = *target;
        // A change of side starts from 0 instead of unwinding the old turn. From -6 towards 10
        // with step 2, this call ends at 2.
        if ((rate < 0.0f && 0.0f <= d) || (d < 0.0f && 0.0f < rate)) rate = 0.0f;
        if (rate < d)
            rate = std::min(rate + step, d);
        else if (rate > d)
            rate = std::max(rate - step, d);
    } else if (rate < 0.0f) {
        // Runs down towards 0 and stops there, so the last step cannot carry the rate over to the
        // other side.
        rate = std::min(0.0f, rate + step);
    } else if (rate > 0.0f) {
        rate = std::max(0.0f, rate - step);
    }
    f.anim_turn_rate = rate;
    // The rotation is applied on every call, and the rate is in degrees per call.
    // turn_speed_multiplier has no part in it, unlike in turn_fighter.
    anim_rotate(f, 1, rate * kDegToRad);
}

// The second argument is not used: scripts pass it, nothing reads it.
void fighter_anim_turn_at_rate(const NativeContext& c, GameObject& f) { f.anim_turn_rate = c.arg<float>(0); }

// Clears the rate without undoing the rotation already applied.
void fighter_anim_reset(const NativeContext&, GameObject& f) { f.anim_turn_rate = 0.0f; }

constexpr NativeEntry kAnimTurnNatives[] = {
    {"CQRV2Fighter::AnimTurn(byte)", on_self<fighter_anim_turn>},
    {"CQRV2Fighter::AnimTurn(float,float)", on_self<fighter_anim_turn_at_rate>},
    {"CQRV2Fighter::AnimReset()", on_self<fighter_anim_reset>},
};

void joystick_input_manager_verify(const NativeContext& c) {
    World& w = c.world;
    // The script passes an id, not the sequence itself. An unknown id, an empty entry, an owner
    // not driven by the user and a failed match all answer 0. The tests run in this order because
    // the list may be used only once it is known to exist.
    const auto it = w.requirements_by_id.find(c.arg<unsigned int>(0));
    if (it == w.requirements_by_id.end() || !it->second || !user_driven(c) || !w.verify(*it->second))
        return c.ret_u32(0);
    // Reached after a match, so failed checks leave no trace.
    if (qb::switch_value(qb::Switch::kDebugInput)) {
        std::fprintf(stderr, "frame %u verify %s:", w.frame, "yes");
        for (const InputRequirement& r : *it->second)
            std::fprintf(stderr, " [v%x m%x d%x age %u-%u gap %u-%u]", r.buttons, r.mask, r.directions,
                         unsigned(r.min_start), unsigned(r.max_start), unsigned(r.min_end), unsigned(r.max_end));
        std::fprintf(stderr, "\n");
    }
    c.ret_u32(1);
}

constexpr NativeEntry kVerifyNatives[] = {
    {"CJoystickInputManager::bool Verify(class Sequence)", joystick_input_manager_verify},
};

// Registers the state first and adds the marks after it, because register_last_state acts on the
// state registered last. Another registration in between would move the marks onto the wrong
// state.
void fighter_register_get_hit_state(const NativeContext& c) {
    World& w = c.world;
    ReplayPort& replay = *w.replay;
    GameObject* self = c.self();
    // A client registers the hit with high authority. Any other role uses the highest and also
    // marks the state as a correction.
    if (replay.net_role() == NetRole::kClient) {
        replay.register_state(self,
                              {.get_hit = true, .authority = Authority::kHigh, .significance = Significance::kHigh});
        const GameObject* hitter = self ? self->last_actor_hit_by : nullptr;
        // The client asks for a correction when the last actor to hit this fighter is itself a
        // fighter controlled on this machine. Hits from others or from plain actors do not ask.
        if (hitter && hitter->has_fighter_stats && replay.locally_controlled(hitter)) replay.request_correction(self);
    } else {
        replay.register_state(self,
                              {.get_hit = true, .authority = Authority::kHighest, .significance = Significance::kHigh});
        replay.register_last_state(self, LastState::kCorrection);
    }
    replay.register_last_state(self, LastState::kNoInterrupt);
    replay.register_last_state(self, LastState::kTimeCritical);
}

void fighter_register_recovery_state(const NativeContext& c) {
    ReplayPort& replay = *c.world.replay;
    GameObject* self = c.self();
    replay.register_state(self, {.authority = Authority::kHigh, .significance = Significance::kHigh});
    // Here the no-interrupt mark is for clients alone, while the get-hit state sets it in every
    // role. The time-critical mark is set in both.
    if (replay.net_role() == NetRole::kClient) replay.register_last_state(self, LastState::kNoInterrupt);
    replay.register_last_state(self, LastState::kTimeCritical);
}

constexpr NativeEntry kStatesNatives[] = {
    {"CQRV2Fighter::RegisterGetHitState()", fighter_register_get_hit_state},
    {"CQRV2Fighter::RegisterRecoveryState()", fighter_register_recovery_state},
};

// Families: the state registrations, each with its significance, and the
// marks of the state registered last.
struct State {
    // The complete key of the native, including class and arguments, so it is registered without
    // adding anything to it.
    const char* signature;
    Significance significance;
};
// RegisterStandardAttack carries the same significance as RegisterHighSignificanceState, and both
// run the same body, so they register alike.
constexpr State kStates[] = {
    {"CCreature::RegisterStandardState()", Significance::kDefault},
    {"CCreature::RegisterLowSignificanceState()", Significance::kLow},
    {"CCreature::RegisterMediumSignificanceState()", Significance::kMedium},
    {"CCreature::RegisterHighSignificanceState()", Significance::kHigh},
    {"CCreature::RegisterGuaranteedSignificanceState()", Significance::kGuaranteed},
    {"CQRV2Fighter::RegisterStandardAttack()", Significance::kHigh},
};
struct Mark {
    const char* signature;
    LastState mark;
};
constexpr Mark kLastStates[] = {{"CCreature::RegisterLastStateNoReplicate()", LastState::kNoReplicate},
                                {"CCreature::RegisterLastStateAsRequiredCorrection()", LastState::kRequiredCorrection},
                                {"CCreature::RegisterLastStateNoInterrupt()", LastState::kNoInterrupt},
                                {"CCreature::RegisterLastStateAsCorrection()", LastState::kCorrection}};

void creature_register_state(const NativeContext& c) {
    // Only the significance is given, and the other fields of the registration keep their
    // defaults.
    c.world.replay->register_state(c.self(), {.significance = c.row<State>().significance});
}

void creature_register_last_state(const NativeContext& c) {
    // Marks the state registered last, so a script must call this after its register call and
    // before the next one.
    c.world.replay->register_last_state(c.self(), c.row<Mark>().mark);
}

void register_states(World& world) {
    for (const State& s : kStates) insert_native(world, s.signature, creature_register_state, &s);
    insert_natives(world, kStatesNatives);
    for (const Mark& m : kLastStates) insert_native(world, m.signature, creature_register_last_state, &m);
}

}  // namespace

// Adds the input, animation, move, turn, verify and state natives. The momentum and gravity
// natives are not among them and need register_fighter_movement_natives as well.
void register_fighter_state_natives(World& world) {
    register_input_natives(world);
    insert_natives(world, kAnimationNatives);
    register_moves(world);
    insert_natives(world, kAnimTurnNatives);
    insert_natives(world, kVerifyNatives);
    register_states(world);
}

}  // namespace game
