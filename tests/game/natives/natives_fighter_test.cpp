// The fighters' movement, input and state natives through the world's call
// path, and the moves under them.
#include "game/natives/natives_fighter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/fake_ports.h"
#include "testkit/game_scripts.h"
#include "vm/memory.h"

namespace {

using game::GameObject;
using game::Vec3;
using testkit::ScriptFrame;

// Runs the fighter natives by key and compares the fields they change on the object. This fixture
// calls them without a brain; the second one attaches a brain, so that user input and script hooks
// come into play. Momentum, turn rates and flags carry over from call to call, so many tests set a
// field by hand before the step that depends on it. Exact comparisons repeat the float arithmetic
// in a fixed order, because regrouping it could change the last bit.
struct FighterNatives : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;
    // Must stay below w, because make_fighter creates the object in that world while the members
    // are still initialising.
    GameObject* f = make_fighter("F");

    GameObject* make_fighter(const char* name) {
        GameObject* o = w.create_child(nullptr, name, "Actor\\Creature\\QRV2Fighter");
        o->has_fighter_stats = true;
        return o;
    }
    ScriptFrame frame(std::string_view key) {
        return ScriptFrame(w, key);
    }
    // Null becomes handle 0, the way the tests call a native with no object.
    static std::uint32_t h(const GameObject* o) { return o ? o->handle : 0; }
    void call(std::string_view key, const GameObject* self) { frame(key).self(h(self)).call(); }
    void call_f(std::string_view key, const GameObject* self, float a) { frame(key).self(h(self)).arg_f32(0, a).call(); }
    void call_b(std::string_view key, const GameObject* self, std::uint8_t a) { frame(key).self(h(self)).arg_u8(0, a).call(); }
    float result_f(std::string_view key, const GameObject* self) { return frame(key).self(h(self)).call().result_f32(); }
    std::uint32_t result_u(std::string_view key, const GameObject* self) { return frame(key).self(h(self)).call().result_u32(); }
};

TEST_F(FighterNatives, WorldMomentumIsSixteenTimesTheVector) {
    frame("CQRV2Fighter::SetWorldMomentum(class CVector)").self(h(f)).arg_vec(0, 1, 0, 0).call();
    EXPECT_EQ(f->momentum, (Vec3{16, 0, 0}));
    // The length is divided by the same 16, so the fighter reads 1.0 although its stored momentum
    // is 16. The plain actor below, with the same momentum, reads 16.0.
    EXPECT_EQ(result_f("CActor::float MomentumLength()", f), 1.0f);
    GameObject* prop = w.create_child(nullptr, "Prop", "Actor");
    prop->momentum = {16, 0, 0};
    EXPECT_EQ(result_f("CActor::float MomentumLength()", prop), 16.0f);
    EXPECT_EQ(result_f("CActor::float MomentumLength()", nullptr), 0.0f);
    frame("CQRV2Fighter::IncrementWorldMomentum(class CVector)").self(h(f)).arg_vec(0, 0, 1, 0).call();
    EXPECT_EQ(f->momentum, (Vec3{16, 16, 0}));
    // Without "World" in the name nothing is scaled: the components are stored as given, and the
    // increment after it adds them as given.
    frame("CQRV2Fighter::SetMomentum(float,float,float)").self(h(f)).arg_f32(0, 1).arg_f32(1, 2).arg_f32(2, 3).call();
    EXPECT_EQ(f->momentum, (Vec3{1, 2, 3}));
    frame("CQRV2Fighter::IncrementMomentum(class CVector)").self(h(f)).arg_vec(0, 1, 1, 1).call();
    EXPECT_EQ(f->momentum, (Vec3{2, 3, 4}));
}

struct RecoverCase {
    float argument, stored;
};

