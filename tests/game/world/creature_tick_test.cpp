/*
 * Steps a single creature by hand and compares position, momentum and flags with worked-out
 * numbers. The physics tests call physics_step on a fighter above a stubbed floor; the friction
 * table calls surface_friction on a bare object. The tick tests go through creature_tick, which
 * adds the replay calls, the tick count and the pulse of the first brain. Replay can take over a
 * creature, and then physics and brain are skipped while the tick is still counted.
 */
#include "game/world/creature_tick.h"

#include <gtest/gtest.h>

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
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;
using game::Vec3;

// One fighter that passes the checks of physics_step, over a flat floor at height 0. The folder is
// declared before the world made from it, and the reference w after the world it is bound to; the
// constructor relies on this order.
class Physics : public ::testing::Test {
protected:
    Physics() : world_(testkit::make_world(folder_)), w(*world_) {
        f = w.create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->fighter_ready = true;
        floor_at(0.0f);
    }

    // Replaces the floor query by one that answers y everywhere and notes the height each search
    // starts from, for the tests that check it.
    void floor_at(float y) {
        w.floor = [this, y](float, float, float top) {
            tops.push_back(top);
            return y;
        };
    }
    // The height lies in m[10] of the local matrix; m[9] beside it is the x position.
    float& y() { return f->local.m[10]; }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
    GameObject* f = nullptr;
    std::vector<float> tops;
};

// A rise of 0.00005 is too small to leave the floor and is set back to 0; the next test shows that
// 0.0002 is enough.
TEST_F(Physics, ATinyRiseStaysOnTheFloorAndFeelsFriction) {
    f->on_floor = true;
    f->momentum = {0.5f, 0.00005f, 0.0f};
    f->jump_flag = true;
    w.physics_step(f);
    EXPECT_TRUE(f->on_floor);
    EXPECT_FALSE(f->jump_flag);
    // jump_flag was still set for the friction: weight 0, the momentum stays.
    EXPECT_EQ(f->momentum[0], 0.5f);
    EXPECT_EQ(f->momentum[1], 0.0f);
    EXPECT_EQ(y(), 0.0f);
    w.physics_step(f);
    // With jump_flag cleared, the second step pulls the momentum a tenth of the way to the resting
    // floor: 0.5 becomes 0.45. The position adds both steps, 0.5 + 0.45 = 0.95.
    EXPECT_EQ(f->momentum[0], 0.5f + (0.0f - 0.5f) * 0.1f);
    EXPECT_EQ(f->local.m[9], 0.5f + (0.5f + (0.0f - 0.5f) * 0.1f));
}

TEST_F(Physics, ARealRiseLeavesTheFloorWithGravity) {
    // A floor this far down counts as none, so nothing catches the fighter again.
    floor_at(-1e30f);
    f->on_floor = true;
    f->momentum = {0.0f, 0.0002f, 0.0f};
    w.physics_step(f);
    EXPECT_FALSE(f->on_floor);
    // Gravity works in the same step in which the fighter leaves the floor, and the position
    // already moves by the reduced momentum, about -0.0368.
    EXPECT_EQ(f->momentum[1], 0.0002f - 0.037f);
    EXPECT_EQ(y(), 0.0002f - 0.037f);
}

struct DropCase {
    float floor;
    bool on_floor;
    float y;
};

// A grounded fighter is put on a floor 2.9 below it, but 3.1 is too far: it comes off the floor
// and keeps its height for this step. A floor above, as at 5, lifts it.
TEST_F(Physics, FollowsAFloorDownByUpTo3) {
    const DropCase cases[] = {{-2.9f, true, -2.9f}, {-3.1f, false, 0.0f}, {5.0f, true, 5.0f}, {-1e30f, false, 0.0f}};
    for (const DropCase& c : cases) {
        y() = 0.0f;
        f->on_floor = true;
        f->momentum = {};
        floor_at(c.floor);
        w.physics_step(f);
        EXPECT_EQ(f->on_floor, c.on_floor) << c.floor;
        EXPECT_EQ(y(), c.y) << c.floor;
    }
}

TEST_F(Physics, FallingLandsRisingPassesThrough) {
    y() = 1.0f;
    // Gravity makes this -2.037, which would carry the fighter from 1 to -1.037. It crosses the
    // floor at 0, is put on it and loses its vertical momentum.
    f->momentum = {0.0f, -2.0f, 0.0f};
    w.physics_step(f);
    EXPECT_TRUE(f->on_floor);
    EXPECT_EQ(y(), 0.0f);
    EXPECT_EQ(f->momentum[1], 0.0f);
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(tops[0], 8.0f + 1.0f);  // the higher of the old and new y

    // Below the floor and rising, the fighter moves to -0.537 and is not pulled up to 0, since
    // only a fall can land.
    y() = -1.0f;
    f->on_floor = false;
    f->momentum = {0.0f, 0.5f, 0.0f};
    w.physics_step(f);
    EXPECT_FALSE(f->on_floor);
    EXPECT_EQ(y(), -1.0f + (0.5f - 0.037f));
}

struct GravityCase {
    float multiplier, recover, after;
};

