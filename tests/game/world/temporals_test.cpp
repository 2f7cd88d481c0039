/*
 * Checks how the world runs periodic jobs on scene time. Jobs with the same period, clock and
 * layer share a set, and each set holds the time it is next due. A pass moves the scene time
 * forward and runs the sets that fall due within it, earliest first, each at the start of the
 * period that is ending. Most cases add jobs by hand and read back a log of names and times, while
 * later ones build a world from sample data and register creatures, fighters or monitors.
 * Registering is what gives those objects their jobs and links fighters as opponents.
 */
#include <gtest/gtest.h>

#include "game/world/brain.h"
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
#include "testkit/game_builders.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using Temporal = game::World::Temporal;

class Temporals : public ::testing::Test {
protected:
    // The hook notes the scene time during the job, not after the pass, which is how the tests can
    // see the time a set was run at.
    Temporals() : world_(testkit::make_world(folder_)), w(*world_) {
        w.simple_physics->on_sample = [this](GameObject* o) { log_.emplace_back(o->name, w.scene_ms); };
    }

    // A momentum-monitor job logs the scene time it ran at.
    GameObject* monitor(std::uint32_t period, const char* name, GameObject* clock = nullptr) {
        GameObject* o = w.create_child(nullptr, name, "Physics\\MomentumMonitor");
        // The job carries the object's handle, not its pointer. A null clock puts it on the
        // scene's own time.
        w.add_temporal(period, {Temporal::kMonitor, o->handle, nullptr}, clock);
        return o;
    }

    // Taking the log also empties it, so each check sees just the runs since the last one.
    std::vector<std::pair<std::string, std::uint32_t>> log() {
        return std::exchange(log_, {});
    }

