// Collision testers through their natives: gathering, the test over the
// affector list, the periodic job, activation and the event natives.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "game/physics/combat_state.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/testers.h"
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
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::Collision;
using game::GameObject;
using game::Tester;
using testkit::ScriptFrame;

// Places simple shapes in a scene, drives collision testers through the natives a script would
// call, and reads the resulting tester records directly. The usual path is to make a tester, set
// its group filter, add sources or branches by handle, then run either the test native or the
// periodic job. Both leave their finds in the tester's collision list, which the event and results
// handles read back. The job also needs an active tester and a notify entry or a force. The scene
// must be built before the test runs, since the shapes are looked at then.
constexpr std::uint32_t kTarget = 2;

// The member pointer picks which object of a collision is named, so one helper serves affector,
// shape and owner. A null object becomes "-" instead of being dereferenced. List order is kept, so
// comparisons with the result check order as well as content.
std::vector<std::string> names(const std::vector<Collision>& list, GameObject* Collision::*field) {
    std::vector<std::string> out;
    for (const Collision& c : list) out.push_back((c.*field) ? (c.*field)->name : "-");
    return out;
}

// The world reference and the call helper are both taken from the scene, so the scene must stay
// declared first: members are initialised in declaration order.
struct Testers : testing::Test {
    testkit::PhysicsScene s;
    game::World& w = s.world();
    testkit::TesterCalls t{w};

    game::World& world() { return s.world(); }
    // Sums over all temporal sets, so a job entered twice is counted twice even when the copies
    // sit in different sets.
    std::size_t jobs_of(std::uint32_t id) {
        std::size_t n = 0;
        for (const auto& set : world().temporal_sets)
            n += std::count(set.jobs.begin(), set.jobs.end(), game::World::Temporal{game::World::Temporal::kTester, id, nullptr});
        return n;
    }
};

// Arm and Fist sit inside Wall, and Hand spans x = 2 to 4, so it meets Wall's face at x = 2. Post
// spans x = 3.5 to 5.5 and is reached by Hand alone: the centres are 1.5 apart against radii
// summing to 2, while Arm and Fist are 4.5 away.
TEST_F(Testers, OneCollisionPerAffectorWithTheFirstGatheredShape) {
    // A branch root with a shape, its children's branches, then the sources.
    GameObject* arm = s.sphere("Arm", {0, 0, 0}, 1, 0, 0);
    GameObject* hand = s.sphere("Hand", {3, 0, 0}, 1, 0, 0, arm);
    GameObject* fist = s.sphere("Fist", {0, 0, 0}, 1, 0, 0);
    s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    s.sphere("Post", {4.5f, 0, 0}, 1, 0, kTarget);
    s.cone("Beam", {0, 0, -5}, 20, 1, kTarget);
    s.sphere("Other", {0, 0, 0}, 1, 0, 4);  // another group

    const std::uint32_t id = t.make();
    // The filter is a bit mask over an affector's groups. Other carries 4, which shares no bit
    // with 2, so it is left out although it overlaps Arm and Fist.
    t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, fist->handle).call();
    t.on(id, "AddSourceBranch(class CActor)")->arg_u32(0, arm->handle).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, 0).call();  // missing: nothing
    EXPECT_EQ(t.on(id, "bool Test()")->call().result_u32(), 1u);

    const Tester& r = *game::find_tester(w, id);
    // Arm went into the branch list and handle 0 added nothing, so Fist is the one plain source.
    EXPECT_EQ(r.sources.size(), 1u);
    // Wall appears once although three shapes touch it. Beam is in the target group too, yet the
    // expected list has no entry for it.
    EXPECT_EQ(names(r.collisions, &Collision::affector), (std::vector<std::string>{"Wall", "Post"}));
    // The wall is touched by all three; the branch root was gathered first.
    EXPECT_EQ(names(r.collisions, &Collision::shape), (std::vector<std::string>{"Arm", "Hand"}));
    // Nothing above Post has fighter stats, so the affector itself stands as the owner.
    EXPECT_EQ(r.collisions[1].owner->name, "Post");
    (void)hand;
}

