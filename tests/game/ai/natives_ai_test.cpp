// The AI group's general, controller and pilot natives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "game/ai/targeting.h"
#include "game/world/fighter_records.h"
#include "game/physics/simple_physics.h"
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
#include "testkit/fighter_builders.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;
using game::Input;

// Fixture for native calls by signature. AttackPosition below extends it with a fighter, a pilot
// and an enemy.
struct AiNatives : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    GameObject* fighter(const std::string& name) {
        GameObject* f = w.create(name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        return f;
    }

    // Calls any native and returns its raw 32-bit result. The argument is written only when the
    // signature has parameters, so one helper serves both kinds; setters go through it too, with
    // the result ignored.
    std::uint32_t u32(const std::string& key, std::uint32_t self, int arg = 0) {
        testkit::ScriptFrame f(w, key);
        f.self(self);
        if (!f.params().empty()) f.arg_u32(0, std::uint32_t(arg));
        f.call();
        return f.result_u32();
    }

    float f32(const std::string& key, std::uint32_t self) {
        testkit::ScriptFrame f(w, key);
        f.self(self).call();
        return f.result_f32();
    }

    // Puts a float into script memory and returns its address, because the float operators take
    // the address of their variable as self.
    std::uint32_t float_cell(float v) {
        const std::uint32_t a = w.memory.alloc(4, 4);
        std::memcpy(w.memory.ptr(a, 4), &v, 4);
        return a;
    }
};

// The lower bound is applied first: 5 is raised to 10, then cut to 2. Applied the other way round
// the result would be 10.
TEST_F(AiNatives, ClampTakesTheUpperBoundWhenTheBoundsCross) {
    testkit::ScriptFrame f(w, "CObject::float Clamp(float,float,float)");
    f.arg_f32(0, 5.0f).arg_f32(1, 10.0f).arg_f32(2, 2.0f).call();
    EXPECT_EQ(f.result_f32(), 2.0f);
}

// The operator both returns the quotient and stores it back through self, so the two are checked
// separately. A null self returns 0 and has no cell to write.
TEST_F(AiNatives, FloatDivisionByZeroStaysIeee) {
    const std::uint32_t cell = float_cell(3.0f);
    testkit::ScriptFrame f(w, "CObject::FLOATPrimitive::float (opp /=)(float)");
    f.self(cell).arg_f32(0, 0.0f).call();
    EXPECT_TRUE(std::isinf(f.result_f32()));
    float stored;
    std::memcpy(&stored, w.memory.ptr(cell, 4), 4);
    EXPECT_TRUE(std::isinf(stored));
    testkit::ScriptFrame none(w, "CObject::FLOATPrimitive::float (opp *=)(float)");
    none.self(0).arg_f32(0, 2.0f).call();
    EXPECT_EQ(none.result_f32(), 0.0f);
}

// A vector longer than the cap is scaled by cap / length. For (3, 4, 0) the length is 5, so a cap
// of -1 scales by -0.2 and flips it. The zero vector is also longer than -1 but must stay zero,
// not become NaN from 0 / 0.
TEST_F(AiNatives, CapLengthWithANegativeCapReverses) {
    struct Case {
        game::Vec3 v;
        float cap;
        game::Vec3 out;
    };
    for (const Case& c : {Case{{3, 4, 0}, 10, {3, 4, 0}}, Case{{3, 4, 0}, 1, {0.6f, 0.8f, 0}},
                          Case{{3, 4, 0}, -1, {-0.6f, -0.8f, 0}}, Case{{0, 0, 0}, -1, {0, 0, 0}}}) {
        const std::uint32_t v = w.memory.alloc(12, 8);
        game::write_vec(w.memory, v, c.v);
        testkit::ScriptFrame(w, "CObject::CVector::CapLength(float)").self(v).arg_f32(0, c.cap).call();
        const game::Vec3 out = game::read_vec(w.memory, v);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.cap;
    }
}