TEST_F(FighterNatives, GravityNatives) {
    // The sign is dropped first and the result is then held at 0.00001 or more: -0.5 becomes 0.5,
    // while 0 and 0.000001 both end at 0.00001.
    const RecoverCase cases[] = {{-0.5f, 0.5f}, {0.0f, 0.00001f}, {0.000001f, 0.00001f}, {2.0f, 2.0f}};
    for (const RecoverCase& c : cases) {
        call_f("CQRV2Fighter::SetGravityRecover(float)", f, c.argument);
        EXPECT_EQ(f->gravity_recover, c.stored) << c.argument;
    }
    // This native can only raise the value. It starts at 1.0, so 0.5 is ignored here, while the
    // opposite native accepts 0.5 and the later 3.0 raises it again.
    call_f("CQRV2Fighter::IncreaseGravityMultiplierTo(float)", f, 0.5f);
    EXPECT_EQ(f->gravity_multiplier, 1.0f);
    call_f("CQRV2Fighter::DecreaseGravityMultiplierTo(float)", f, 0.5f);
    EXPECT_EQ(f->gravity_multiplier, 0.5f);
    call_f("CQRV2Fighter::IncreaseGravityMultiplierTo(float)", f, 3.0f);
    EXPECT_EQ(result_f("CQRV2Fighter::float GravityMultiplier()", f), 3.0f);
    // With no fighter the multiplier is the neutral 1, not 0.
    EXPECT_EQ(result_f("CQRV2Fighter::float GravityMultiplier()", nullptr), 1.0f);
    call_f("CQRV2Fighter::SetTraction(float)", f, 0.25f);
    EXPECT_EQ(f->traction, 0.25f);
    f->on_floor = true;
    EXPECT_EQ(result_u("CQRV2Fighter::bool IsRestingOnFloor()", f), 1u);
    EXPECT_EQ(result_u("CQRV2Fighter::bool IsRestingOnFloor()", nullptr), 0u);
}

// The local upward momentum before and after an AirJump whose upward argument is 0.5.
struct AirJumpCase {
    float rising, after;
};

TEST_F(FighterNatives, AirJumpPushesTowardsItsTarget) {
    // Turned a quarter about Y, so that local and world axes differ.
    game::turn_fighter(*f, 90.0f);
    // The push adds at most 0.5 and does not go past the target of 0.5. From 0.3 it stops at 0.5,
    // from -0.3 it reaches just 0.2, and 0.8 is already beyond the target and is kept.
    const AirJumpCase cases[] = {{0.3f, 0.5f}, {0.8f, 0.8f}, {-0.3f, 0.2f}};
    for (const AirJumpCase& c : cases) {
        game::set_momentum_local(*f, {0.0f, c.rising, 0.0f});
        frame("CQRV2Fighter::AirJump(float,float,float)").self(h(f)).arg_f32(0, 0.5f).arg_f32(1, 0).arg_f32(2, 0).call();
        // The quarter turn passes through sine and cosine, so the results are compared with a
        // tolerance.
        EXPECT_NEAR(game::momentum_local(*f)[1], c.after, 1e-6f) << c.rising;
        EXPECT_NEAR(game::momentum_local(*f)[0], 0.0f, 1e-6f);
    }
}

