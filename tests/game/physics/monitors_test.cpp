// Momentum monitors, the momentum at a point and the two rotation helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "game/physics/monitors.h"
#include "game/physics/simple_physics.h"
#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Vec3;

// Puts momentum sources under actors by hand and compares the velocities they report, in units per
// millisecond. A motion test creates a physics object, moves or turns its actor, then either calls
// the periodic tick or advances the scene clock, and reads the momentum at a point or the
// rotational momentum. Order matters there, since a measurement is the difference from the sample
// before it. A later group builds monitors from stored records and checks which actor they
// measure, and the last pair compares the trace printed by a child process.
constexpr float kPi = 3.14159265f;

// Local rotation rows of a turn by `angle` about y, right-handed.
void turn_y(GameObject* o, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // The first row is where local +x ends up: at a quarter turn c is about 0 and s is 1, which
    // gives (0, 0, -1).
    testkit::PhysicsScene::turn(o, {c, 0, -s}, {0, 1, 0}, {s, 0, c});
}

// Compares with a tolerance because the expected numbers come from divisions, sines and cosines
// and need not match bit for bit.
void expect_near(const Vec3& got, const Vec3& want, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

// Members are initialised in declaration order: w and sp refer into scene and actor is created by
// it, so scene has to stay first.
struct MomentumMonitors : testing::Test {
    testkit::PhysicsScene scene;
    game::World& w = scene.world();
    game::SimplePhysicsSystem& sp = *w.simple_physics;
    GameObject* actor = scene.actor("A");

    // A run-time monitor of the actor, switched on at that rate.
    GameObject* monitor(std::int32_t rate) {
        GameObject* p = w.create_child(actor, "M", "Physics\\MomentumMonitor");
        // This object has no stored record to read, so its settings are filled in here. The tests
        // then call monitor_tick themselves.
        game::MomentumMonitor& m = sp.monitor(p);
        m.enabled = true;
        m.rate = rate;
        return p;
    }
};

// The stored momentum is a step per period: 2 with period 20 gives 2 / 20 = 0.1 per ms. Period 0
// means no division, so 2 comes back unchanged, and a disabled object contributes nothing.
TEST_F(MomentumMonitors, SimplePhysicsMomentumPerMs) {
    struct Case {
        const char* name;
        std::int32_t period;
        bool enabled;
        Vec3 want;
    };
    const Case cases[] = {
        {"period 20", 20, true, {0.1f, 0, 0}},
        {"period 0", 0, true, {2, 0, 0}},
        {"disabled", 20, false, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new actor per case keeps the physics objects of earlier cases out of the result.
        GameObject* a = scene.actor("Prop");
        game::SimplePhysics& s = sp.state(w.create_child(a, "P", "Physics\\Simple"));
        s.period = c.period;
        s.enabled = c.enabled;
        s.momentum = {2, 0, 0};
        expect_near(sp.momentum_at(a, {5, 5, 5}), c.want);
    }
    EXPECT_EQ(sp.momentum_at(scene.actor("Still"), {1, 2, 3}), (Vec3{0, 0, 0}));
}

// With no period of its own the property divides by the creature's rate_cache, 4 / 40 = 0.1. Once
// its own period is 8 that one wins, 4 / 8 = 0.5.
TEST_F(MomentumMonitors, CreaturePropertyGoesByTheCreaturePeriodWithoutItsOwn) {
    GameObject* c = scene.actor("C", nullptr, "Actor\\Creature");
    c->rate_cache = 40;
    GameObject* p = w.create_child(c, "P", "Physics\\Simple");
    sp.creature_properties[c] = p;
    sp.state(p).momentum = {0, 4, 0};
    expect_near(sp.momentum_at(c, {}), {0, 0.1f, 0});
    sp.state(p).period = 8;
    expect_near(sp.momentum_at(c, {}), {0, 0.5f, 0});
}

TEST_F(MomentumMonitors, PeriodicSamples) {
    GameObject* p = monitor(40);
    testkit::PhysicsScene::move(actor, {3, 0, 0});
    // The actor already stands at x = 3, but there is no earlier sample to compare with, so this
    // tick just stores the place.
    sp.monitor_tick(p);
    EXPECT_EQ(sp.momentum_at(actor, {}), (Vec3{0, 0, 0})) << "a first sample shows no motion";
    testkit::PhysicsScene::move(actor, {11, 0, 0});
    sp.monitor_tick(p);
    // The step is 11 - 3 = 8 over 40 ms. The scene clock is not advanced here, so the time between
    // samples is taken from the rate.
    expect_near(sp.momentum_at(actor, {}), {0.2f, 0, 0});
    sp.monitor(p).enabled = false;
    EXPECT_EQ(sp.momentum_at(actor, {}), (Vec3{0, 0, 0}));
}

TEST_F(MomentumMonitors, Turns) {
    struct Case {
        const char* name;
        float sin, cos;  // exact, so that a half turn is exactly one
        std::int32_t rate;
        Vec3 want;
    };
    // The result is the turn axis times the angle per ms: (pi / 2) / 50 = pi / 100 about +y. The
    // matrix of a half turn is symmetric and does not tell one sense of turning from the other,
    // and zero is expected for it.
    const Case cases[] = {
        {"quarter turn in 50 ms", 1, 0, 50, {0, kPi / 100, 0}},
        {"half turn", 0, -1, 50, {0, 0, 0}},
        {"no turn", 0, 1, 20, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // monitor() works on the member actor, so replacing it gives the case a monitor without
        // earlier samples.
        actor = scene.actor("Turning");
        GameObject* p = monitor(c.rate);
        sp.monitor_tick(p);
        testkit::PhysicsScene::turn(actor, {c.cos, 0, -c.sin}, {0, 1, 0}, {c.sin, 0, c.cos});
        sp.monitor_tick(p);
        expect_near(sp.rotational_momentum(actor), c.want);
    }
}

TEST_F(MomentumMonitors, APureTurnMovesPointsByTheirDistance) {
    testkit::PhysicsScene::move(actor, {1, 2, 3});
    GameObject* p = monitor(50);
    // Sampling after the move and before the turn leaves the turn as the sole difference between
    // the two samples.
    sp.monitor_tick(p);
    turn_y(actor, kPi / 2);
    sp.monitor_tick(p);
    expect_near(sp.momentum_at(actor, {1, 2, 3}), {0, 0, 0});
    const Vec3 near = sp.momentum_at(actor, {2, 2, 3});
    const Vec3 far = sp.momentum_at(actor, {5, 2, 3});
    // Turning +x about +y heads towards -z.
    EXPECT_LT(near[2], 0.0f);
    EXPECT_NEAR(far[2], 4 * near[2], 1e-4f);
}

// With rate 0 the query itself takes the measurement: (5 - 0) / 10 ms = 0.5. A second query in the
// same ms has no elapsed time to divide by, so the move to 9 is not measured yet.
TEST_F(MomentumMonitors, OnDemandMeasuresOncePerMs) {
    GameObject* p = monitor(0);
    sp.momentum_at(actor, {});  // first measurement from the start
    w.scene_ms = 10;
    testkit::PhysicsScene::move(actor, {5, 0, 0});
    expect_near(sp.momentum_at(actor, {}), {0.5f, 0, 0});
    testkit::PhysicsScene::move(actor, {9, 0, 0});
    expect_near(sp.momentum_at(actor, {}), {0.5f, 0, 0});  // same ms: the stored velocity
    EXPECT_EQ(sp.rotational_momentum(actor), (Vec3{0, 0, 0}));
    EXPECT_EQ(sp.monitor(p).last_ms, 10u);
}

TEST(Rotations, RotationOfUndoesTurnBetween) {
    // The length is sqrt(0.09 + 0.16 + 0.25), about 0.71 radians. It is below pi, so the way back
    // yields this vector and not the shorter turn the other way.
    const Vec3 v{0.3f, -0.4f, 0.5f};
    const qb::Transform r = game::rotation_of(v);
    expect_near(game::turn_between(qb::Transform{}, r), v);
    // A zero vector has no axis to normalise, and the result must be exactly the identity.
    EXPECT_EQ(game::rotation_of({0, 0, 0}).m, qb::Transform{}.m);
}

// ---- data and the periodic job --------------------------------------------------------

struct StoredMonitor {
    // Members are destroyed in reverse order, so the world goes before the folder it was made
    // from.
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    GameObject* ball = nullptr;

    explicit StoredMonitor(const testkit::MonitorRecord& record) {
        testkit::SampleData d;
        // The monitor is added first because the actor's link needs its row index.
        auto m = d.object("Monitor", "Physics\\MomentumMonitor").contents(record.contents());
        const std::uint32_t row =
            d.actor("Ball").links(testkit::property_links({testkit::Ref::local(m.index())})).index();
        folder.add("M", d);
        world = testkit::make_world(folder);
        ball = world->global_object({world->data.file("M"), row});
    }
};

TEST(StoredMonitors, ReadAndSharedMonitorsAreCopiedPerActor) {
    StoredMonitor s(testkit::MonitorRecord{.rate = 24});
    game::World& w = *s.world;
    const std::vector<GameObject*> list = w.simple_physics->physics_of(s.ball);
    ASSERT_EQ(list.size(), 1u);
    const game::MomentumMonitor& m = w.simple_physics->monitor(list[0]);
    EXPECT_TRUE(m.loaded && m.enabled);
    EXPECT_EQ(m.rate, 24);
    // A second actor listing the same shared monitor gets its own copy.
    GameObject* other = w.copy_tree(*s.ball, false);
    const std::vector<GameObject*> others = w.simple_physics->physics_of(other);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_NE(others[0], list[0]);
    EXPECT_EQ(w.simple_physics->actor_of(others[0]), other);
    EXPECT_EQ(w.simple_physics->actor_of(list[0]), s.ball);
}

// Two actors of one tree listing the same monitor: the second gets a copy.
TEST(StoredMonitors, AMonitorMeasuringAnotherActorIsCopied) {
    testkit::SampleData d;
    auto root = d.actor("Root");
    auto m = d.object("Monitor", "Physics\\MomentumMonitor", root).contents(testkit::MonitorRecord{.rate = 8}.contents());
    const auto links = testkit::property_links({testkit::Ref::local(m.index())});
    const std::uint32_t a_row = d.actor("A", root).links(links).index();
    const std::uint32_t b_row = d.actor("B", root).links(links).index();
    testkit::GameFolder folder;
    folder.add("M", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("M");
    w->global_object({f, root.index()});
    GameObject* a = w->object_for(f, a_row);
    GameObject* b = w->object_for(f, b_row);
    GameObject* shared = w->object_for(f, m.index());
    game::SimplePhysicsSystem& sp = *w->simple_physics;
    // A is asked before B and gets the placed object itself. B then needs another one, because
    // actor_of names a single actor for a monitor.
    EXPECT_EQ(sp.physics_of(a), (std::vector<GameObject*>{shared}));
    const std::vector<GameObject*> of_b = sp.physics_of(b);
    ASSERT_EQ(of_b.size(), 1u);
    EXPECT_NE(of_b[0], shared);
    EXPECT_EQ(sp.actor_of(shared), a);
    EXPECT_EQ(sp.actor_of(of_b[0]), b);
    EXPECT_EQ(sp.monitor(of_b[0]).rate, 8);
}

// GoogleTest skips names starting with DISABLED_ in a normal run; the test below starts this one
// in a child process.
TEST(MonitorTraceChild, DISABLED_Run) {
    StoredMonitor on(testkit::MonitorRecord{.rate = 32});
    on.world->register_monitors(on.ball);
    StoredMonitor off(testkit::MonitorRecord{.enabled = false, .rate = 16});
    off.world->register_monitors(off.ball);
}

// The whole output is compared, so missing lines count too: the disabled monitor prints its own
// line but no temporal, although its rate is 16. Without the variable nothing is printed.
TEST(StoredMonitors, TraceOfTheRegistration) {
    EXPECT_EQ(testkit::run_child_test("TARNEK_DEBUG_TEMPORALS=1", "MonitorTraceChild"),
              "[monitor] Ball: enabled 1 rate 32\n"
              "[temporal 0] monitor Monitor every 32 ms in no session\n"
              "[monitor] Ball: enabled 0 rate 16\n");
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_DEBUG_TEMPORALS", "MonitorTraceChild"), "");
}

}  // namespace