// The result is random * bound / 32768, with the random number from 0 to 32767. A bound of -10
// therefore gives -9 to 0 after truncation and never reaches -10.
TEST_F(AiNatives, IntRandomOfANegativeBound) {
    game::crt_srand(w, 1);
    for (int i = 0; i < 200; ++i) {
        testkit::ScriptFrame f(w, "CObject::int Random(int)");
        f.arg_u32(0, std::uint32_t(-10)).call();
        const int r = int(f.result_u32());
        EXPECT_GT(r, -10);
        EXPECT_LE(r, 0);
    }
    // Reseeded because the loop used up numbers, and the check relies on 41, the first one after
    // seed 1. In 32 bits 41 * 0x7fffffff wraps to 2147483607, and dividing by 32768 gives 65535.
    // The expected value multiplies unsigned, where wrapping is well defined.
    game::crt_srand(w, 1);
    testkit::ScriptFrame big(w, "CObject::int Random(int)");
    big.arg_u32(0, 0x7fffffff).call();
    EXPECT_EQ(int(big.result_u32()), std::int32_t(std::uint32_t(41u * 0x7fffffffu)) / 32768) << "the product wraps";
}

// A fighter's momentum comes back divided by 16, so (16, 32, 0) reads as (1, 2, 0). The second
// call returns the same address, so a script that keeps the first result sees it overwritten by
// later calls.
TEST_F(AiNatives, MomentumKeepsItsBlock) {
    GameObject* f = fighter("F");
    f->momentum = {16, 32, 0};
    const std::uint32_t a = u32("CActor::class CVector Momentum()", f->handle);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(u32("CActor::class CVector Momentum()", f->handle), a);
    EXPECT_EQ(game::read_vec(w.memory, a), (game::Vec3{1, 2, 0}));
}

// The sum is the box's own (1, 0, 0), plus 40 / 20 = 2 on x from the running part, plus 3 / 1 on y
// from the part with period 0. The stopped part would add 20 on x and the derived class 100 on z;
// neither counts.
TEST_F(AiNatives, MomentumOfOtherObjectsAddsRunningSimplePhysics) {
    GameObject* box = w.create("Box", "Actor");
    box->momentum = {1, 0, 0};
    game::SimplePhysicsSystem& physics = *w.simple_physics;
    GameObject* running = w.create_child(box, "Run", "Physics\\Simple");
    GameObject* stopped = w.create_child(box, "Stop", "Physics\\Simple");
    GameObject* unstepped = w.create_child(box, "Zero", "Physics\\Simple");
    GameObject* derived = w.create_child(box, "Other", "Physics\\Simple\\Other");
    const auto set = [&](GameObject* p, bool enabled, std::int32_t period, game::Vec3 momentum) {
        game::SimplePhysics& s = physics.state(p);
        s.enabled = enabled;
        s.period = period;
        s.momentum = momentum;
    };
    set(running, true, 20, {40, 0, 0});
    set(stopped, false, 20, {400, 0, 0});
    set(unstepped, true, 0, {0, 3, 0});
    set(derived, true, 1, {0, 0, 100});
    const std::uint32_t a = u32("CActor::class CVector Momentum()", box->handle);
    EXPECT_EQ(game::read_vec(w.memory, a), (game::Vec3{3, 3, 0})) << "velocity per ms; a period of 0 counts as 1";
}

// Setting right leaves up as it was. Adding down makes the vertical pair cancel, so only right
// remains and the orientation reads 2.
TEST_F(AiNatives, DirectionsAndTowardsSetters) {
    GameObject* f = fighter("F");
    f->default_input[Input::kUp] = true;
    u32("CCreatureController::SetDefault2DOrientationTowardsRight(int)", f->handle);
    EXPECT_TRUE(f->default_input[Input::kUp]);
    EXPECT_TRUE(f->default_input[Input::kRight]);
    EXPECT_FALSE(f->default_input[Input::kLeft]);
    f->default_input[Input::kDown] = true;
    EXPECT_EQ(u32("CCreatureController::byte Get2DOrientation(int)", f->handle), 2u) << "up and down cancel";
    EXPECT_EQ(u32("CCreatureController::bool Is2DOrientationRight(int)", f->handle), 1u);
}