TEST_F(FighterNatives, LocalComponents) {
    game::turn_fighter(*f, 90.0f);
    call_f("CQRV2Fighter::SetMomentumLocalZ(float)", f, 2.0f);
    EXPECT_NEAR(result_f("CQRV2Fighter::float MomentumLocalZ()", f), 2.0f, 1e-6f);
    call_f("CQRV2Fighter::IncrementMomentumLocalX(float)", f, 1.0f);
    EXPECT_NEAR(result_f("CQRV2Fighter::float MomentumLocalX()", f), 1.0f, 1e-6f);
    // A turn keeps lengths, so the world x and z together still measure the root of 2 x 2 + 1 x 1,
    // whichever axis holds which part.
    EXPECT_NEAR(std::hypot(f->momentum[0], f->momentum[2]), std::sqrt(5.0f), 1e-6f);
    frame("CQRV2Fighter::IncrementMomentumLocal(float,float,float)").self(h(f)).arg_f32(0, 0).arg_f32(1, 3).arg_f32(2, 0).call();
    // The turn is about Y, so local and world height are the same number.
    EXPECT_NEAR(f->momentum[1], 3.0f, 1e-6f);
    EXPECT_EQ(result_f("CQRV2Fighter::float MomentumLocalY()", nullptr), 0.0f);

    // One shared block, whoever calls.
    const std::uint32_t a = result_u("CQRV2Fighter::class CVector MomentumLocal()", f);
    EXPECT_NEAR(game::read_vec(w.memory, a)[1], 3.0f, 1e-6f);
    // The null call returns the same address and overwrites the vector with zeros. A caller must
    // therefore read the result before the native runs again.
    const std::uint32_t b = result_u("CQRV2Fighter::class CVector MomentumLocal()", nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(game::read_vec(w.memory, a), (Vec3{0, 0, 0}));
}

TEST_F(FighterNatives, TurningLeftResetsARightTurnAndDoesNotPropel) {
    // Negative is a turn to the right. The left turn starts again from 0 and adds one step, giving
    // 0.16 and not -1.84.
    f->turn_rate = -2.0f;
    f->momentum = {0.1f, 0, 0};
    call_b("CQRV2Fighter::WalkStandard(byte)", f, game::maTurningLeft);
    EXPECT_EQ(f->turn_rate, 0.16f);
    EXPECT_EQ(f->move_speed, 0.0f);
    // Unchanged momentum and a clear jump flag show that turning on the spot skips the propulsion,
    // which would set that flag.
    EXPECT_EQ(f->momentum, (Vec3{0.1f, 0, 0}));
    EXPECT_FALSE(f->jump_flag);
    // The new rate of 0.16 is used as degrees in the same call, and 0.017453292 turns degrees into
    // radians.
    const float c = std::cos(0.16f * 0.017453292f), s = std::sin(0.16f * 0.017453292f);
    EXPECT_EQ(f->local.m[0], c);
    EXPECT_EQ(f->local.m[2], -s);
}

TEST_F(FighterNatives, StandingKeepsTheWalk) {
    call_b("CQRV2Fighter::WalkStandard(byte)", f, game::maWalkingForward);
    EXPECT_EQ(f->move_speed, 1.45f);
    const Vec3 first = f->momentum;
    // Propelling sets this flag, and a set flag sends the next propulsion down another route.
    // Clearing it makes the second call act like the first of a new tick.
    f->jump_flag = false;
    call_b("CQRV2Fighter::WalkStandard(byte)", f, game::maStanding);
    EXPECT_EQ(f->move_speed, 1.45f);
    // The standing action keeps the speed of 1.45 and goes on propelling, so the forward momentum
    // still grows.
    EXPECT_GT(f->momentum[2], first[2]);
    // Stopping is the task of this native, which clears both the walking speed and the turn rate.
    call("CQRV2Fighter::StandStandard()", f);
    EXPECT_EQ(f->move_speed, 0.0f);
    EXPECT_EQ(f->turn_rate, 0.0f);
}

TEST_F(FighterNatives, RunAndPropulsion) {
    f->movement_speed_multiplier = 2.0f;
    frame("CQRV2Fighter::RunStandard(byte,float)").self(h(f)).arg_u8(0, game::maRunning).arg_f32(1, 0.5f).call();
    // The multiplier of 2 is not part of the stored speed, 0.5 x 2.6 = 1.3. It enters at the
    // propulsion, where the target becomes 2.6 and the first step 0.26.
    EXPECT_EQ(f->move_speed, 0.5f * 2.6f);
    EXPECT_TRUE(f->jump_flag);
    // From rest, with traction 1: D = 0, so the step is |forward| x 0.1.
    EXPECT_EQ(f->momentum[2], (0.5f * 2.6f * 2.0f) * (0.1f * 1.0f * 1.0f));

    // A second propulsion in the tick approaches the target directly.
    const float before = f->momentum[2];
    call_f("CQRV2Fighter::PropelForward(float)", f, 1.0f);
    // The step is now a fixed 0.1 towards the target, whatever the distance: 0.26 becomes 0.36,
    // and the minimum keeps it from passing 1.0.
    EXPECT_EQ(f->momentum[2], std::min(before + 0.1f, 1.0f));
    call_f("CQRV2Fighter::PropelLeft(float)", f, 1.0f);
    EXPECT_EQ(f->momentum[0], 0.1f);
}

TEST_F(FighterNatives, BrakingIsNotJustOneMinusTraction) {
    f->traction = 0.5f;
    f->momentum = {0, 0, 1};
    // With a target of zero this is pure braking. The momentum of 1 falls to 0.5 and then to 0.4,
    // where one minus traction alone would have left 0.5.
    game::propel(w, *f, 0.0f, 0.0f);
    // D = 1 scaled by 1 - 0.5, then g = min(0.5, 0.2) x 0.5 pulls 0.1 more.
    EXPECT_EQ(f->momentum, (Vec3{0, 0, 0.5f - (1.0f - 0.0f) * 0.1f}));
}

TEST_F(FighterNatives, SurfacesBendTheVelocity) {
    // The set flag selects the direct approach of a second propulsion. Since the forward momentum
    // already equals the target of 1, that step adds nothing and the surfaces alone can change the
    // result.
    f->jump_flag = true;
    f->momentum = {0, -1, 1};
    auto touching = [](const game::Vec3& n) {
        game::Contact c;
        c.normal = n;
        return c;
    };
    w.forces->surfaces(f).contacts.push_back(touching({0, 1, 0}));
    w.forces->surfaces(f).contacts.push_back(touching({1, 0, 0}));  // a wall: ignored
    game::propel(w, *f, 1.0f, 0.0f);
    // v = (0, -1, 1) has d = -1 < 0 with the floor: unchanged.
    EXPECT_EQ(f->momentum, (Vec3{0, -1, 1}));
    // Now d is 1, so taking 1 x (0, 1, 0) away leaves (0, 0, 1). Its length is 1, not the root of
    // 2 that the velocity had before.
    f->momentum = {0, 1, 1};
    game::propel(w, *f, 1.0f, 0.0f);
    // The floor takes the rise; the speed stays the projected one.
    EXPECT_EQ(f->momentum, (Vec3{0, 0, 1}));
}

TEST_F(FighterNatives, ShortAndNormalJumpsAreTheSame) {
    GameObject* g = make_fighter("G");
    for (std::uint8_t action : {game::maJumping, game::maJumpingForward, game::maJumpingBackward}) {
        for (GameObject* o : {f, g}) {
            // Both fighters go back to the same start for each action, because a jump changes all
            // three of these fields.
            o->momentum = {0.0f, 0.0f, 0.1f};
            o->on_floor = true;
            o->jump_flag = false;
        }
        // One fighter makes the normal jump and the other the short one, so equal momentum
        // afterwards means equal jumps.
        call_b("CQRV2Fighter::NormalJumpStandard(byte)", f, action);
        call_b("CQRV2Fighter::ShortJumpStandard(byte)", g, action);
        EXPECT_EQ(f->momentum, g->momentum) << int(action);
        EXPECT_FALSE(f->on_floor);
        EXPECT_TRUE(f->jump_flag);
    }
    f->momentum = {0.0f, 0.0f, 0.1f};
    call_b("CQRV2Fighter::NormalJumpStandard(byte)", f, game::maJumping);
    // A jump on the spot sets the rise to 1.2 and leaves the forward 0.1 as it was.
    EXPECT_EQ(f->momentum, (Vec3{0.0f, 1.2f, 0.1f}));
    // A forward speed of 0.9 is high enough to be kept by the forward jump, which then changes
    // just the rise.
    f->momentum = {0.0f, 0.0f, 0.9f};
    call_b("CQRV2Fighter::NormalJumpStandard(byte)", f, game::maJumpingForward);
    EXPECT_EQ(f->momentum, (Vec3{0.0f, 1.2f, 0.9f}));
    f->momentum = {0.0f, 0.0f, 0.0f};
    call_b("CQRV2Fighter::SuperJumpStandard(byte)", f, game::maJumpingForward);
    // From rest the forward super jump supplies a forward speed of 0.35 itself, and it rises 1.6
    // instead of 1.2.
    EXPECT_EQ(f->momentum, (Vec3{0.0f, 1.6f, 0.35f}));
}

TEST_F(FighterNatives, InAirSteps) {
    f->creature_mut().fighter_stats.set_f(24, 1.0f);  // air gravity
    f->momentum = {0, 0, 0};
    call_b("CQRV2Fighter::JumpStandard(byte)", f, game::maJumpingAirForward);
    // One step from rest pulls the fighter down by 0.037 and forward by 0.75 x 0.0122 = 0.00915.
    EXPECT_EQ(f->momentum, (Vec3{0.0f, -0.037f, 0.75f * 0.0122f}));
    f->turn_rate = -1.0f;
    call_b("CQRV2Fighter::FallStandard(byte)", f, game::maJumpingTurningLeft);
    // As on the ground, a right turn is dropped before the first left step is added.
    EXPECT_EQ(f->turn_rate, 0.16f);
    // Taken after the fall step, so that the launch fall can be shown to turn the fighter without
    // steering its flight.
    const Vec3 kept = f->momentum;
    call_b("CQRV2Fighter::FallFromLaunchStandard(byte)", f, game::maJumpingTurningLeft);
    // The rate was already to the left, so this step adds to it: 0.16 + 0.16 = 0.32.
    EXPECT_EQ(f->turn_rate, 0.32f);
    EXPECT_EQ(f->momentum, kept);
    // An action without a turn ends the turning at once, with no stepping down.
    call_b("CQRV2Fighter::FallFromLaunchStandard(byte)", f, game::maJumping);
    EXPECT_EQ(f->turn_rate, 0.0f);
}

struct RolloverCase {
    float x, wrapped;
};

TEST_F(FighterNatives, UnitRollover) {
    // Values from 0 to 1 come back as they are, 1.0 included. Others keep their distance above the
    // next lower whole number: -2.25 lies 0.75 above -3. So -1.0 gives 0.0 although 1.0 stays 1.0,
    // and both ends are possible results.
    const RolloverCase cases[] = {{2.75f, 0.75f}, {1.0f, 1.0f}, {0.5f, 0.5f}, {0.0f, 0.0f},
                                  {-0.25f, 0.75f}, {-2.25f, 0.75f}, {-1.0f, 0.0f}, {-1.5f, 0.5f}};
    for (const RolloverCase& c : cases)
        EXPECT_EQ(frame("CObject::float UnitRollover(float)").self(h(nullptr)).arg_f32(0, c.x).call().result_f32(), c.wrapped)
            << c.x;
}

TEST_F(FighterNatives, AnimTurnStepsTowardsTheTarget) {
    // The tests below move the rate towards 5 in a left turn or towards 0 without one, by 2 a
    // call.
    f->creature_mut().fighter_stats.set_f(27, 5.0f);  // run_anim_turn
    f->creature_mut().fighter_stats.set_f(28, 2.0f);  // anim_turn_step
    f->anim_turn_rate = -3.0f;
    call_b("CQRV2Fighter::AnimTurn(byte)", f, game::maRunningTurningLeft);
    // The right turn of -3 is dropped first, so the rate is 0 + 2 and not -3 + 2.
    EXPECT_EQ(f->anim_turn_rate, 2.0f);
    call_b("CQRV2Fighter::AnimTurn(byte)", f, game::maRunningTurningLeft);
    EXPECT_EQ(f->anim_turn_rate, 4.0f);
    call_b("CQRV2Fighter::AnimTurn(byte)", f, game::maRunning);
    EXPECT_EQ(f->anim_turn_rate, 2.0f);
    f->anim_turn_rate = 5.0f;
    call_b("CQRV2Fighter::AnimTurn(byte)", f, game::maStanding);
    EXPECT_EQ(f->anim_turn_rate, 3.0f);
    f->anim_turn_rate = 1.0f;
    call_b("CQRV2Fighter::AnimTurn(byte)", f, game::maStanding);
    // One more step would give -1, so the rate stops at the target of 0.
    EXPECT_EQ(f->anim_turn_rate, 0.0f);
    // The pending pelvis turn grew by each call's rate.
    EXPECT_NE(f->anim_turn, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    frame("CQRV2Fighter::AnimTurn(float,float)").self(h(f)).arg_f32(0, 7.0f).arg_f32(1, 9.0f).call();
    // The overload with two floats sets the rate to its first argument directly: 7 is stored
    // although the table's turn is 5 and its step 2.
    EXPECT_EQ(f->anim_turn_rate, 7.0f);
    call("CQRV2Fighter::AnimReset()", f);
    EXPECT_EQ(f->anim_turn_rate, 0.0f);
}

TEST_F(FighterNatives, ActionsWithoutAUserAreTheNoneEntry) {
    EXPECT_EQ(result_u("CQRV2Fighter::byte GetWalkAction()", f), 0u);
    EXPECT_EQ(result_u("CQRV2Fighter::byte GetRunAction()", f), 0u);
    // The empty entry is not zero for the jump natives: they answer 16, while walk and run answer
    // 0.
    EXPECT_EQ(result_u("CQRV2Fighter::byte GetJumpAction()", f), 16u);
    EXPECT_EQ(result_u("CQRV2Fighter::byte GetPreJumpAction()", f), 16u);
    // No brain means 0 even for "up", so this and the matching "down" query are not always
    // opposites. With a brain and the button released, the answer is 1.
    EXPECT_EQ(result_u("CQRV2Fighter::bool IsJumpButtonUp()", f), 0u);  // no brain
}

TEST_F(FighterNatives, SmoothingAndDetail) {
    // Below one half the curve is 0.5 x (2x)², so 0.25 gives 0.125.
    EXPECT_EQ(frame("CObject::float SmoothStopToStop(float)").self(h(nullptr)).arg_f32(0, 0.25f).call().result_f32(),
              0.5f * (0.5f * 0.5f));
    // The second argument blends the straight line with the curve. At 0.75 the curve gives 0.875,
    // and half of each makes 0.375 + 0.4375 = 0.8125.
    EXPECT_EQ(frame("CObject::float SmoothStopToStop(float,float)").self(h(nullptr))
                  .arg_f32(0, 0.75f).arg_f32(1, 0.5f).call().result_f32(),
              0.5f * 0.75f + 0.5f * (0.5f + 0.5f * (1.0f - 0.5f * 0.5f)));
    struct Smooth {
        float x, w, y;
    };
    // With weight 1 the result is the curve alone, with weight 0 it is x unchanged, and the curve
    // passes through its middle at 0.5.
    for (const Smooth& c : {Smooth{0.5f, 1.0f, 0.5f}, Smooth{0.75f, 1.0f, 0.875f}, Smooth{0.25f, 0.0f, 0.25f}})
        EXPECT_EQ(frame("CObject::float SmoothStopToStop(float,float)").self(0).arg_f32(0, c.x).arg_f32(1, c.w).call().result_f32(),
                  c.y)
            << c.x << " " << c.w;
    f->actor_flags = 2;
    EXPECT_EQ(result_u("CActor::bool ShouldBeInactive()", f), 1u);
    // 6 is the earlier 2 with bit 4 added, and that bit cancels the inactivity.
    f->actor_flags = 6;
    EXPECT_EQ(result_u("CActor::bool ShouldBeInactive()", f), 0u);
    EXPECT_EQ(result_u("CObject::bool IsHighDetailGeometry()", nullptr), 1u);
    call("CActor::SetUnrendered()", f);
    EXPECT_FALSE(f->rendered);
    call("CActor::SetRendered(class CRenderer)", f);
    EXPECT_TRUE(f->rendered);
}

TEST_F(FighterNatives, StateRegistration) {
    using game::Authority;
    using game::LastState;
    using game::Significance;
    auto& replay = testkit::replay_record(w);
    // Expects exactly one capture and removes it, so each native is judged alone. The calls and
    // marks are not cleared here; the test does that itself. An ASSERT inside leaves just this
    // lambda, not the test.
    auto expect_capture = [&](bool get_hit, Authority authority, Significance significance) {
        ASSERT_EQ(replay.captures.size(), 1u);
        EXPECT_EQ(replay.captures[0].get_hit, get_hit);
        EXPECT_EQ(replay.captures[0].authority, authority);
        EXPECT_EQ(replay.captures[0].significance, significance);
        replay.captures.clear();
    };
    // Drops whatever was recorded before the first native runs.
    replay.calls.clear();
    call("CQRV2Fighter::RegisterGetHitState()", f);
    EXPECT_EQ(replay.calls, (std::vector<std::string>{"register_state", "register_last_state", "register_last_state",
                                                      "register_last_state"}));
    expect_capture(true, Authority::kHighest, Significance::kHigh);
    EXPECT_EQ(replay.marks,
              (std::vector<LastState>{LastState::kCorrection, LastState::kNoInterrupt, LastState::kTimeCritical}));
    replay.marks.clear();
    replay.calls.clear();
    // Role 2 makes this machine a client, which lowers the authority of a hit from highest to
    // high.
    replay.role = 2;
    call("CQRV2Fighter::RegisterGetHitState()", f);
    expect_capture(true, Authority::kHigh, Significance::kHigh);  // a client's hit has less say
    replay.calls.clear();
    replay.marks.clear();
    call("CQRV2Fighter::RegisterRecoveryState()", f);
    // On a client the recovery also gives up the interrupt.
    EXPECT_EQ(replay.calls,
              (std::vector<std::string>{"register_state", "register_last_state", "register_last_state"}));
    expect_capture(false, Authority::kHigh, Significance::kHigh);
    EXPECT_EQ(replay.marks, (std::vector<LastState>{LastState::kNoInterrupt, LastState::kTimeCritical}));
    replay.calls.clear();
    // In role 0 the recovery makes one mark, where the client made two.
    replay.role = 0;
    call("CQRV2Fighter::RegisterRecoveryState()", f);
    EXPECT_EQ(replay.calls, (std::vector<std::string>{"register_state", "register_last_state"}));
    // The last recovery left a capture that nobody checked, and expect_capture would otherwise
    // count it along with the next one.
    replay.captures.clear();

    // The standard captures: the manager's authority, each its significance.
    const struct {
        const char* native;
        Significance significance;
    } standard[] = {
        {"CCreature::RegisterStandardState()", Significance::kDefault},
        {"CCreature::RegisterLowSignificanceState()", Significance::kLow},
        {"CCreature::RegisterMediumSignificanceState()", Significance::kMedium},
        {"CCreature::RegisterHighSignificanceState()", Significance::kHigh},
        {"CCreature::RegisterGuaranteedSignificanceState()", Significance::kGuaranteed},
        {"CQRV2Fighter::RegisterStandardAttack()", Significance::kHigh},
    };
    for (const auto& row : standard) {
        // Adds the native's name to a failure, since the checks sit in the shared lambda and its
        // lines would not tell the rows apart.
        SCOPED_TRACE(row.native);
        call(row.native, f);
        expect_capture(false, Authority::kDefault, row.significance);
    }
}

}  // namespace

namespace {

// The state ends its frame in an endless loop, so the brain stays in Main and does nothing else to
// the fighter.
constexpr const char* kIdle = R"(class Idle QRV2Fighter
behavior Wait
state Main
  while (1)
    exEndFrame();
end
)";

// Calls made from a brain of a fighter, as its scripts make them.
struct BrainNatives : testing::Test {
    static testkit::WorldFiles files() {
        testkit::ObjectsBuilder b;
        testkit::add_registry_interface(b);
        testkit::add_script_class(b, kIdle);
        return {{"Game", b.bytes()}};
    }
    testkit::GameWorld world{files()};
    game::World& w = *world;
    GameObject* f = make();
    // Needs w and f from above. It finds the class Idle in the data file and starts it on the
    // fighter in state Main.
    game::Brain* brain = w.attach_brain(f, w.data.find("Class", "Idle"), "Main");

    GameObject* make() {
        GameObject* o = w.create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
        o->has_fighter_stats = true;
        return o;
    }
    // Names the brain as the caller, which is what gives the natives access to its input and its
    // instance.
    ScriptFrame frame(std::string_view key) {
        return ScriptFrame(w, key, brain);
    }
    std::uint32_t result(std::string_view key) { return frame(key).self(f->handle).call().result_u32(); }
    // Replaces the held flags instead of adding to them and then runs an input tick. Two calls in
    // a row thus form a short history, which the Verify test depends on.
    void hold(std::initializer_list<game::Input::Flag> flags) {
        w.input.clear();
        for (auto flag : flags) w.input[flag] = true;
        w.input_tick(0);
    }
};

TEST_F(BrainNatives, ActionsFollowTheUsersDirection) {
    w.set_user_controlled(f, 0);
    hold({game::Input::kDown, game::Input::kLeft});  // code 5
    EXPECT_EQ(result("CQRV2Fighter::byte GetWalkAction()"), 9u);
    // Down and left together have a walk and a jump but no run, so this falls back to the empty
    // entry.
    EXPECT_EQ(result("CQRV2Fighter::byte GetRunAction()"), 0u);
    EXPECT_EQ(result("CQRV2Fighter::byte GetJumpAction()"), 14u);
    hold({game::Input::kUp});
    EXPECT_EQ(result("CQRV2Fighter::byte GetRunAction()"), 11u);
    EXPECT_EQ(result("CQRV2Fighter::byte GetPreJumpAction()"), 19u);
    // Control goes back to the computer while the flag for up is still held, and the action is
    // empty again.
    w.set_user_controlled(f, -1);
    EXPECT_EQ(result("CQRV2Fighter::byte GetWalkAction()"), 0u);
}

TEST_F(BrainNatives, ButtonsOfTheController) {
    w.set_user_controlled(f, 0);
    hold({game::Input::kEvade});
    // The duck query reads the evade flag.
    EXPECT_EQ(result("CQRV2Fighter::bool IsDuckButtonDown()"), 1u);
    EXPECT_EQ(result("CQRV2Fighter::bool IsDuckButtonUp()"), 0u);
    EXPECT_EQ(result("CQRV2Fighter::bool IsJumpButtonUp()"), 1u);
    hold({game::Input::kUp});
    EXPECT_EQ(result("CQRV2Fighter::bool IsJoystickUp()"), 1u);
    // The diagonal needs both directions, so up alone does not count; with left added below it
    // does.
    EXPECT_EQ(result("CQRV2Fighter::bool IsJoystickUpLeft()"), 0u);
    hold({game::Input::kUp, game::Input::kLeft, game::Input::kRightKick});
    EXPECT_EQ(result("CQRV2Fighter::bool IsJoystickUpLeft()"), 1u);
    EXPECT_EQ(result("CQRV2Fighter::bool IsRightKickButtonDown()"), 1u);
    EXPECT_EQ(result("CQRV2Fighter::bool IsRightKickButtonUp()"), 0u);
    EXPECT_EQ(result("CJoystickInputManager::bool IsOrientationLeft()"), 1u);
    // A computer fighter reads its own flags.
    w.set_user_controlled(f, -1);
    EXPECT_EQ(result("CQRV2Fighter::bool IsJoystickUp()"), 0u);
    // Set straight on the fighter, with no input tick, and the query sees it at once. The up flag
    // still held by the user had no effect on the query before it.
    f->default_input[game::Input::kJump] = true;
    EXPECT_EQ(result("CQRV2Fighter::bool IsJumpButtonDown()"), 1u);
}

TEST_F(BrainNatives, VerifyOnlyForTheUser) {
    // Two steps, a direction and then a button, supplied in that order by the two holds. The
    // second hold has already released down, so the match must look back at earlier input.
    const std::vector<game::InputRequirement> move{{.directions = 0x10}, {.buttons = 1, .mask = 1}};
    // The world keeps a pointer, so the vector has to outlive the calls to Verify.
    w.requirements_by_id[77] = &move;
    hold({game::Input::kDown});
    hold({game::Input::kLeftPunch});
    auto verify = [&](std::uint32_t id) {
        return frame("CJoystickInputManager::bool Verify(class Sequence)").self(f->handle).arg_u32(0, id).call().result_u32();
    };
    EXPECT_EQ(verify(77), 0u);  // the computer controls it
    w.set_user_controlled(f, 0);
    // No input has changed since the refusal above; handing control to the user is enough.
    EXPECT_EQ(verify(77), 1u);
    // An id with no entry answers 0.
    EXPECT_EQ(verify(78), 0u);
}

TEST_F(BrainNatives, StateHooksReuseStoppedEntries) {
    const char* reg = "CCreature::RegisterCreatureStateChangedHook(class CClassExecutorInstance,Method())";
    const char* unreg = "CCreature::UnregisterCreatureStateChangedHook(class CClassExecutorInstance,Method())";
    auto call = [&](const char* key, std::uint32_t instance, std::uint32_t method) {
        frame(key).self(f->handle).arg_u32(0, instance).arg_u32(1, method).call();
    };
    const std::uint32_t own = brain->instance.instance_handle;
    call(reg, own, 3);
    // Registering the same brain and method again adds no second entry.
    call(reg, own, 3);
    ASSERT_EQ(f->creature().state_hooks.size(), 1u);
    EXPECT_EQ(f->creature().state_hooks[0], (game::BrainHandler{brain, 3}));
    call(reg, 0, 4);  // no instance: the calling brain stands in
    ASSERT_EQ(f->creature().state_hooks.size(), 2u);
    EXPECT_EQ(f->creature().state_hooks[1], (game::BrainHandler{brain, 4}));
    // Both entries belong to this brain, so both now count as stopped. The search takes the later
    // one: method 4 becomes 9, and method 3 stays in place.
    brain->instance.stop = true;
    call(reg, own, 9);  // the newest stopped entry is reused
    ASSERT_EQ(f->creature().state_hooks.size(), 2u);
    EXPECT_EQ(f->creature().state_hooks[1], (game::BrainHandler{brain, 9}));
    // Removal goes by brain and method together, so the entry for method 9 of the same brain
    // remains.
    call(unreg, own, 3);
    EXPECT_EQ(f->creature().state_hooks, (std::vector<game::BrainHandler>{{brain, 9}}));
    // Any non-null pointer would do; it makes the reset to null visible.
    f->hooked_state = &f;
    frame("CCreature::ForceStateChange()").self(f->handle).call();
    EXPECT_EQ(f->hooked_state, nullptr);
}

TEST_F(BrainNatives, AnimationActivation) {
    // The sequence is a block of 4 bytes holding the number 3, which the activation copies to
    // anim_sequence.
    const std::uint32_t seq = w.memory.alloc(4, 8);
    const std::int32_t three = 3;
    std::memcpy(w.memory.ptr(seq, 4), &three, 4);
    // A null sequence is ignored and does not count as an activation.
    frame("CCreature::AnimActivate(class CSequence)").self(f->handle).arg_u32(0, 0).call();
    EXPECT_EQ(f->anim_activations, 0u);
    frame("CCreature::AnimActivatePrelude(class CSequence,float)").self(f->handle).arg_u32(0, seq).arg_f32(1, 0.5f).call();
    EXPECT_EQ(f->anim_activations, 1u);
    EXPECT_EQ(f->anim_sequence, 3);
    EXPECT_TRUE(f->anim_prelude);
    EXPECT_EQ(f->anim_prelude_time, 0.5f);
    EXPECT_TRUE(f->pose_valid);  // a fighter validated before capturing
    GameObject* prop = w.create_child(nullptr, "Prop", "Actor\\Creature");
    frame("CCreature::AnimActivatePrelude(class CSequence)").self(prop->handle).arg_u32(0, seq).call();
    // The plain creature takes over the sequence number too, but its pose is not validated.
    EXPECT_FALSE(prop->pose_valid);
    EXPECT_EQ(prop->anim_sequence, 3);
    frame("CCreature::AnimSetTime(float)").self(f->handle).arg_f32(0, 0.25f).call();
    EXPECT_EQ(f->anim_time, 0.25f);
    EXPECT_TRUE(f->pose_valid);
    frame("CCreature::AnimSetTime(float)").self(prop->handle).arg_f32(0, 0.25f).call();
    EXPECT_FALSE(prop->pose_valid);
    frame("CCreature::AnimReset()").self(f->handle).call();
    EXPECT_EQ(f->anim_time, 0.0f);
    // An address at the top of memory is not null, so it isn't ignored like 0 above: reading the
    // sequence there throws.
    EXPECT_THROW(frame("CCreature::AnimActivate(class CSequence)").self(f->handle).arg_u32(0, w.memory.top()).call(),
                 vm::MemoryError);
}

}  // namespace
