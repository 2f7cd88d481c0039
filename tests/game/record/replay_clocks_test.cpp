// The creature clocks: re-ticks of a creature behind the scene time, holds of
// one ahead of it, delta ticks, the pending time updates and whether a
// recording drives an object.
#include "game/record/replay_clocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "game/record/session_record.h"
#include "game/record/state_capture.h"
#include "game/world/brain.h"
#include "record_fixture.h"

namespace {

using game::GameObject;
using record_test::RecordWorld;

// A stand-in for "the state hooks ran for this state": a restore clears it.
void* const kHooked = reinterpret_cast<void*>(std::uintptr_t(0x10));

// The references point into r, which therefore has to be declared first. Tick n of Bot starts at
// 1000 + period × n, and at_tick, clock() and state_at_tick share this numbering, so a test can
// speak in ticks where the game functions take scene milliseconds.
struct Clocks : testing::Test {
    RecordWorld r;
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();
    GameObject* bot = r.make("Bot");
    std::uint32_t period = w.creature_rate(bot);

    // Bot's clock counts ticks from scene time 1000, and has ticked.
    game::Clock& clock() {
        game::Clock& c = game::clock_of(rw, bot, period, 1000);
        // Without this flag set_time would take the creature for one that has never ticked and
        // tick it once first, which a later test covers by itself.
        c.ticked = true;
        return c;
    }
    std::uint32_t at_tick(std::uint32_t tick) const { return 1000 + period * tick; }
    // A state of Bot stamped with that tick.
    void state_at_tick(std::uint32_t tick) {
        // register_state stamps a state with the creature's present count, so the count is moved
        // for the capture and put back, leaving Bot where the test had it.
        const std::uint32_t was = bot->tick_count;
        bot->tick_count = tick;
        game::register_state(rw, bot, {});
        bot->tick_count = was;
    }
};

TEST_F(Clocks, ACreatureFarBehindIsReTickedOneHundredTimesUpToItsTarget) {
    // The scene times written as plain numbers in these tests depend on a 20 ms tick;
    // at_tick(250), for instance, is 1000 + 20 × 250 = 6000.
    ASSERT_EQ(period, 20u);
    clock();
    rw.role = game::NetRole::kServer;  // re-ticks count as rollback ticks
    // 250 ticks behind: the re-ticks begin at tick 150, so a state of tick
    // 149 is passed over and one of tick 150 is taken.
    state_at_tick(149);
    bot->hooked_state = kHooked;
    game::set_time(rw, bot, at_tick(250));
    EXPECT_EQ(rw.counters.rollback_ticks, 100u);
    EXPECT_EQ(bot->tick_count, 250u);
    EXPECT_EQ(rw.clocks.at(bot->handle).max_tick, 250u);
    EXPECT_EQ(bot->hooked_state, kHooked) << "tick 149 was never re-ticked";

    state_at_tick(150);
    // Putting the count back recreates the gap of 250, so the same re-ticks run again, this time
    // with a state at their first tick. The counter adds up to 100 + 100.
    bot->tick_count = 0;
    game::set_time(rw, bot, at_tick(250));
    EXPECT_EQ(rw.counters.rollback_ticks, 200u);
    EXPECT_EQ(bot->hooked_state, nullptr) << "tick 150's state was restored";
    EXPECT_FALSE(game::replay_held(rw, bot));
}

TEST_F(Clocks, SmallGapsAndTimesBeforeTheBaseAreSetWithoutTicks) {
    clock();
    rw.role = game::NetRole::kServer;
    bot->tick_count = 10;
    // This is scene time 1219, and (1219 - 1000) / 20 is 10 with the rest dropped, so the creature
    // is already where it should be.
    game::set_time(rw, bot, at_tick(10) + period - 1);
    EXPECT_EQ(bot->tick_count, 10u);
    bot->tick_count = 10;
    // Scene time 1245 gives 245 / 20 = 12, two ticks more than the count.
    game::set_time(rw, bot, at_tick(12) + 5);
    EXPECT_EQ(bot->tick_count, 12u) << "two ticks behind: re-ticked";
    EXPECT_EQ(rw.counters.rollback_ticks, 2u);
    // One millisecond before the base of 1000. The difference would wrap to a huge tick in
    // unsigned arithmetic, so such times count as tick 0.
    game::set_time(rw, bot, 999);
    EXPECT_EQ(bot->tick_count, 0u) << "before the clock's base";
}

TEST_F(Clocks, ACreatureAheadIsHeldUntilTheSceneCatchesUp) {
    clock();
    bot->tick_count = 250;
    game::set_time(rw, bot, at_tick(200));
    EXPECT_EQ(bot->tick_count, 200u);
    EXPECT_TRUE(game::replay_held(rw, bot));
    // These 51 ticks take the count from 200 to 251. The creature is still held before the last of
    // them and is free after it.
    for (int i = 0; i <= 50; ++i) {
        ASSERT_TRUE(game::replay_held(rw, bot)) << i;
        w.creature_tick(bot);  // driven: no physics, no brain
    }
    EXPECT_FALSE(game::replay_held(rw, bot)) << "free once its counter is back at the held maximum";
    EXPECT_EQ(bot->tick_count, 251u);
}

TEST_F(Clocks, ACreatureThatNeverTickedTicksOnceAtTheCurrentTime) {
    // The clock is based on the current time, tick 0 at 400 ms; the one
    // tick counts as tick 0, then it is re-ticked up to its target.
    w.scene_ms = 400;
    rw.role = game::NetRole::kServer;
    // clock() was not called, so set_time has to make the clock itself. With its base at 400 the
    // target is (440 - 400) / 20 = 2.
    game::set_time(rw, bot, 440);
    EXPECT_TRUE(rw.clocks.at(bot->handle).ticked);
    EXPECT_EQ(rw.clocks.at(bot->handle).base, 400u);
    EXPECT_EQ(bot->tick_count, 2u);
    EXPECT_EQ(rw.counters.rollback_ticks, 2u);
}

TEST_F(Clocks, DeltaTickedObjectsTakeTheirStatesOncePerSceneTimeStep) {
    GameObject* prop = r.make("Prop", "Actor");
    game::Brain* b = w.attach_brain(prop, w.data.find("Behavior", "Keeper"), "Main");
    // The address of one replicated member in the brain's script memory. The test changes it
    // through put and reads it through get, which shows whether a state was restored over it.
    const std::uint32_t counter = b->instance.members + testkit::replicated::kRaw4;
    const auto put = [&](std::uint32_t v) { std::memcpy(w.memory.ptr(counter, 4), &v, 4); };
    const auto get = [&] {
        std::uint32_t v;
        std::memcpy(&v, w.memory.read(counter, 4), 4);
        return v;
    };

    w.scene_ms = 0;
    game::creature_delta_tick(rw, prop);
    EXPECT_EQ(rw.clocks.count(prop->handle), 1u);
    EXPECT_FALSE(rw.clocks.at(prop->handle).ticked) << "nothing at time 0";
    w.scene_ms = 30;
    put(7);
    game::register_state(rw, prop, {});
    w.scene_ms = 40;
    game::creature_delta_tick(rw, prop);
    EXPECT_EQ(prop->tick_count, 40u);
    // A marker: if the state of 30, which holds 7, were taken again in the next step, this 8 would
    // be overwritten.
    put(8);
    w.scene_ms = 60;
    game::creature_delta_tick(rw, prop);
    EXPECT_EQ(get(), 8u) << "the state of 30 is older than the step from 41";
    w.scene_ms = 70;
    put(9);
    game::register_state(rw, prop, {});
    // Differs from the 9 just captured, so reading 9 after the step proves a restore and not a
    // value left in place.
    put(10);
    w.scene_ms = 80;
    game::creature_delta_tick(rw, prop);
    EXPECT_EQ(get(), 9u) << "the state of 70 lies in the step";
    EXPECT_EQ(prop->tick_count, 80u);
}

TEST_F(Clocks, PendingTimeUpdatesOfTheSceneCatchUpWithCommandsSwitchedOff) {
    clock();
    w.scene_ms = at_tick(5);
    // The second handle belongs to no live object. It has to be dropped from the list as well, or
    // it would wait there for ever.
    rw.pending_time_updates = {bot->handle, 0x7FFFFF00u};
    game::replay_temporal_update(rw, nullptr);
    EXPECT_TRUE(rw.pending_time_updates.empty()) << "its own and the dead handle are taken";
    EXPECT_EQ(bot->tick_count, 5u);
    // Catching up sets this flag for a while; left on, it would keep commands switched off for the
    // rest of the game.
    EXPECT_FALSE(w.restoring_states);

    GameObject* scene = w.create("Elsewhere", "Scene");
    rw.pending_time_updates = {bot->handle};
    game::replay_temporal_update(rw, scene);
    EXPECT_EQ(rw.pending_time_updates.size(), 1u) << "another scene's clock";
}

TEST_F(Clocks, AResetClockMovesCreaturesOnlyInPlaybackOrNetworkPlay) {
    clock();
    bot->tick_count = 3;
    game::replay_set_time(rw, bot, at_tick(9));
    EXPECT_EQ(bot->tick_count, 3u) << "single player";
    // A record that is attached but not being recorded counts as a playback, and that is what lets
    // the second call move the creature.
    rw.record = std::make_shared<game::SessionRecord>();
    game::replay_set_time(rw, bot, at_tick(9));
    EXPECT_EQ(bot->tick_count, 9u) << "playing";
}

TEST_F(Clocks, RecordingsDriveAnObjectThroughItsOwnManagerOrItsOwners) {
    EXPECT_FALSE(game::replay_driven(rw, bot)) << "nothing is played";
    rw.record = std::make_shared<game::SessionRecord>();
    EXPECT_FALSE(game::replay_driven(rw, bot)) << "joined, not linked to a timeline";
    game::manager_of(rw, bot)->replayed = true;
    EXPECT_TRUE(game::replay_driven(rw, bot));
    GameObject* part = r.make("Plain");
    part->component_of = bot;
    EXPECT_TRUE(game::replay_driven(rw, part)) << "through its component owner";
    GameObject* a = r.make("Plain");
    GameObject* b = r.make("Plain");
    // Two objects that own each other: a walk up the owners without an end condition would never
    // return.
    a->component_of = b;
    b->component_of = a;
    EXPECT_FALSE(game::replay_driven(rw, a)) << "an owner cycle ends";
    EXPECT_FALSE(game::replay_driven(rw, nullptr));
}

}  // namespace
