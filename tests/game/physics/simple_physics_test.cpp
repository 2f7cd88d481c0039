// Simple physics: fixed and variable steps on the scene clock, gravity after
// the move, contacts, push-out, bounces with their hooks, and the property
// record read from data.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <optional>

#include "game/physics/simple_physics.h"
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
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::Contact;
using game::GameObject;
using game::SimplePhysics;
using game::Vec3;

// An actor with one run-time "Physics\Simple" child on the scene clock.
struct SimplePhysicsTest : testing::Test {
    // The world is owned by scene, and w and sp are references into it, so scene has to stay
    // declared first: members are initialised in declaration order.
    testkit::PhysicsScene scene;
    game::World& w = scene.world();
    game::SimplePhysicsSystem& sp = *w.simple_physics;

    // A property made at run time has no stored record behind it, so its state holds defaults
    // until a test sets the fields it needs.
    GameObject* prop(GameObject* actor) { return w.create_child(actor, "P", "Physics\\Simple"); }
    // Reads the translation of the local matrix, so under a turned or moved parent this is not the
    // world position.
    Vec3 at(const GameObject* o) const { return {o->local.m[9], o->local.m[10], o->local.m[11]}; }
    // Takes the absolute scene time, not a step length; the time a tick has to cover is this value
    // less the state's last_ms.
    void tick_at(std::uint32_t ms) {
        w.scene_ms = ms;
        sp.tick();
    }
};

// With a positive period momentum is distance per step: at 50 ms and period 20, two steps move 2 x
// 1 and last_ms stops at 40, keeping the remainder. With period 0 it is distance per ms: 0.01 x 50
// = 0.5, and last_ms reaches 50.
TEST_F(SimplePhysicsTest, FixedAndVariableSteps) {
    struct Case {
        std::int32_t period;
        Vec3 momentum;
        float moved;
        std::uint32_t last_ms;
    };
    const Case cases[] = {
        {20, {1, 0, 0}, 2.0f, 40},         // two steps; 10 ms wait for the next tick
        {0, {0.01f, 0, 0}, 0.5f, 50},      // one step of 50 ms
        {-5, {0.01f, 0, 0}, 0.5f, 50},     // a negative period steps as 0
        {60, {1, 0, 0}, 0.0f, 0},          // not yet a whole period
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        GameObject* a = scene.actor("A");
        SimplePhysics& s = sp.state(prop(a));
        s.period = c.period;
        s.momentum = c.momentum;
        tick_at(50);
        EXPECT_FLOAT_EQ(at(a)[0], c.moved);
        EXPECT_EQ(s.last_ms, c.last_ms);
        // The next case again expects 50 ms since time 0, so the clock goes back before its actor
        // and state are made.
        w.scene_ms = 0;
        w.destroy(a);
    }
}

// The tick visits again only the actors that may move while the scene
// stands as it walked it: each change to the scene must still show.
TEST_F(SimplePhysicsTest, EveryTickStepsTheSceneAsItThenStands) {
    // Has no physics of its own, so that moving b under it later changes the scene through an
    // actor the tick had no reason to step.
    GameObject* still = scene.actor("Still");
    GameObject* a = scene.actor("A");
    SimplePhysics& s = sp.state(prop(a));
    s.period = 20;
    s.momentum = {1, 0, 0};
    tick_at(20);
    EXPECT_FLOAT_EQ(at(a)[0], 1.0f);
    tick_at(40);  // the same scene
    EXPECT_FLOAT_EQ(at(a)[0], 2.0f);
    // Hiding leaves the property's clock behind. The tick at 60 does nothing, so the one at 80
    // still finds 40 ms owing since 40 and makes two steps, from 2 to 4.
    a->set_inactive(true);
    tick_at(60);
    EXPECT_FLOAT_EQ(at(a)[0], 2.0f);
    a->set_inactive(false);
    tick_at(80);  // back: the periods missed are stepped
    EXPECT_FLOAT_EQ(at(a)[0], 4.0f);
    // A newcomer, then a move under the actor that had no physics.
    GameObject* b = scene.actor("B");
    SimplePhysics& t = sp.state(prop(b));
    t.period = 20;
    t.momentum = {0, 0, 1};
    // Sets the newcomer's clock to the time of the last tick, so that the tick at 100 owes it
    // exactly one step; from 0 it would owe five.
    t.last_ms = 80;
    tick_at(100);
    EXPECT_FLOAT_EQ(at(a)[0], 5.0f);
    EXPECT_FLOAT_EQ(at(b)[2], 1.0f);
    game::reparent(w, still, b);
    tick_at(120);
    EXPECT_FLOAT_EQ(at(b)[2], 2.0f);
    // The parent is hidden, not b itself. The step b misses at 140 stays owing and is made with
    // the next one at 160, which takes b from 2 to 4.
    still->set_inactive(true);
    tick_at(140);  // b is hidden with its new parent
    EXPECT_FLOAT_EQ(at(a)[0], 7.0f);
    EXPECT_FLOAT_EQ(at(b)[2], 2.0f);
    // Destroying an actor that has been stepped on every recent tick must also take it out of
    // whatever the tick keeps between calls, or the tick at 160 would reach a dead object.
    w.destroy(a);
    still->set_inactive(false);
    tick_at(160);
    EXPECT_FLOAT_EQ(at(b)[2], 4.0f);
}