// The source's fighter is found by climbing its parents: Fist is under Limb, which is under Me, so
// the exclusion has to work across more than one level. All shapes overlap at the origin, which
// leaves the fighter rule as the only thing that can separate them.
TEST_F(Testers, OwnFighterExcluded) {
    GameObject* me = s.actor("Me");
    me->has_fighter_stats = true;
    GameObject* limb = s.actor("Limb", me);
    GameObject* fist = s.sphere("Fist", {0, 0, 0}, 1, 0, 0, limb);
    s.box("MyBody", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget, me);
    GameObject* you = s.actor("You");
    you->has_fighter_stats = true;
    s.box("YourBody", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget, you);
    GameObject* loose = s.sphere("Loose", {0, 0, 0}, 1, 0, 0);

    struct Case {
        const char* name;
        GameObject* source;
        std::vector<std::string> touched;
    };
    const Case cases[] = {
        {"a fighter's own affectors are never touched", fist, {"YourBody"}},
        {"a shape of no fighter excludes nothing", loose, {"MyBody", "YourBody"}},
    };
    // A fresh tester for each case keeps the sources of the previous one from adding their own
    // touches.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t id = t.make();
        t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
        t.on(id, "AddSource(class CAffector)")->arg_u32(0, c.source->handle).call();
        t.on(id, "bool Test()")->call();
        EXPECT_EQ(names(game::find_tester(w, id)->collisions, &Collision::affector), c.touched);
        // YourBody was created after MyBody and comes last in both cases. Its owner is the fighter
        // You above it, not the box.
        EXPECT_EQ(game::find_tester(w, id)->collisions.back().owner, you);
    }
}

// Two boxes of one fighter are both touched. With the no-repeat flag set, the tester's own list
// must still hold both.
TEST_F(Testers, RepeatedOwnersStayInTheTestersOwnTest) {
    GameObject* you = s.actor("You");
    you->has_fighter_stats = true;
    s.box("Chest", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget, you);
    s.box("Back", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget, you);
    GameObject* fist = s.sphere("Fist", {0, 0, 0}, 1, 0, 0);
    const std::uint32_t id = t.make();
    t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, fist->handle).call();
    // The flag is set through the results handle but stored on the tester, so the handle has to be
    // fetched first.
    const std::uint32_t results = t.on(id, "class CCollisionResults Results()")->call().result_u32();
    t.results(results, "NoRepeatOwners()")->call();
    // Stops the test here if the flag was not set, because the two entries expected below would
    // then prove nothing.
    ASSERT_TRUE(game::find_tester(w, id)->no_repeat_owners);
    t.on(id, "bool Test()")->call();
    EXPECT_EQ(names(game::find_tester(w, id)->collisions, &Collision::owner), (std::vector<std::string>{"You", "You"}));
}