// The controller is a child, yet its natives read and write the default input of the fighter above
// it. Setting button 5 writes duck, while reading it accepts duck or evade.
TEST_F(AiNatives, ButtonFiveIsDuckOrEvade) {
    GameObject* f = fighter("F");
    GameObject* controller = w.create_child(f, "C", "CreatureController");
    u32("CCreatureController::SetDefaultButtonDown(int)", controller->handle, 5);
    EXPECT_TRUE(f->default_input[Input::kDuck]);
    EXPECT_EQ(u32("CCreatureController::bool IsButtonDown(int)", controller->handle, 5), 1u);
    // Removes the duck set above, so the next check passes through evade alone.
    f->default_input.clear();
    f->default_input[Input::kEvade] = true;
    EXPECT_EQ(u32("CCreatureController::bool IsButtonDown(int)", controller->handle, 5), 1u);
    // A button number with no mapping reads as up.
    EXPECT_EQ(u32("CCreatureController::bool IsButtonUp(int)", controller->handle, 9), 1u);
}

// Index 7 lies beyond the single keyboard controller, so the native supplies a plain controller.
// Asking again must return that one and not add another.
TEST_F(AiNatives, PlainControllerMadeOnce) {
    GameObject* f = fighter("F");
    w.create_child(f, "Keys", "CreatureController\\Keyboard");
    EXPECT_EQ(u32("CCreature::int NumControllers()", f->handle), 1u);
    const std::uint32_t plain = u32("CCreature::class CCreatureController Controller(int)", f->handle, 7);
    EXPECT_NE(plain, 0u);
    EXPECT_EQ(u32("CCreature::class CCreatureController Controller(int)", f->handle, 7), plain);
}

// Reading the axis also sets it to zero, so a movement is consumed by whichever script asks first.
TEST_F(AiNatives, AxisMovementIsReturnedOnce) {
    GameObject* controller = w.create("C", "CreatureController");
    controller->analog_axes[2] = 0.75f;
    testkit::ScriptFrame first(w, "CCreatureController::float RetrieveAndClearAnalogAxisMovement(int)");
    first.self(controller->handle).arg_u32(0, 2).call();
    EXPECT_EQ(first.result_f32(), 0.75f);
    testkit::ScriptFrame second(w, "CCreatureController::float RetrieveAndClearAnalogAxisMovement(int)");
    second.self(controller->handle).arg_u32(0, 2).call();
    EXPECT_EQ(second.result_f32(), 0.0f);
}

// Rating 150 becomes 1.5, and 1.0 once clamped. Pilot() returns an existing pilot child or creates
// one, which later calls find again. The defaults differ by case: a null self gives 0.5 for
// agility, a pilot without a record gives 1.0 for anger.
TEST_F(AiNatives, PilotStatsAndPilotChild) {
    GameObject* f = fighter("F");
    game::Pilot record;
    record.ratings[0] = 150.0f;
    GameObject* pilot = w.create_child(f, "P", "Actor\\Creature\\Pilot");
    // The pilot keeps a pointer to this local record, so the record has to outlive the calls
    // below.
    pilot->pilot = &record;
    EXPECT_EQ(f32("CPilot::float NormalizedClampedPower()", pilot->handle), 1.0f);
    EXPECT_EQ(f32("CPilot::float NormalizedPower()", pilot->handle), 1.5f);
    EXPECT_EQ(u32("CQRV2Fighter::class CPilot Pilot()", f->handle), pilot->handle);
    GameObject* bare = fighter("Bare");
    const std::uint32_t made = u32("CQRV2Fighter::class CPilot Pilot()", bare->handle);
    EXPECT_NE(made, 0u);
    EXPECT_EQ(u32("CQRV2Fighter::class CPilot Pilot()", bare->handle), made);
    EXPECT_EQ(f32("CPilot::float NormalizedAgility()", 0), 0.5f);
    EXPECT_EQ(f32("CPilot::float GetStatEmotionAnger()", made), 1.0f) << "no record: 1.0";
}

TEST_F(AiNatives, GroupHas152NamesFrom153Registrations) {
    // Emptied first, because the count has to cover this group alone. Natives are keyed by
    // signature, so a name registered twice takes one entry, which is why 153 registrations leave
    // 152.
    w.natives.clear();
    game::register_ai_natives(w);
    EXPECT_EQ(w.natives.size(), 152u);
    EXPECT_EQ(w.natives.count("CActor::RotateFromWorldToLocal(class CVector)"), 1u);
}