TEST_F(Physics, GravityMultiplierRecoversTowardsOne) {
    const GravityCase cases[] = {{0.5f, 0.2f, 0.7f}, {1.5f, 0.2f, 1.3f}, {0.5f, 1.0f, 1.0f}, {3.0f, 5.0f, 1.0f},
                                 {1.0f, 0.5f, 1.0f}};
    for (const GravityCase& c : cases) {
        f->gravity_multiplier = c.multiplier;
        f->gravity_recover = c.recover;
        f->on_floor = false;
        f->momentum = {};
        y() = 10.0f;
        w.physics_step(f);
        EXPECT_FLOAT_EQ(f->gravity_multiplier, c.after);
        // The step uses the multiplier as it was before recovering: 0.5 gives -0.0185, not the
        // value for 0.7.
        EXPECT_EQ(f->momentum[1], -0.037f * c.multiplier);
    }
}

TEST_F(Physics, OnlyLinkedAndEnabledFightersMove) {
    f->invulnerable_frames = 2;
    f->momentum = {1, 0, 0};
    f->fighter_ready = false;
    w.physics_step(f);
    EXPECT_EQ(f->local.m[9], 0.0f);
    f->fighter_ready = true;
    f->physics_enabled = false;
    w.physics_step(f);
    EXPECT_EQ(f->local.m[9], 0.0f);
    // Both skipped steps must also leave the invulnerable frames alone; they run down only in a
    // step that is really taken.
    EXPECT_EQ(f->invulnerable_frames, 2);
    f->physics_enabled = true;
    w.physics_step(f);
    EXPECT_EQ(f->local.m[9], 1.0f);
    EXPECT_EQ(f->invulnerable_frames, 1);
}

// The surface is the velocity of the ground, after is the momentum expected, and recorded is the
// last_surface_velocity expected.
struct FrictionCase {
    const char* what;
    float traction;
    bool jump;
    Vec3 momentum;
    Vec3 surface;
    Vec3 after;
    Vec3 recorded;
};

TEST(SurfaceFriction, Table) {
    // With traction 0 the surface velocity is not even recorded; with the jump flag it is recorded
    // but does not pull. Halving the traction from 1 to 0.5 cuts the pull to a quarter, from 0.1
    // to 0.025, and traction 2 takes over the surface velocity at once.
    const FrictionCase cases[] = {
        {"traction 0", 0.0f, false, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}},
        {"jump flag", 1.0f, true, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {2, 0, 0}},
        {"traction 2 snaps", 2.0f, false, {0.3f, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"traction 1 pulls", 1.0f, false, {1, 0, 0}, {0, 0, 0}, {0.9f, 0, 0}, {0, 0, 0}},
        {"traction 0.5", 0.5f, false, {1, 0, 0}, {0, 0, 0}, {1.0f - 0.05f * 0.5f, 0, 0}, {0, 0, 0}},
    };
    for (const FrictionCase& c : cases) {
        GameObject f;
        f.traction = c.traction;
        f.jump_flag = c.jump;
        f.momentum = c.momentum;
        game::surface_friction(f, 1.0f, c.surface);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(f.momentum[i], c.after[i]) << c.what;
            EXPECT_EQ(f.last_surface_velocity[i], c.recorded[i]) << c.what;
        }
    }
}

TEST_F(Physics, CreatureTickOrder) {
    auto& replay = testkit::replay_record(w);
    y() = 5.0f;
    w.creature_tick(f);
    EXPECT_EQ(f->tick_count, 1u);
    EXPECT_LT(y(), 5.0f);  // gravity
    EXPECT_EQ(replay.calls,
              (std::vector<std::string>{"creature_state_tick", "creature_state_tick_end", "replay_held"}));

    // Recorded states drive it: no physics, but the tick still counts.
    replay.calls.clear();
    replay.recorded.insert(f);
    const float before = y();
    w.creature_tick(f);
    EXPECT_EQ(y(), before);
    EXPECT_EQ(f->tick_count, 2u);
    EXPECT_EQ(replay.calls,
              (std::vector<std::string>{"creature_state_tick", "creature_state_tick_end", "replay_held"}));
}

}  // namespace

namespace {

// Main counts once and then gives up the frame, so one pulse of the brain adds exactly one to the
// count.
constexpr const char* kCounter = R"(class Counter Creature
behavior Count
state Main
  while (1) {
    Count();
    exEndFrame();
  }
end
)";

// The creature tick pulses a creature's first brain unless replay drives it.
TEST(CreatureTickBrains, FirstBrainPulsedUnlessReplayHandles) {
    // The script calls Count(), so its signature has to be in the registry interface next to the
    // usual ones; the native behind it is put in below.
    std::vector<std::string> keys = testkit::registry_signatures();
    keys.push_back("CObject::Count()");
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b, keys);
    testkit::add_script_class(b, kCounter);
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    int counted = 0;
    game::insert_native(w, "CObject::Count()", [&](const game::NativeContext&) { ++counted; });

    GameObject* c = w.create_child(nullptr, "C", "Actor\\Creature");
    c->rate_cache = 20;
    game::Brain* brain = w.attach_brain(c, w.data.find("Class", "Counter"), "Main");
    ASSERT_TRUE(brain);
    w.start_brain(brain);
    // Starting the brain may already run the script, so the later checks compare with the count
    // from here and not with zero.
    const int started = counted;
    w.creature_tick(c);
    EXPECT_EQ(counted, started + 1);
    testkit::replay_record(w).recorded.insert(c);
    w.creature_tick(c);
    EXPECT_EQ(counted, started + 1);
    EXPECT_EQ(c->tick_count, 2u);
    // Without a creature rate the tick leaves the brain to its own job.
    testkit::replay_record(w).recorded.clear();
    c->rate_cache = 0;
    w.creature_tick(c);
    EXPECT_EQ(counted, started + 1);
}

}  // namespace