// Each row makes one tester and runs its job once. The job does its work only when the tester is
// active, has a source that touches something, and has a notify entry or a force.
TEST_F(Testers, PeriodicJobTestsOnlyWithANotifyOrAForce) {
    GameObject* fist = s.sphere("Fist", {0, 0, 0}, 1, 0, 0);
    s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    // Far spans y = 48 to 52, out of reach of the unit sphere at the origin, so a working test
    // finds one collision and not two.
    s.box("Far", {0, 50, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    GameObject* push = w.create_child(nullptr, "Push", "UniqueActorProperty\\Force\\Common");

    struct Case {
        const char* name;
        bool source, notify, force, active;
        std::size_t collisions;
        std::uint32_t deliveries;
        bool event;
    };
    const Case cases[] = {
        {"neither notify nor force: never tested", true, false, false, true, 0, 0, false},
        {"a force: tested, delivered, an event made", true, false, true, true, 1, 1, true},
        {"a notify entry: tested and an event made", true, true, false, true, 1, 0, true},
        {"no sources: nothing found, nothing done", false, true, true, true, 0, 0, false},
        {"inactive: nothing", true, true, true, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t id = t.make();
        t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
        if (c.source) t.on(id, "AddSource(class CAffector)")->arg_u32(0, fist->handle).call();
        if (c.force) t.on(id, "SetAttachedForce(class CForce)")->arg_u32(0, push->handle).call();
        // This entry exists to open the job's gate. The notify row expects an event but no
        // delivery, because the delivery counter moves only for forces.
        if (c.notify) t.on(id, "AddNotify(class CClassExecutorInstance,Method(class CCollisionEvent))")->arg_u32(1, 7).call();
        if (c.active) t.on(id, "Activate()")->call();
        // The counter belongs to the world and runs on through the cases, so each case compares
        // the difference.
        const std::uint32_t before = w.forces->deliveries;
        // Calls the job directly instead of letting time pass, so the inactive row shows that the
        // job itself checks the active flag and does not rely on being unscheduled.
        game::tick_collision_tester(w, id);
        const Tester& r = *game::find_tester(w, id);
        EXPECT_EQ(r.collisions.size(), c.collisions);
        EXPECT_EQ(w.forces->deliveries - before, c.deliveries);
        EXPECT_EQ(r.event_handle != 0, c.event);
        // "Test()" tests whatever the job would do.
        EXPECT_EQ(t.on(id, "bool Test()")->call().result_u32(), c.source ? 1u : 0u);
    }
    game::tick_collision_tester(w, 12345);  // no such tester: nothing
}

// Activating twice must schedule one job, and deactivating must remove that job without clearing
// what the last test found.
TEST_F(Testers, ActivateOnceDeactivateKeepsCollisions) {
    GameObject* fist = s.sphere("Fist", {0, 0, 0}, 1, 0, 0);
    s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    GameObject* push = w.create_child(nullptr, "Push", "UniqueActorProperty\\Force\\Common");
    const std::uint32_t id = t.make();
    const std::uint32_t other = t.make();
    // A second active tester shows that removal matches on the id and does not empty the whole
    // set.
    t.on(other, "Activate()")->call();
    t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, fist->handle).call();
    t.on(id, "SetAttachedForce(class CForce)")->arg_u32(0, push->handle).call();
    t.on(id, "Activate()")->call();
    t.on(id, "Activate()")->call();
    EXPECT_EQ(jobs_of(id), 1u);
    EXPECT_TRUE(game::find_tester(w, id)->active);

    // Runs the job while the tester is still active, because that is what fills the collisions and
    // makes the event block read below.
    game::tick_collision_tester(w, id);
    const std::uint32_t event = game::find_tester(w, id)->event_handle;
    ASSERT_NE(event, 0u);
    t.on(id, "Deactivate()")->call();
    EXPECT_EQ(jobs_of(id), 0u);
    EXPECT_EQ(jobs_of(other), 1u) << "other testers keep their jobs";
    EXPECT_FALSE(game::find_tester(w, id)->active);

    // The last collisions stay readable through the event and the results.
    EXPECT_EQ(t.event(event, "int NumCollisions()")->call().result_u32(), 1u);
    // The native answers with the affector's handle, so index 0 is compared with the first entry
    // of the tester's own list.
    EXPECT_EQ(t.event(event, "class CAffector TouchAffector(int)")->arg_u32(0, 0).call().result_u32(),
              game::find_tester(w, id)->collisions[0].affector->handle);
    // The list has one entry, so 1 is just past its end. -1 travels as 0xFFFFFFFF and must be
    // refused as well; both give handle 0.
    for (const int i : {1, -1})
        EXPECT_EQ(t.event(event, "class CAffector TouchAffector(int)")->arg_u32(0, std::uint32_t(i)).call().result_u32(), 0u);
    const std::uint32_t results = t.event(event, "class CCollisionResults CollisionResults()")->call().result_u32();
    EXPECT_EQ(results, t.on(id, "class CCollisionResults Results()")->call().result_u32()) << "made once";
    // The first word of the results block is the tester's id, which ties the block to its tester.
    EXPECT_EQ(t.words(results, 1), std::vector<std::uint32_t>{id});
    EXPECT_EQ(t.results(results, "int NumCollisions()")->call().result_u32(), 1u);
    // Handles of no tester's event.
    for (const std::uint32_t none : {0u, id})
        EXPECT_EQ(t.event(none, "int NumCollisions()")->call().result_u32(), 0u);
}

// Passing 48 ms runs the job 48 / 16 = 3 times. Each run touches the one wall and delivers the one
// force, hence three deliveries.
TEST_F(Testers, TheWorldRunsActiveTestersEvery16Ms) {
    GameObject* fist = s.sphere("Fist", {0, 0, 0}, 1, 0, 0);
    s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    GameObject* push = w.create_child(nullptr, "Push", "UniqueActorProperty\\Force\\Common");
    const std::uint32_t id = t.make();
    t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, fist->handle).call();
    t.on(id, "SetAttachedForce(class CForce)")->arg_u32(0, push->handle).call();
    t.on(id, "Activate()")->call();
    std::uint32_t before = w.forces->deliveries;
    w.pass_scene(nullptr, 48);
    EXPECT_EQ(w.forces->deliveries - before, 3u);
    t.on(id, "Deactivate()")->call();
    // The base is taken again so that the three earlier deliveries do not count against the
    // deactivated tester.
    before = w.forces->deliveries;
    w.pass_scene(nullptr, 48);
    EXPECT_EQ(w.forces->deliveries - before, 0u);
}

// The lists are copied when the native is called, with no lasting link between the two testers.
TEST_F(Testers, AddTestAffectorsCopiesOnce) {
    GameObject* a = s.sphere("A", {0, 0, 0}, 1, 0, 0);
    GameObject* b = s.sphere("B", {0, 0, 0}, 1, 0, 0);
    GameObject* c = s.sphere("C", {0, 0, 0}, 1, 0, 0);
    const std::uint32_t self = t.make();
    const std::uint32_t other = t.make();
    t.on(other, "AddSourceBranch(class CActor)")->arg_u32(0, a->handle).call();
    t.on(other, "AddSource(class CAffector)")->arg_u32(0, b->handle).call();
    t.on(self, "AddTestAffectors(class CCollisionTester)")->arg_u32(0, other).call();
    // Added after the copy on purpose: C must stay out of the first tester's sources.
    t.on(other, "AddSource(class CAffector)")->arg_u32(0, c->handle).call();
    const Tester& r = *game::find_tester(w, self);
    EXPECT_EQ(r.branches, std::vector<GameObject*>{a});
    EXPECT_EQ(r.sources, std::vector<GameObject*>{b}) << "later changes of the other tester are not seen";

    // Its own id appends its lists to themselves once.
    t.on(self, "AddTestAffectors(class CCollisionTester)")->arg_u32(0, self).call();
    // The copy takes the length the list had at the start. One entry becomes two, and the appended
    // entry is not copied again.
    EXPECT_EQ(r.branches, (std::vector<GameObject*>{a, a}));
    EXPECT_EQ(r.sources, (std::vector<GameObject*>{b, b}));
    // 0 and ids of no tester add nothing and make no tester.
    const std::size_t count = game::collision_tester_count(w);
    // Neither id belongs to a tester. The count taken just above would show it if looking up
    // either side created one.
    t.on(0x40000, "AddTestAffectors(class CCollisionTester)")->arg_u32(0, 0x50000).call();
    t.on(0x40000, "AddTestAffectors(class CCollisionTester)")->arg_u32(0, 0).call();
    EXPECT_EQ(game::collision_tester_count(w), count);
}

// The test leaves out pairs too far apart to touch; it must find exactly
// what touching every pair finds, scaled and turned placements included.
TEST_F(Testers, FindsWhatEveryPairFinds) {
    // A fixed seed makes the scattered scene repeat from run to run, so a mismatch can be
    // reproduced.
    std::uint32_t seed = 7;
    // A linear congruential step whose unsigned overflow simply wraps. Bits 8 to 23 give a number
    // from 0 to 65535, which is mapped onto lo to hi with both ends included.
    const auto next = [&seed](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * float((seed >> 8) & 0xffff) / 65535.0f;
    };
    std::vector<GameObject*> sources;
    for (int i = 0; i < 4; ++i) sources.push_back(s.sphere("Limb", {next(-10, 10), 0, next(-10, 10)}, next(2, 5), 0, 0));
    GameObject* beam = s.cone("Beam", {0, 8, 0}, 12, 0, 0);
    // The targets lie around y = -2 to 2 and the beam stands at y = 8, so its third axis is turned
    // to (0, -1, 0), down towards them.
    testkit::PhysicsScene::turn(beam, {1, 0, 0}, {0, 0, 1}, {0, -1, 0});
    for (int i = 0; i < 60; ++i) {
        const game::Vec3 at{next(-14, 14), next(-2, 2), next(-14, 14)};
        GameObject* a = i % 2 ? s.box("Box", at, {-1, -1, -1}, {next(0, 3), 1, next(0, 3)}, kTarget)
                              : s.sphere("Ball", at, next(0.2f, 2.5f), 0, kTarget);
        // Every fifth shape gets its x and y axes scaled unevenly by 0.2 to 3. An early distance
        // check that used the unscaled size would drop touching pairs here.
        if (i % 5 == 0) testkit::PhysicsScene::turn(a, {next(0.2f, 3), 0, 0}, {0, next(0.2f, 3), 0}, {0, 0, 1});
        // Every seventh shape gets a quarter turn about y, so long boxes lie along another axis.
        // Shapes 0 and 35 go through both calls.
        if (i % 7 == 0) testkit::PhysicsScene::turn(a, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
    }
    const std::uint32_t id = t.make();
    t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
    for (GameObject* source : sources) t.on(id, "AddSource(class CAffector)")->arg_u32(0, source->handle).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, beam->handle).call();
    t.on(id, "bool Test()")->call();

    std::vector<std::pair<GameObject*, GameObject*>> expected;  // affector, shape
    // The beam was added to the tester last, so it goes last here too. The order decides which
    // shape is named when several touch one affector.
    sources.push_back(beam);
    // The plain reference answer: walk the affectors in the world's order and the sources in the
    // order they were added.
    for (GameObject* a : w.affectors()) {
        if (!(a->groups & kTarget)) continue;
        for (GameObject* source : sources)
            if (game::touch(w, source, a)) {
                expected.emplace_back(a, source);
                // One entry per affector, holding the first source that touches it, as the tester
                // itself reports.
                break;
            }
    }
    std::vector<std::pair<GameObject*, GameObject*>> found;
    for (const Collision& c : game::find_tester(w, id)->collisions) found.emplace_back(c.affector, c.shape);
    // Guards against a hollow pass, since two empty lists would also be equal.
    EXPECT_GT(expected.size(), 10u) << "a scene where many touch";
    EXPECT_EQ(found, expected);
}

// A script whose exported function notes the event it is called with.
constexpr const char* kListener = R"(class Listener Actor
behavior Listen
state Main
  exEndFrame();
end
function OnHit exported
  param int e;
  Note(e);
end
)";