TEST(PilotPhotos, ImageChildThenDataProperty) {
    testkit::SampleData d;
    auto photo = d.object("Photo", "Image\\Portrait");
    auto plain = d.object("Plain", "Actor");
    // The plain actor is linked ahead of the photo, so the search must skip references that are
    // not images. Portrait derives from Image and counts.
    auto pilot =
        d.object("P", "Actor\\Creature\\Pilot")
            .links(testkit::property_links({testkit::Ref::local(plain.index()), testkit::Ref::local(photo.index())}));
    auto bare = d.object("Bare", "Actor\\Creature\\Pilot");
    testkit::GameWorld world({{"Game", d.bytes()}});
    game::World& w = *world;
    GameObject* p = w.global_object(world.ref("Game", pilot.index()));
    GameObject* b = w.global_object(world.ref("Game", bare.index()));
    const auto photo_of = [&](GameObject* o) {
        testkit::ScriptFrame f(w, "CPilot::class CImage CurrentPhoto()");
        // A null object is passed as handle 0, which lets the same helper test a call without
        // self.
        f.self(o ? o->handle : 0u).call();
        return f.result_u32();
    };
    const std::uint32_t first = photo_of(p);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(w.object(first)->name, "Photo");
    EXPECT_EQ(photo_of(b), 0u);
    EXPECT_EQ(photo_of(nullptr), 0u);
    EXPECT_EQ(photo_of(w.create("Runtime", "Actor\\Creature\\Pilot")), 0u) << "not from data";
    // Added after the first lookup, so the same pilot now has both sources and the order between
    // them shows.
    GameObject* child = w.create_child(p, "Snapshot", "Image");
    EXPECT_EQ(photo_of(p), child->handle) << "an image child first";
}

TEST(PilotPhotos, FactionPhotoFromItsLastChunk) {
    testkit::SampleData d;
    auto photo = d.object("Flag", "Image");
    struct Case {
        const char* name;
        testkit::FactionRecord record;
        bool found;
    };
    // Each record is a version, a presence flag and a reference. Only version 1 with the flag set
    // and a real reference yields a photo; each other row breaks one of these three conditions.
    const Case cases[] = {
        {"version 1 with a photo", {1, 1, testkit::Ref::local(photo.index())}, true},
        {"absent flag", {1, 0, testkit::Ref::local(photo.index())}, false},
        {"version 2", {2, 1, testkit::Ref::local(photo.index())}, false},
        {"flag without a reference", {1, 1, {}}, false},
    };
    std::vector<std::uint32_t> rows;
    // All factions are added before the world is built from d.bytes(), and are looked up later by
    // their row.
    for (const Case& c : cases) rows.push_back(d.object(c.name, "Faction").contents(c.record.bytes()).index());
    // One byte is too short for the whole record, so the reader has to stop early and return no
    // photo.
    const std::uint32_t one_byte = d.object("One byte", "Faction").contents(testkit::Bytes{1}).index();
    testkit::GameWorld world({{"Game", d.bytes()}});
    game::World& w = *world;
    const auto photo_of = [&](std::uint32_t row) {
        GameObject* faction = w.global_object(world.ref("Game", row));
        testkit::ScriptFrame f(w, "CFaction::class CImage Photo()");
        f.self(faction->handle).call();
        return f.result_u32();
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::uint32_t got = photo_of(rows[i]);
        if (cases[i].found) {
            ASSERT_NE(got, 0u) << cases[i].name;
            EXPECT_EQ(w.object(got)->name, "Flag");
        } else {
            EXPECT_EQ(got, 0u) << cases[i].name;
        }
    }
    EXPECT_EQ(photo_of(one_byte), 0u);
}

// The fighter stands at the origin and the enemy 100 ahead on z. The enemy is recorded on the
// pilot child and not on the fighter, so the native has to go through the pilot.
struct AttackPosition : AiNatives {
    GameObject* me = nullptr;
    GameObject* enemy = nullptr;
    std::uint32_t out = 0;

    AttackPosition() {
        me = fighter("Me");
        me->is_actor = true;
        enemy = fighter("Enemy");
        enemy->is_actor = true;
        enemy->local.m[11] = 100.0f;
        GameObject* pilot = w.create_child(me, "Pilot", "Actor\\Creature\\Pilot");
        pilot->creature_mut().best_enemy = enemy->handle;
        // Room for the three floats that the native fills in with the chosen place; its return
        // value is the gain.
        out = w.memory.alloc(12, 8);
    }

    float find() {
        testkit::ScriptFrame f(w, "CQRV2Fighter::float FindDesirableAttackPosition(class CVector)");
        f.self(me->handle).arg_u32(0, out).call();
        return f.result_f32();
    }
};