// The tick hands on the scene as it walked it (null when working out a
// list may have changed it), also when the world walked the scene again to
// the same list in between, and movers step once a tick whatever the walk.
TEST_F(SimplePhysicsTest, TheTickHandsOnTheSceneItWalked) {
    GameObject* a = scene.actor("A");
    SimplePhysics& s = sp.state(prop(a));
    s.period = 20;
    s.momentum = {1, 0, 0};
    // Like tick_at, but passes on what tick() returns: the list it walked, or null.
    const auto tick_to = [&](std::uint32_t ms) {
        w.scene_ms = ms;
        return sp.tick();
    };
    ASSERT_EQ(tick_to(20), nullptr);  // a's list is worked out
    const std::vector<GameObject*>* walked = tick_to(40);
    ASSERT_NE(walked, nullptr);
    EXPECT_EQ(*walked, w.scene_objects());
    // Compares the pointers, not the contents: with an unchanged scene the tick hands back the
    // very same list.
    EXPECT_EQ(tick_to(60), walked);  // the same walk
    // Three ticks, three steps: the first tick returned null and still moved the actor.
    EXPECT_FLOAT_EQ(at(a)[0], 3.0f);
    GameObject* b = scene.actor("B");
    EXPECT_EQ(tick_to(80), nullptr);  // b's list is worked out
    walked = tick_to(100);
    ASSERT_NE(walked, nullptr);
    EXPECT_EQ(*walked, w.scene_objects());
    EXPECT_NE(std::find(walked->begin(), walked->end(), b), walked->end());
    // Hidden and shown again between two ticks: a new walk of the same list.
    std::uint64_t before = 0, after = 0;
    (void)w.scene_list(&before);
    // The list is asked for while b is hidden as well as after it is shown, so the world really
    // walks twice. Without the call in between, the change and its reversal could pass unseen.
    b->set_inactive(true);
    (void)w.scene_list();
    b->set_inactive(false);
    (void)w.scene_list(&after);
    // Proves the setup: the walk number has moved on although the list holds the same objects,
    // which is the situation the tick at 120 has to cope with.
    EXPECT_NE(after, before);
    walked = tick_to(120);
    ASSERT_NE(walked, nullptr);
    EXPECT_EQ(*walked, w.scene_objects());
    // Six ticks from 20 to 120 make six steps, so neither the null returns nor the extra walks
    // skipped or doubled one.
    EXPECT_FLOAT_EQ(at(a)[0], 6.0f);
}

// A fixed step moves by the momentum it finds and only then adds gravity, -0.037 per unit of
// weight. The first step therefore leaves the position at 0, the second moves by -0.037 and leaves
// the momentum at -0.074.
TEST_F(SimplePhysicsTest, GravityShowsInTheNextStep) {
    GameObject* a = scene.actor("A");
    SimplePhysics& s = sp.state(prop(a));
    s.period = 20;
    s.weight = 1.0f;
    tick_at(20);
    EXPECT_EQ(s.momentum[1], -0.037f);
    EXPECT_EQ(at(a)[1], 0.0f);
    tick_at(40);
    EXPECT_EQ(at(a)[1], -0.037f);
    EXPECT_EQ(s.momentum[1], -0.074f);
}