// Note is a native of this test alone, so its signature is added to the registry's before the
// interface is built. The listener class calls it and is added afterwards.
testkit::Bytes listener_file() {
    testkit::ObjectsBuilder b;
    std::vector<std::string> keys = testkit::registry_signatures();
    keys.push_back("CObject::Note(int)");
    testkit::add_registry_interface(b, keys);
    testkit::add_script_class(b, kListener);
    return b.bytes();
}

TEST(TesterNotify, CallsEachLiveBrainWithTheEvent) {
    testkit::GameFolder folder;
    folder.add("Game", listener_file());
    testkit::PhysicsScene s(folder);
    game::World& w = s.world();
    std::vector<std::string> notes;
    // Records the calling brain's owner together with the argument, so one string shows who was
    // called and with which event.
    game::insert_native(w, "CObject::Note(int)", [&notes](const game::NativeContext& c) {
        notes.push_back(c.owner()->name + " " + std::to_string(c.arg<std::uint32_t>(0)));
    });
    const qb::ObjectRef cls = w.data.find("Class", "Listener");
    game::Brain* a = w.attach_brain(w.create("A", "Thing"), cls, "Main");
    game::Brain* b = w.attach_brain(w.create("B", "Thing"), cls, "Main");
    w.start_brain(a);
    w.start_brain(b);
    std::uint32_t on_hit = 0;
    // The method is looked up under its behavior and parameter types. The handle found on A's
    // class serves B as well, since both brains were made from the same class.
    for (const auto& m : a->cls.methods)
        if (m.name() == "Listen:OnHit(int)") on_hit = m.handle;
    ASSERT_NE(on_hit, 0u);

    GameObject* fist = s.sphere("Fist", {0, 0, 0}, 1, 0, 0);
    s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    testkit::TesterCalls t(w);
    const std::uint32_t id = t.make();
    t.on(id, "SetGroupFilter(dword)")->arg_u32(0, kTarget).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, fist->handle).call();
    const char* notify = "CCollisionTester::AddNotify(class CClassExecutorInstance,Method(class CCollisionEvent))";
    // A registers twice. Its two notes per tick, expected below, show that repeated entries are
    // kept and called separately.
    for (game::Brain* as : {a, b, a}) {
        // The frame runs as the brain being registered. The instance argument stays 0, so the
        // brain comes from the frame that makes the call.
        testkit::ScriptFrame f(w, notify, as);
        f.self(id).arg_u32(0, 0).arg_u32(1, on_hit).call();
    }
    // Set after registration, so the entry is still in the list and has to be passed over at the
    // moment of calling.
    b->instance.stop = true;  // a brain that ended is skipped
    t.on(id, "Activate()")->call();
    game::tick_collision_tester(w, id);
    const std::uint32_t event = game::find_tester(w, id)->event_handle;
    ASSERT_NE(event, 0u);
    EXPECT_EQ(notes, (std::vector<std::string>{"A " + std::to_string(event), "A " + std::to_string(event)}));
    // The event block is made once.
    game::tick_collision_tester(w, id);
    EXPECT_EQ(game::find_tester(w, id)->event_handle, event);
    // Two ticks with two live entries each give four notes, although the event block is shared.
    EXPECT_EQ(notes.size(), 4u);
}