    // The due times come in the order the sets are stored, which in these tests is the order they
    // were made.
    std::vector<std::uint32_t> dues() {
        std::vector<std::uint32_t> out;
        for (const auto& s : w.temporal_sets) out.push_back(s.due);
        return out;
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
    std::vector<std::pair<std::string, std::uint32_t>> log_;
};

// A new set is due at the first multiple of its period strictly after the scene time. At 20 ms,
// period 16 gives 32 and period 20 gives 40, not 20. The pass to 40 runs them at 32 - 16 = 16 and
// 40 - 20 = 20, then moves each due time on by one period, to 48 and 60.
TEST_F(Temporals, SetsRunInDueOrderAtTheStartOfTheirPeriod) {
    w.scene_ms = 20;
    monitor(16, "M16");
    monitor(20, "M20");
    EXPECT_EQ(dues(), (std::vector<std::uint32_t>{32, 40}));
    w.pass_scene(nullptr, 20);
    EXPECT_EQ(log(), (std::vector<std::pair<std::string, std::uint32_t>>{{"M16", 16}, {"M20", 20}}));
    EXPECT_EQ(w.scene_ms, 40u);
    EXPECT_EQ(dues(), (std::vector<std::uint32_t>{48, 60}));
}

// B is due at 10 and runs first, at time 0. Both sets are then due at 20, and A goes before B
// because its set was made first, although B's period is shorter.
TEST_F(Temporals, EqualDueTimesRunInCreationOrder) {
    monitor(20, "A");
    monitor(10, "B");
    w.pass_scene(nullptr, 20);
    EXPECT_EQ(log(), (std::vector<std::pair<std::string, std::uint32_t>>{{"B", 0}, {"A", 0}, {"B", 10}}));
}

// The end of the step is inclusive. The set is due at 20, so a pass ending at 19 leaves it waiting
// and one more millisecond runs it.
TEST_F(Temporals, ASetDueAtTheEndOfTheStepRunsOneLaterDoesNot) {
    monitor(20, "OnTime");
    w.pass_scene(nullptr, 19);
    EXPECT_TRUE(log().empty());
    w.pass_scene(nullptr, 1);
    EXPECT_EQ(log().size(), 1u);
    EXPECT_EQ(w.scene_ms, 20u);
}

// A long step is not shortened or merged into one run: 2000 / 16 = 125 runs, the last of them due
// exactly at 2000.
TEST_F(Temporals, ALongStepRunsAShortSetOncePerPeriod) {
    monitor(16, "M");
    w.pass_scene(nullptr, 2000);
    EXPECT_EQ(log().size(), 125u);
    EXPECT_EQ(w.scene_ms, 2000u);
}

// Adding the same job again to a set with the same period changes nothing, and a period of 0 makes
// neither a set nor a job. A different period makes a second set even for the same job.
TEST_F(Temporals, JobsAreAddedOncePerSet) {
    GameObject* o = w.create_child(nullptr, "O", "Physics\\MomentumMonitor");
    const Temporal job{Temporal::kMonitor, o->handle, nullptr};
    w.add_temporal(16, job, nullptr);
    w.add_temporal(16, job, nullptr);
    w.add_temporal(0, job, nullptr);
    ASSERT_EQ(w.temporal_sets.size(), 1u);
    EXPECT_EQ(w.temporal_sets[0].jobs.size(), 1u);
    w.add_temporal(20, job, nullptr);
    EXPECT_EQ(w.temporal_sets.size(), 2u);
}

// The creature is treated as GUI because its root is flagged; its own flag is not touched. The
// clock passed in is dropped for such objects, so the set ends up with a null clock.
TEST_F(Temporals, GuiObjectsGetTheirLayersSets) {
    GameObject* root = w.create_child(nullptr, "Menu", "Folder");
    root->gui = true;
    GameObject* creature = w.create_child(root, "C", "Actor\\Creature");
    GameObject* key = w.create_child(nullptr, "Session", "Session");
    w.add_temporal(20, {Temporal::kCreature, creature->handle, nullptr}, key);
    ASSERT_EQ(w.temporal_sets.size(), 1u);
    EXPECT_EQ(w.temporal_sets[0].layer, 1);
    EXPECT_EQ(w.temporal_sets[0].clock, nullptr);
    // The layer is one more than the root's gui_layer, so 1 here gives 2, while the untouched root
    // above gave 1.
    root->gui_layer = 1;
    EXPECT_EQ(w.temporal_scene({Temporal::kCreature, creature->handle, nullptr}), 2);
}

// The rate is found by climbing to the nearest creature record, so Limb gets the 20 of its parent
// Fast. A record with rate_version 5, an actor with no creature above it and an object made at run
// time without data all give 0.
TEST_F(Temporals, CreatureRatesComeFromTheNearestCreaturesData) {
    testkit::SampleData d;
    testkit::CreatureRecord fast;
    fast.rate = 20;
    testkit::CreatureRecord odd;
    odd.rate_version = 5;
    auto c = d.creature("Fast", fast);
    d.actor("Limb", c);
    d.creature("Odd", odd);
    d.actor("NoCreature");
    testkit::GameFolder folder;
    folder.add("C", d);
    auto world = testkit::make_world(folder);
    GameObject* root = world->instantiate_file("C");
    const qb::ObjectsFile* file = world->data.file("C");
    EXPECT_EQ(world->creature_rate(root), 20u);
    EXPECT_EQ(world->creature_rate(root->children[0]), 20u);
    EXPECT_EQ(root->rate_cache, 20);
    EXPECT_EQ(world->creature_rate(world->object_for(file, 2)), 0u);
    EXPECT_EQ(world->creature_rate(world->object_for(file, 3)), 0u);
    GameObject* runtime = world->create_child(nullptr, "R", "Actor\\Creature");
    EXPECT_EQ(world->creature_rate(runtime), 0u);
    root->rate_cache = 33;  // cached: the data is not read again
    EXPECT_EQ(world->creature_rate(root), 33u);
}

// With the network format on, the tick base is the start of the current 20 ms period: 45 gives 40
// and 85 gives 80. At 10 that start would be 0, and the base is 1 instead. Without the format it
// stays 0, though the set is due at the same time.
TEST_F(Temporals, RegisteringACreatureUnderNetworkStatesSetsItsTickBase) {
    struct Case {
        std::uint32_t scene_ms;
        bool net_format;
        std::uint32_t due, tick_base, tick_count;
    };
    const Case cases[] = {
        {45, true, 60, 40, 0},
        {10, true, 20, 1, 0},
        {85, true, 100, 80, 0},
        {45, false, 60, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene_ms);
        testkit::SampleData d;
        d.creature("C", {});
        testkit::GameFolder folder;
        folder.add("C", d);
        auto world = testkit::make_world(folder);
        testkit::replay_record(*world).net_format = c.net_format;
        world->scene_ms = c.scene_ms;
        GameObject* creature = world->instantiate_file("C");
        world->register_creature(creature);
        // Registering again must not add a second job, which the job count below checks.
        world->register_creature(creature);
        ASSERT_EQ(world->temporal_sets.size(), 1u);
        EXPECT_EQ(world->temporal_sets[0].jobs.size(), 1u);
        EXPECT_EQ(world->temporal_sets[0].due, c.due);
        EXPECT_EQ(creature->tick_base, c.tick_base);
        EXPECT_EQ(creature->tick_count, c.tick_count);
    }
}

// Linking works both ways: when the second fighter registers, the first one's list gains it too.
// The objects from instantiate_file that the copies were made from appear in neither list.
TEST_F(Temporals, FightersLinkWithTheFightersInTheScene) {
    testkit::SampleData d;
    auto a = d.fighter("A", {});
    d.fighter("B", {});
    d.pilot("Pilot", {}, a);
    testkit::GameFolder folder;
    folder.add("F", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("F");
    const qb::ObjectsFile* file = world->data.file("F");
    GameObject* fa = world->copy_tree(*world->object_for(file, 0), false);
    GameObject* fb = world->copy_tree(*world->object_for(file, 1), false);
    world->register_creature(fa);
    world->register_creature(fb);
    EXPECT_TRUE(fa->fighter_ready && fb->fighter_ready);
    EXPECT_EQ(world->opponents(*fa), std::vector<std::uint32_t>{fb->handle});
    EXPECT_EQ(world->opponents(*fb), std::vector<std::uint32_t>{fa->handle});
    EXPECT_EQ(fa->team, -1);  // its pilot names no faction
}

TEST_F(Temporals, AFighterLinksWithThoseInTheSceneAsItLinksAndTheirCopiesAfter) {
    // A and B link; B leaves the scene; C links with A only; B's copy D,
    // made then, starts with B's list and links with E, which links last.
    testkit::SampleData d;
    d.fighter("A", {});
    d.fighter("B", {});
    d.fighter("C", {});
    d.fighter("E", {});
    testkit::GameFolder folder;
    folder.add("F", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("F");
    const qb::ObjectsFile* file = world->data.file("F");
    std::vector<GameObject*> f;
    for (std::uint32_t i = 0; i < 4; ++i) f.push_back(world->copy_tree(*world->object_for(file, i), false));
    GameObject *a = f[0], *b = f[1], *c = f[2], *e = f[3];
    world->register_creature(a);
    world->register_creature(b);
    // With B out of the scene while C registers, neither gets the other in its list, and B's later
    // return does not make up for it.
    b->set_inactive(true);
    world->register_creature(c);
    EXPECT_EQ(world->opponents(*b), std::vector<std::uint32_t>{a->handle}) << "read before the copy";
    GameObject* copy = world->copy_tree(*b, false);
    b->set_inactive(false);
    // Both must be back in the scene before E registers, since linking looks only at the fighters
    // present at that moment.
    copy->set_inactive(false);
    world->register_creature(e);
    // The copy took over B's list, but A's own list did not gain the copy. Being an opponent need
    // not be mutual for copies.
    EXPECT_EQ(world->opponents(*a), (std::vector<std::uint32_t>{b->handle, c->handle, e->handle}));
    EXPECT_EQ(world->opponents(*b), (std::vector<std::uint32_t>{a->handle, e->handle}));
    EXPECT_EQ(world->opponents(*c), (std::vector<std::uint32_t>{a->handle, e->handle}));
    EXPECT_EQ(world->opponents(*copy), (std::vector<std::uint32_t>{a->handle, e->handle}));
    EXPECT_EQ(world->opponents(*e), (std::vector<std::uint32_t>{a->handle, b->handle, c->handle, copy->handle}));
}

// A pass on a clock that has not been started still makes it the clock in use, but runs no job and
// leaves its time at 0. After scene_genesis the same 20 ms pass runs the 16 ms set once.
TEST_F(Temporals, AnUnstartedClockMakesNoPass) {
    GameObject* key = w.create_child(nullptr, "Session", "Session");
    monitor(16, "M", key);
    w.pass_scene(key, 20);
    EXPECT_EQ(w.clock_in_use, key);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(w.clock_ms(key), 0u);
    w.scene_genesis(key);
    w.pass_scene(key, 20);
    EXPECT_EQ(log().size(), 1u);
    EXPECT_EQ(w.clock_ms(key), 20u);
}

// The imposed time and the override flag hold only while the callback runs; afterwards both are as
// they were before.
TEST_F(Temporals, AtSceneMsImposesATimeAndPutsItBack) {
    w.scene_ms = 5;
    std::uint32_t seen = 0;
    bool overridden = false;
    w.at_scene_ms(99, [&] {
        seen = w.scene_ms;
        overridden = w.time_overridden;
    });
    EXPECT_EQ(seen, 99u);
    EXPECT_TRUE(overridden);
    EXPECT_EQ(w.scene_ms, 5u);
    EXPECT_FALSE(w.time_overridden);
}

}  // namespace

namespace {

// Ball links three physics properties and all three are found, but just the first gets a job: the
// second is disabled and the third is of another class. Registering Ball twice still leaves one
// job, in a set whose period is the record's rate of 32.
TEST(Monitors, ListedMomentumMonitorsGetJobsAtTheirRate) {
    testkit::SampleData d;
    auto on = d.object("On", "Physics\\MomentumMonitor").contents(testkit::MonitorRecord{.rate = 32}.contents());
    auto off = d.object("Off", "Physics\\MomentumMonitor")
                   .contents(testkit::MonitorRecord{.enabled = false, .rate = 32}.contents());
    auto other = d.object("Other", "Physics\\Simple").contents(testkit::SimplePhysicsRecord{}.contents());
    auto ball_row = d.actor("Ball").links(testkit::property_links(
        {testkit::Ref::local(on.index()), testkit::Ref::local(off.index()), testkit::Ref::local(other.index())}));
    auto plain_row = d.actor("Plain");
    testkit::GameFolder folder;
    folder.add("M", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("M");
    GameObject* ball = w->global_object({f, ball_row.index()});
    GameObject* plain = w->global_object({f, plain_row.index()});
    w->register_monitors(ball);
    w->register_monitors(ball);
    w->register_monitors(plain);  // its data lists no monitor
    const std::vector<GameObject*> properties = w->simple_physics->physics_of(ball);
    ASSERT_EQ(properties.size(), 3u);
    ASSERT_EQ(w->temporal_sets.size(), 1u);
    EXPECT_EQ(w->temporal_sets[0].period, 32u);
    EXPECT_EQ(w->temporal_sets[0].jobs, (std::vector<Temporal>{{Temporal::kMonitor, properties[0]->handle, nullptr}}));
}

}  // namespace