TEST_F(SimplePhysicsTest, VariableGravityIsPerMsSquared) {
    GameObject* a = scene.actor("A");
    SimplePhysics& s = sp.state(prop(a));
    s.weight = 2.0f;
    tick_at(16);
    EXPECT_EQ(s.momentum[1], -(2.0f * 0.00014453125f * 16.0f));
}

TEST_F(SimplePhysicsTest, MovesInTheParentsAxes) {
    GameObject* parent = scene.actor("Parent");
    testkit::PhysicsScene::turn(parent, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});  // a quarter turn about y
    GameObject* a = scene.actor("A", parent);
    SimplePhysics& s = sp.state(prop(a));
    s.period = 20;
    s.momentum = {1, 0, 0};  // world +x is the parent's local +z
    tick_at(20);
    // The same step seen from both sides: one unit along world x, stored as one unit along the
    // parent's z. Momentum is in world axes, so the step has to turn it into the parent's axes
    // before it changes the local matrix.
    EXPECT_FLOAT_EQ(a->world().m[9], 1.0f);
    EXPECT_FLOAT_EQ(at(a)[2], 1.0f);
}

// In each of these cases the clock catches up with the scene without moving the actor, unlike a
// hidden actor, whose missed time stays owing. Otherwise switching physics back on would release
// all the missed steps at once. In the rewound case the unsigned difference 40 - 100 would wrap to
// over four billion ms.
TEST_F(SimplePhysicsTest, ClockKeepingWithoutSteps) {
    struct Case {
        const char* name;
        bool enabled, physics_on;
        std::uint32_t last_ms_before;
    };
    const Case cases[] = {
        {"disabled property", false, true, 0},
        {"physics switched off", true, false, 0},
        {"rewound clock", true, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject* a = scene.actor("A");
        a->physics_enabled = c.physics_on;
        SimplePhysics& s = sp.state(prop(a));
        s.enabled = c.enabled;
        s.period = 20;
        s.momentum = {1, 0, 0};
        // Set for every case, because the scene clock is not taken back between cases here and
        // still stands at 40 from the one before.
        s.last_ms = c.last_ms_before;
        tick_at(40);
        EXPECT_EQ(s.last_ms, 40u);
        EXPECT_EQ(at(a)[0], 0.0f);
        w.destroy(a);
    }
}

TEST_F(SimplePhysicsTest, ZeroMomentumStillCollectsPushesAndDelivers) {
    scene.box("Ground", {0, 0, 0}, {-5, -1, -5}, {5, 0, 5});
    GameObject* ball = scene.sphere("Ball", {0, 0.5f, 0}, 1.0f, 0.0f, 2);
    GameObject* force = w.create_child(nullptr, "F", "UniqueActorProperty\\Force\\Common");
    SimplePhysics& s = sp.state(prop(ball));
    s.period = 20;
    s.collision_groups = 1;
    s.push_out = true;
    s.shapes = {ball};
    s.force = force;
    // Taken before the tick so that the test counts only the delivery made by this one step.
    const std::uint32_t deliveries = w.forces->deliveries;
    tick_at(20);
    ASSERT_EQ(s.contacts.size(), 1u);
    EXPECT_EQ(s.contacts[0].affector->name, "Ground");
    EXPECT_NEAR(at(ball)[1], 1.0f, 1e-5f);
    EXPECT_EQ(w.forces->deliveries, deliveries + 1);
    EXPECT_EQ(s.momentum, (Vec3{0, 0, 0}));
}

// The same overlap as above, but collision_groups keeps its default of 0. No contact is collected,
// so neither push-out nor bounce has anything to work on and the ball stays sunk in the ground.
TEST_F(SimplePhysicsTest, GroupsZeroTouchNothing) {
    scene.box("Ground", {0, 0, 0}, {-5, -1, -5}, {5, 0, 5});
    GameObject* ball = scene.sphere("Ball", {0, 0.5f, 0}, 1.0f, 0.0f, 2);
    SimplePhysics& s = sp.state(prop(ball));
    s.period = 20;
    s.bounces = true;
    s.push_out = true;
    s.shapes = {ball};
    tick_at(20);
    EXPECT_TRUE(s.contacts.empty());
    EXPECT_EQ(at(ball)[1], 0.5f);
}

// Bounces worked on given contacts: only the first that faces the motion.
TEST_F(SimplePhysicsTest, Bounces) {
    // Both components of a unit normal at 45 degrees. Against it (0, -2, 0) has a dot product of
    // about -1.414, and v - 2(v.n)n gives (2, 0, 0).
    const float r = 0.70710678f;
    struct Case {
        const char* name;
        Vec3 momentum;
        float lost, multiplier;
        std::vector<Vec3> faces;
        Vec3 after;
    };
    // A contact faces the motion when the dot product of momentum and normal is negative; (0, -1,
    // 0) gives +2 here and is passed over. The loss is taken from the impact speed, 2 - 0.5 = 1.5,
    // and a loss of 2 or more stops the motion instead of reversing it. The multiplier scales the
    // result, 2 x 0.25 = 0.5.
    const Case cases[] = {
        {"straight up again", {0, -2, 0}, 0, 1, {{0, 1, 0}}, {0, 2, 0}},
        {"first facing contact only", {0, -2, 0}, 0, 1, {{0, -1, 0}, {r, r, 0}, {0, 1, 0}}, {2, 0, 0}},
        {"nothing faces the motion", {0, -2, 0}, 0, 1, {{0, -1, 0}}, {0, -2, 0}},
        {"loss by the impact", {0, -2, 0}, 0.5f, 1, {{0, 1, 0}}, {0, 1.5f, 0}},
        {"loss at least the speed stops", {0, -2, 0}, 2, 1, {{0, 1, 0}}, {0, 0, 0}},
        {"multiplier at a head-on bounce", {0, -2, 0}, 0, 0.25f, {{0, 1, 0}}, {0, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare state and hand-made contacts are enough: bounce() is given null for its object
        // and needs no scene or tick.
        SimplePhysics s;
        s.momentum = c.momentum;
        s.lost_on_bounce = c.lost;
        s.multiplier_on_bounce = c.multiplier;
        std::vector<Contact> contacts;
        for (const Vec3& n : c.faces) contacts.push_back({.hit = true, .face_normal = n});
        sp.bounce(nullptr, s, contacts);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.momentum[i], c.after[i], 1e-5f) << i;
    }
}

// Each axis gets its own draw, x first, mapped to an offset of draw x 0.5 / 32768 - 0.25. A draw
// of 0 gives -0.25, 16384 gives 0, and 32767 falls just short of +0.25.
TEST_F(SimplePhysicsTest, VariationDrawsThreeInOrder) {
    game::crt_srand(w, 1234);
    // The order of the draws can be relied on because a braced list is evaluated from left to
    // right, which function arguments are not.
    const float d[3] = {float(game::crt_rand(w)), float(game::crt_rand(w)), float(game::crt_rand(w))};
    const std::uint32_t after_three = game::crt_rand_state(w);
    game::crt_srand(w, 1234);
    SimplePhysics s;
    s.momentum = {0, -2, 0};
    s.variation_on_bounce = 0.5f;
    sp.bounce(nullptr, s, {{.hit = true, .face_normal = {0, 1, 0}}});
    const Vec3 base{0, 2, 0};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.momentum[i], base[i] + (d[i] * 0.5f / 32768.0f - 0.25f)) << i;
    // Equal generator states show that bounce() drew exactly three numbers; one more or fewer
    // would shift every later random result in the world.
    EXPECT_EQ(game::crt_rand_state(w), after_three);
}

TEST_F(SimplePhysicsTest, CreatureTickStepsOnceWhateverThePeriod) {
    GameObject* c = scene.actor("C", nullptr, "Actor\\Creature");
    GameObject* p = prop(c);
    // Enters the property by hand as the creature's own, which is the one creature_tick() steps.
    sp.creature_properties[c] = p;
    SimplePhysics& s = sp.state(p);
    // Only 30 ms have passed, far less than this period, yet the creature tick makes one whole
    // step of 1.0 and sets last_ms to the scene time.
    s.period = 1000;
    s.momentum = {0, 0, 1};
    w.scene_ms = 30;
    sp.creature_tick(c);
    EXPECT_EQ(at(c)[2], 1.0f);
    EXPECT_EQ(s.last_ms, 30u);
    // Unlike delta_tick(), the creature tick does obey the actor's physics switch.
    c->physics_enabled = false;
    sp.creature_tick(c);
    EXPECT_EQ(at(c)[2], 1.0f);
}

// The first call covers the 10 ms since 0 and moves 0.5 x 10 = 5. It brings last_ms up to now, so
// the second call at the same time has nothing left to cover.
TEST_F(SimplePhysicsTest, DeltaTickStepsUpToNowOnce) {
    GameObject* a = scene.actor("A");
    GameObject* p = prop(a);
    SimplePhysics& s = sp.state(p);
    s.momentum = {0.5f, 0, 0};
    a->physics_enabled = false;  // not consulted
    w.scene_ms = 10;
    sp.delta_tick(p);
    sp.delta_tick(p);
    EXPECT_EQ(at(a)[0], 5.0f);
    EXPECT_EQ(s.last_ms, 10u);
}

// ---- the record read from data ------------------------------------------------------

struct StoredPhysics : testing::Test {
    // A sphere affector "Ball" listing one "Physics\Simple" property.
    game::World& load(const testkit::SimplePhysicsRecord& record, bool with_links = true) {
        // The objects are added so that each exists before something links to its index: the shape
        // before the property's links, the property before Ball's.
        testkit::SampleData d;
        auto root = d.actor("Root");
        auto property = d.object("P", "Physics\\Simple").contents(record.contents());
        auto shape = d.actor("Shape", root, "Actor\\Affector\\Sphere");
        if (with_links) property.links(testkit::simple_physics_links({testkit::Ref::local(shape.index())}));
        ball_row = d.actor("Ball", root, "Actor\\Affector\\Sphere")
                       .links(testkit::property_links({testkit::Ref::local(property.index())}))
                       .index();
        // The old world goes before the folder it was built from is replaced. Tests that call
        // load() in a loop must fetch objects and states again after each call.
        world.reset();
        folder.emplace();
        folder->add("S", d);
        world = testkit::make_world(*folder);
        root_object = world->global_object({world->data.file("S"), root.index()});
        return *world;
    }
    GameObject* ball() { return world->object_for(world->data.file("S"), ball_row); }

    // Declared before world so that it is destroyed after it.
    std::optional<testkit::GameFolder> folder;
    std::unique_ptr<game::World> world;
    GameObject* root_object = nullptr;
    std::uint32_t ball_row = 0;
};

TEST_F(StoredPhysics, ReadsTheRecordAndTurnsItIntoWorldAxes) {
    testkit::SimplePhysicsRecord r;
    r.period = 25;
    r.weight = 2;
    r.momentum = {0, 0, 3};
    r.acceleration = {1, 0, 0};
    r.bounces = true;
    r.lost_on_bounce = 0.5f;
    r.multiplier_on_bounce = 0.75f;
    r.variation_on_bounce = 0.125f;
    r.collision_groups = 0x30;
    r.squeezed = {300, 70000};
    r.push_out = true;
    game::World& w = load(r);
    GameObject* b = ball();
    // The turn must come before the first use of the property, because the momentum and
    // acceleration are turned when the record is read. Local z becomes world x, so (0, 0, 3) reads
    // as (3, 0, 0), and local x becomes world -z.
    testkit::PhysicsScene::turn(b, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    // A stored property's clock starts at the scene time of its first use, so it owes no steps for
    // the time before.
    w.scene_ms = 7;
    const std::vector<GameObject*> list = w.simple_physics->physics_of(b);
    ASSERT_EQ(list.size(), 1u);
    const SimplePhysics& s = w.simple_physics->state(list[0]);
    EXPECT_TRUE(s.loaded && s.enabled && s.bounces && s.push_out);
    EXPECT_EQ(s.period, 25);
    EXPECT_EQ(s.weight, 2.0f);
    EXPECT_EQ(s.momentum, (Vec3{3, 0, 0}));
    EXPECT_EQ(s.acceleration, (Vec3{0, 0, -1}));
    EXPECT_EQ(s.lost_on_bounce, 0.5f);
    EXPECT_EQ(s.multiplier_on_bounce, 0.75f);
    EXPECT_EQ(s.variation_on_bounce, 0.125f);
    EXPECT_EQ(s.collision_groups, 0x30u);
    ASSERT_EQ(s.shapes.size(), 1u);
    EXPECT_EQ(s.shapes[0]->name, "Shape");
    EXPECT_EQ(s.last_ms, 7u);
    EXPECT_EQ(w.simple_physics->actor_of(list[0]), b);
    EXPECT_FALSE(s.capture_momentum) << "300 is not 1";
}

// The value is compared with 1, not tested for being nonzero: 2 and 70000 leave the flag off just
// as 0 does.
TEST_F(StoredPhysics, CaptureMomentumIsTheFirstSqueezedValueWhenItIsOne) {
    for (const std::uint32_t value : {0u, 1u, 2u, 70000u}) {
        SCOPED_TRACE(value);
        testkit::SimplePhysicsRecord r;
        // The second value is 1 in every case, so reading the wrong one of the two would set the
        // flag each time and fail.
        r.squeezed = {value, 1};
        load(r);
        const std::vector<GameObject*> list = world->simple_physics->physics_of(ball());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(world->simple_physics->state(list[0]).capture_momentum, value == 1);
    }
}

TEST_F(StoredPhysics, ShortAndMalformedRecords) {
    struct Case {
        const char* name;
        testkit::SimplePhysicsRecord record;
        bool shapes_read;
        float weight;
        bool bounces;
    };
    // A bad record keeps what was read before the trouble and leaves defaults for the rest. With a
    // motion chunk of id 2 the weight of 4 arrives but bounces stays false; with no motion chunk
    // the weight stays 0. In both, the links are still read.
    testkit::SimplePhysicsRecord old_motion;
    old_motion.version = 2;
    old_motion.weight = 4;
    old_motion.bounces = true;
    testkit::SimplePhysicsRecord no_motion;
    no_motion.version = 1;
    no_motion.weight = 4;
    testkit::SimplePhysicsRecord cut;
    cut.weight = 4;
    cut.bounces = true;
    // The weight comes before this point and survives. The links are then not read, so the shape
    // falls back to Ball itself.
    cut.cut_at = 25;  // inside the momentum
    const Case cases[] = {
        {"motion chunk of id 2", old_motion, true, 4, false},
        {"no motion chunk", no_motion, true, 0, false},
        {"cut short", cut, false, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::World& w = load(c.record);
        const std::vector<GameObject*> list = w.simple_physics->physics_of(ball());
        ASSERT_EQ(list.size(), 1u);
        const SimplePhysics& s = w.simple_physics->state(list[0]);
        // Set even for the cut record: it tells that the record has been dealt with, not that it
        // was whole.
        EXPECT_TRUE(s.loaded);
        EXPECT_EQ(s.weight, c.weight);
        EXPECT_EQ(s.bounces, c.bounces);
        // Without the links read the affector actor is the only shape.
        ASSERT_EQ(s.shapes.size(), 1u);
        EXPECT_EQ(s.shapes[0]->name, c.shapes_read ? "Shape" : "Ball");
    }
}

TEST_F(StoredPhysics, PropertyListIsWorkedOutOnce) {
    game::World& w = load({});
    GameObject* b = ball();
    // A copy, so the later comparison is with the list as it was and not with itself. The child
    // added next does not show up in it.
    const std::vector<GameObject*> first = w.simple_physics->physics_of(b);
    w.create_child(b, "Later", "Physics\\Simple");
    EXPECT_EQ(w.simple_physics->physics_of(b), first);
    EXPECT_EQ(w.simple_physics->creature_physics(b), nullptr);  // not a creature
}

// A creature with a period steps its own property in its creature tick; the
// world tick leaves it alone.
TEST(CreaturePhysics, OwnPropertyStepsPerCreatureTick) {
    testkit::SampleData d;
    testkit::SimplePhysicsRecord r;
    r.period = 50;  // ignored by the creature tick
    r.momentum = {0, 0, 2};
    auto property = d.object("P", "Physics\\Simple").contents(r.contents());
    auto other = d.object("Q", "Physics\\Simple").contents(r.contents());
    // Both properties match, and P is linked after Q, so P becomes the creature's own and Q is
    // left to the world tick.
    const std::uint32_t row =
        d.creature("C", testkit::CreatureRecord{.rate = 25})
            .links(testkit::property_links({testkit::Ref::local(other.index()), testkit::Ref::local(property.index())}))
            .index();
    testkit::GameFolder folder;
    folder.add("C", d);
    auto w = testkit::make_world(folder);
    GameObject* c = w->global_object({w->data.file("C"), row});
    game::SimplePhysicsSystem& sp = *w->simple_physics;
    GameObject* own = sp.creature_physics(c);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->index, property.index()) << "the last match wins";
    EXPECT_EQ(sp.creature_physics(c), own);
    sp.creature_tick(c);
    EXPECT_EQ(c->local.m[11], 2.0f);
    // The creature was made as a global object outside the scene, so it is hung in by hand. Both
    // the parent pointer and the child list have to be set.
    GameObject* scene = w->create_child(nullptr, "Scene", "Actor");
    w->scene_roots.push_back(scene);
    c->parent = scene;
    scene->children.push_back(c);
    ASSERT_TRUE(game::in_scene(c));
    // Touched while the scene clock is still 0, so the tick at 50 finds one whole period owing.
    // First touched in that tick, its clock would start at 50 and nothing would move.
    sp.state(sp.physics_of(c)[0]);  // its clock starts at its first use
    w->scene_ms = 50;
    sp.tick();  // only the other property steps
    EXPECT_EQ(c->local.m[11], 4.0f);
    // The creature tick left this clock at 0, and the world tick at 50 did not touch it; that and
    // the single step from 2 to 4 show that only Q moved.
    EXPECT_EQ(sp.state(own).last_ms, 0u);
}

// ---- bounce hooks through a script ----------------------------------------------------

constexpr const char* kBouncer = R"(class Bouncer Actor
behavior Bounce
state Main
  while (1) {
    exEndFrame();
  }
end
function Bounced exported
  param float v;
  NoteF(v);
end
function BouncedOnce exported
  param float v;
  NoteF(v);
  ClearHooks();
end
)";

struct BounceHooks : testing::Test {
    static testkit::WorldFiles files() {
        testkit::ObjectsBuilder b;
        // The two natives of this test are declared along with the registry's, before the script
        // class whose functions call them is added.
        std::vector<std::string> keys = testkit::registry_signatures();
        keys.push_back("CObject::NoteF(float)");
        keys.push_back("CObject::ClearHooks()");
        testkit::add_registry_interface(b, keys);
        testkit::add_script_class(b, kBouncer);
        return {{"Game", b.bytes()}};
    }
    BounceHooks() {
        game::insert_native(w, "CObject::NoteF(float)",
                            [this](const game::NativeContext& c) { notes.push_back(c.arg<float>(0)); });
        game::insert_native(w, "CObject::ClearHooks()", [this](const game::NativeContext&) {
            // Does nothing unless a test has pointed cleared at a state.
            if (cleared) cleared->bounce_hooks.clear();
        });
        scene = w.create_child(nullptr, "Scene", "Actor");
        w.scene_roots.push_back(scene);
        brain = w.attach_brain(w.create_child(scene, "Script", "Actor"), w.data.find("Class", "Bouncer"), "Main");
        w.start_brain(brain);
        // Finds the handles of the two exported functions by behavior, name and signature. A
        // handle left at 0 means no match, which the tests check before using it.
        for (const auto& m : brain->cls.methods)
            if (m.name() == "Bounce:Bounced(float)") method = m.handle;
            else if (m.name() == "Bounce:BouncedOnce(float)") once = m.handle;
    }
    // Calls the script-facing native, "Register" or "Unregister", on the property with the brain's
    // instance and the handle of Bounced. The test of BouncedOnce fills the hook list directly
    // instead.
    void hook(const char* verb, GameObject* p) {
        testkit::ScriptFrame(w, std::string("CSimplePhysics::") + verb +
                                    "BounceHook(class CClassExecutorInstance,Method(float))",
                             brain)
            .self(p->handle)
            .arg_u32(0, brain->instance.instance_handle)
            .arg_u32(1, method)
            .call();
    }

    testkit::GameWorld world{files()};
    game::World& w = *world;
    GameObject* scene = nullptr;
    game::Brain* brain = nullptr;
    std::uint32_t method = 0;
    std::uint32_t once = 0;
    std::vector<float> notes;
    SimplePhysics* cleared = nullptr;  // the state whose hooks ClearHooks() empties
};

TEST_F(BounceHooks, HeadOnStopYetCallsTheHooksWithTheImpact) {
    GameObject* ground = w.create_child(scene, "Ground", "Actor\\Affector\\Box");
    ground->shape = game::kBox;
    ground->groups = 1;
    ground->box = {-5, -1, -5, 5, 0, 5};
    GameObject* ball = w.create_child(scene, "Ball", "Actor\\Affector\\Sphere");
    ball->shape = game::kSphere;
    ball->sphere = {1.0f, 0.0f};
    ball->groups = 2;
    // With radius 1 the ball already overlaps the ground, whose top is at y 0. Push-out is left
    // off, so it goes on touching and the second tick finds a contact again.
    ball->local.m[10] = 0.95f;
    w.number_affectors(scene);
    GameObject* p = w.create_child(ball, "P", "Physics\\Simple");
    SimplePhysics& s = w.simple_physics->state(p);
    s.period = 20;
    s.momentum = {0, -0.1f, 0};
    s.bounces = true;
    // More than the impact of 0.1, so the ball stops dead. The hooks still hear 0.1, the speed
    // before the loss.
    s.lost_on_bounce = 5;
    s.collision_groups = 1;
    s.shapes = {ball};
    ASSERT_NE(method, 0u);
    hook("Register", p);
    // Registering the same hook twice keeps two entries, and each is called. A single Unregister
    // later removes both.
    hook("Register", p);
    EXPECT_EQ(s.bounce_hooks.size(), 2u);
    w.scene_ms = 20;
    w.simple_physics->tick();
    ASSERT_EQ(s.contacts.size(), 1u);
    EXPECT_EQ(s.momentum, (Vec3{0, 0, 0}));
    EXPECT_EQ(notes, (std::vector<float>{0.1f, 0.1f}));
    notes.clear();
    // At rest the hooks hear 0 on every touching step.
    w.scene_ms = 40;
    w.simple_physics->tick();
    EXPECT_EQ(notes, (std::vector<float>{0.0f, 0.0f}));
    hook("Unregister", p);
    EXPECT_TRUE(s.bounce_hooks.empty());
    EXPECT_TRUE(w.script_errors.empty()) << w.script_errors.front();
}

// A hook that empties the list while the hooks run: the calls go on over
// the list as it was.
TEST_F(BounceHooks, HooksRunOverACopyOfTheList) {
    ASSERT_NE(once, 0u);
    SimplePhysics s;
    s.momentum = {0, -3, 0};
    // Two equal entries and one without a brain, which is passed over, so three entries give two
    // notes.
    s.bounce_hooks = {{brain, once}, {brain, once}, {nullptr, once}};
    // The first call of BouncedOnce now empties this very list while bounce() is still going
    // through the hooks. The second note of 3, the impact speed, shows that the calls went on
    // regardless.
    cleared = &s;
    w.simple_physics->bounce(nullptr, s, {{.hit = true, .face_normal = {0, 1, 0}}});
    EXPECT_EQ(notes, (std::vector<float>{3.0f, 3.0f}));
    EXPECT_TRUE(s.bounce_hooks.empty());
}

}  // namespace