// The collision's other direction, (1, 0, 0), differs from its normal (0, 1, 0), so copying the
// wrong one into the face normal would show. Nothing given here supplies a depth or a face, and
// the contact holds 0 and -1 for them.
TEST(TesterForce, ContactCarriesTheNormalAsFaceNormal) {
    GameObject shape, wall;
    const Collision c{&shape, &wall, &wall, {1, 2, 3}, {0, 1, 0}, {1, 0, 0}, 0.5f};
    const game::Contact k = game::force_contact(c);
    EXPECT_EQ(k.object, &shape);
    EXPECT_EQ(k.affector, &wall);
    EXPECT_EQ(k.point, c.point);
    EXPECT_EQ(k.normal, c.normal);
    EXPECT_EQ(k.face_normal, c.normal);
    EXPECT_EQ(k.distance, 0.5f);
    EXPECT_EQ(k.depth, 0.0f);
    EXPECT_EQ(k.face, -1);
}

TEST_F(Testers, SetupArenaSurfaceHitWritesThreeWords) {
    // 80 bytes cover the furthest word written, which starts at offset 72 and ends at 76.
    const std::uint32_t event = t.values.block(80);
    t.call("CQRV2Event::SetupArenaSurfaceHit(class CCollisionResults,float)", event)->arg_u32(0, 0x1234).arg_f32(1, 2.5f).call();
    EXPECT_EQ(t.values.word(event + 68), 0x1234u);
    // The block is read as raw words, so the float is compared by its bit pattern and not
    // converted to an integer.
    EXPECT_EQ(t.values.word(event + 72), std::bit_cast<std::uint32_t>(2.5f));
    // This word is 11 by the call's own doing; neither argument carries it.
    EXPECT_EQ(t.values.word(event + 28), 11u);
    t.call("CQRV2Event::SetupArenaSurfaceHit(class CCollisionResults,float)", 0)->arg_u32(0, 1).call();  // nothing
}

}  // namespace