// With the line of sight blocked the native gives the enemy's own position and a gain of 1. One
// query is enough: no other place is probed.
TEST_F(AttackPosition, BlockedLineHeadsForTheEnemy) {
    std::vector<std::pair<game::Vec3, game::Vec3>> asked;
    w.segment_blocked = [&](const game::Vec3& a, const game::Vec3& b) {
        asked.emplace_back(a, b);
        return true;
    };
    EXPECT_EQ(find(), 1.0f);
    EXPECT_EQ(game::read_vec(w.memory, out), (game::Vec3{0, 0, 100}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, (game::Vec3{0, 0, 0})) << "from the fighter";
    EXPECT_EQ(asked[0].second, (game::Vec3{0, 0, 100})) << "to its enemy";
}

// The winning place lies 80 to the side, about 128 from the enemy (the root of 80² + 100²). Going
// straight ahead would leave 20, going straight back 180.
TEST_F(AttackPosition, BestOfEightPlacesAbove) {
    std::vector<float> tops;
    w.floor = [&](float, float, float top) {
        tops.push_back(top);
        return 0.0f;
    };
    const float gain = find();
    const game::Vec3 p = game::read_vec(w.memory, out);
    // Beside the line to the enemy: straight at it is too close, away from
    // it too far.
    EXPECT_NEAR(p[0], 80.0f, 1e-3f);
    EXPECT_NEAR(p[2], 0.0f, 1e-3f);
    EXPECT_NEAR(gain, 0.0f, 1e-5f);
    ASSERT_FALSE(tops.empty());
    for (float top : tops) EXPECT_EQ(top, 25.0f) << "probed from 25 above the place";
}

// The floor lies 1000 below every place, so none is acceptable. The result is the fighter's own
// position with a strongly negative gain, which a caller can tell from the 0 of having no enemy.
TEST_F(AttackPosition, DropsAreRefused) {
    w.floor = [](float, float, float) { return -1000.0f; };
    const float gain = find();
    EXPECT_EQ(game::read_vec(w.memory, out), (game::Vec3{0, 0, 0})) << "stays where it is";
    EXPECT_LT(gain, -9000.0f);
}

TEST_F(AttackPosition, WithoutAnEnemyNothingIsBetter) {
    // The pilot is the fighter's only child, so index 0 finds it.
    w.object(me->children[0]->handle)->creature_mut().best_enemy = 0;
    // Moved off the origin so that the result is seen to be the fighter's position and not just
    // zeros.
    me->local.m[9] = 7.0f;
    EXPECT_EQ(find(), 0.0f);
    EXPECT_EQ(game::read_vec(w.memory, out), (game::Vec3{7, 0, 0}));
    testkit::ScriptFrame none(w, "CQRV2Fighter::float FindDesirableAttackPosition(class CVector)");
    none.self(0).arg_u32(0, out).call();
    EXPECT_EQ(none.result_f32(), 0.0f);
}

// The player is the only candidate offered, so both rows pick the same enemy and differ only in
// user_input. The degradation is -0.4 while that flag is off and 0 while it is on.
TEST_F(AiNatives, BestEnemyDegradesOnlyAgainstJoinablePlayers) {
    GameObject* f = fighter("F");
    game::Pilot record;
    record.skill = 0.9f;
    f->pilot = &record;
    GameObject* pilot = w.create_child(f, "Pilot", "Actor\\Creature\\Pilot");
    GameObject* player = fighter("Player");
    player->creature_mut().own_interest_read = true;
    player->creature_mut().own_interest = 1.0f;
    w.needs_hook = [&](GameObject*) { return std::vector<std::pair<GameObject*, float>>{{player, 1.0f}}; };
    struct Case {
        bool user;
        float degradation;
    };
    for (const Case c : {Case{false, -0.4f}, Case{true, 0.0f}}) {
        // Cleared so that the second row chooses its enemy afresh instead of starting from the
        // first row's choice.
        pilot->creature_mut().best_enemy = 0;
        player->user_input = c.user;
        game::attack_best_enemy(w, *pilot, 1.0f);
        EXPECT_FLOAT_EQ(pilot->creature().quality_degradation, c.degradation) << c.user;
    }
}

}  // namespace
