// Collision results through their natives: binding a tester to a results
// block, single collisions, forces, sorting, averaging, and the scene tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

#include "game/physics/combat_state.h"
#include "game/physics/collision_results.h"
#include "game/physics/forces.h"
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
#include "testkit/expect.h"
#include "testkit/physics_builders.h"

namespace {

using game::Collision;
using game::GameObject;
using game::Tester;
using game::Vec3;

// The group the shapes to be found are put in, and the one the testers are told to look for.
constexpr std::uint32_t kTarget = 2;
constexpr const char* kSphere = "CScene::bool TestSphere(class CCollisionResults,class CVector,float)";
constexpr const char* kPath = "CScene::bool TestSpherePath(class CCollisionResults,class CVector,float,class CVector,float)";

// The members depend on their order: w refers to the world inside s, and t is built on w, so s has
// to be declared first.
struct Results : testing::Test {
    testkit::PhysicsScene s;
    game::World& w = s.world();
    testkit::TesterCalls t{w};

    // A results block of the script's own making, testing the target group.
    std::uint32_t results() {
        // The block is 16 bytes of script memory whose first word will hold the id of its tester.
        // Setting the groups is what binds one, so a block from here is ready for tester().
        const std::uint32_t r = t.values.block(16);
        t.results(r, "SetGroupsToTest(dword)")->arg_u32(0, kTarget).call();
        return r;
    }
    // Runs the scene's sphere test through its native, with r as the block that receives the
    // collisions, and returns whether something was touched.
    bool sphere(std::uint32_t r, const Vec3& at, float radius) {
        return t.call(kSphere, 0)->arg_u32(0, r).arg_vec(1, at[0], at[1], at[2]).arg_f32(2, radius).call().result_u32();
    }
    // Dereferences the lookup at once, so the block must already have a tester: use it after
    // results() or another call that binds one.
    Tester& tester(std::uint32_t r) { return *game::look_up_results(w, r); }
    std::uint32_t count(std::uint32_t r) { return t.results(r, "int NumCollisions()")->call().result_u32(); }
    // The index passes through an unsigned argument, so -1 arrives with its bits unchanged and can
    // be used to ask for a negative index.
    std::uint32_t single(std::uint32_t r, int i) {
        return t.results(r, "class CSingleCollisionInfo Collision(int)")->arg_u32(0, std::uint32_t(i)).call().result_u32();
    }
};

TEST_F(Results, ScriptMadeBlockGetsATesterOnceAndKeepsIt) {
    s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    const std::uint32_t r = t.values.block(16);
    // Counted before the block is used, so the checks below measure only the testers this test
    // adds.
    const std::size_t before = game::collision_tester_count(w);
    EXPECT_EQ(count(r), 0u) << "looking up binds nothing";
    EXPECT_EQ(t.values.word(r), 0u);
    t.results(r, "AddGroupsToTest(dword)")->arg_u32(0, kTarget).call();
    const std::uint32_t id = t.values.word(r);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(sphere(r, {0, 0, 0}, 1));
    EXPECT_TRUE(sphere(r, {0, 0, 0}, 1));
    EXPECT_EQ(t.values.word(r), id);
    EXPECT_EQ(game::collision_tester_count(w), before + 1);
    // Two tests in a row still leave one collision, so each test replaces the list instead of
    // adding to it.
    EXPECT_EQ(count(r), 1u);
    // A stale id binds a fresh tester.
    t.values.set_word(r, 0x7770);
    // The wall is still in place, so the miss can only come from the replaced tester: the groups
    // belonged to the old one and are not carried over.
    EXPECT_FALSE(sphere(r, {0, 0, 0}, 1)) << "the new tester tests no groups";
    EXPECT_NE(t.values.word(r), id);
    // The first tester still counts although the block no longer names it, hence two more than at
    // the start.
    EXPECT_EQ(game::collision_tester_count(w), before + 2);
}

TEST_F(Results, NoRepeatOwnersKeepsTheFirstOfEachOwner) {
    GameObject* me = s.actor("Me");
    // Boxes made under an actor with fighter stats report that actor as their owner, which gives
    // Chest and Back a common owner while Wall has another.
    me->has_fighter_stats = true;
    s.box("Chest", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget, me);
    s.box("Back", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget, me);
    s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    const std::uint32_t r = results();
    ASSERT_TRUE(sphere(r, {0, 0, 0}, 1));
    // This has to be a copy, since the next sphere test refills the tester's own list.
    const std::vector<Collision> all = tester(r).collisions;
    ASSERT_EQ(all.size(), 3u);
    t.results(r, "NoRepeatOwners()")->call();
    ASSERT_TRUE(sphere(r, {0, 0, 0}, 1));
    std::vector<Collision> expected;
    // Builds the expected list from the unfiltered one without assuming an order: collisions of
    // other owners stay, and of those owned by Me only the first. The loop must go by reference,
    // because that first one is recognised by its address in the list.
    for (const Collision& c : all)
        if (c.owner != me || &c == &*std::find_if(all.begin(), all.end(), [&](const Collision& k) { return k.owner == me; }))
            expected.push_back(c);
    ASSERT_EQ(tester(r).collisions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(tester(r).collisions[i].affector, expected[i].affector);
    // ResetTouching empties them.
    t.results(r, "ResetTouching()")->call();
    EXPECT_EQ(count(r), 0u);
}

TEST_F(Results, SingleCollisionsFollowTheirIndex) {
    // A and B span x -2 to 2 and C spans 8 to 12. The sphere at 5 with radius 4 reaches from 1 to
    // 9 and so touches all three, with C last.
    GameObject* a = s.box("A", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    s.box("B", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    GameObject* c = s.box("C", {10, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    const std::uint32_t r = results();
    ASSERT_TRUE(sphere(r, {5, 0, 0}, 4));
    ASSERT_EQ(count(r), 3u);
    // One past the end and a negative index both give the null handle.
    for (const int i : {3, -1}) EXPECT_EQ(single(r, i), 0u) << i;
    const std::uint32_t first = single(r, 0);
    const std::uint32_t last = single(r, 2);
    ASSERT_NE(first, 0u);
    EXPECT_NE(single(r, 0), first) << "a new block at every call";
    // A single collision stores no result of its own, just the tester's id and an index. Its
    // getters look the collision up when they are called, which is why an old handle can change
    // its answer further down.
    EXPECT_EQ(game::combat(w).singles.at(last), (std::pair<std::uint32_t, std::uint64_t>{t.values.word(r), 2}));

    const auto handle = [&](std::uint32_t info, const char* signature) {
        return t.single(info, signature)->call().result_u32();
    };
    EXPECT_EQ(handle(last, "class CAffector TouchAffector()"), c->handle);
    // C was made without an actor above it, so the box counts as its own owner.
    EXPECT_EQ(handle(last, "class CActor OwnerActor()"), c->handle);
    EXPECT_EQ(handle(last, "class CActor TouchedOwner()"), handle(last, "class CActor OwnerActor()"));
    // The native returns the handle of a vector in script memory, which has to be read back before
    // it can be compared.
    EXPECT_EQ(t.vec(handle(last, "class CVector TouchPoint()")), tester(r).collisions[2].point);
    EXPECT_EQ(t.vec(handle(last, "class CVector SurfaceNormal()")), tester(r).collisions[2].normal);

    // A later test with fewer collisions: index 0 names the new first, index 2 nothing.
    ASSERT_TRUE(sphere(r, {-3, 0, 0}, 1.5f));
    // The sphere now spans x -4.5 to -1.5, which reaches A and B but not C, so index 2 has run off
    // the end of the list.
    ASSERT_EQ(count(r), 2u);
    EXPECT_EQ(handle(first, "class CAffector TouchAffector()"), a->handle);
    EXPECT_EQ(handle(last, "class CAffector TouchAffector()"), 0u);
    EXPECT_EQ(handle(last, "class CActor TouchedOwner()"), 0u);
    // With its index gone the handle still answers: objects come back as null and the point reads
    // as the zero vector.
    EXPECT_EQ(t.vec(handle(last, "class CVector TouchPoint()")), (Vec3{0, 0, 0}));
    EXPECT_EQ(handle(0x10, "class CAffector TouchAffector()"), 0u) << "a handle never made";
}

TEST_F(Results, ApplyForceByIndex) {
    s.box("A", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    s.box("B", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    GameObject* push = w.create_child(nullptr, "Push", "UniqueActorProperty\\Force\\Common");
    const std::uint32_t r = results();
    ASSERT_TRUE(sphere(r, {0, 0, 0}, 1));
    ASSERT_EQ(count(r), 2u);
    // An index of -1 delivers the force to every collision, here two. An index in range delivers
    // it once, and one at or past the end, such as 2 for a list of two, delivers nothing. A null
    // force delivers nothing even with -1.
    const struct {
        std::uint32_t force;
        int index;
        std::uint32_t deliveries;
    } cases[] = {{push->handle, -1, 2}, {push->handle, 5, 0}, {push->handle, 1, 1}, {push->handle, 2, 0}, {0, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The counter belongs to the world and keeps growing over the cases, so each case compares
        // the difference.
        const std::uint32_t before = w.forces->deliveries;
        t.results(r, "ApplyForce(class CForce,int)")->arg_u32(0, c.force).arg_u32(1, std::uint32_t(c.index)).call();
        EXPECT_EQ(w.forces->deliveries - before, c.deliveries);
    }
}

TEST_F(Results, RemoveByOwnerTouched) {
    GameObject* me = s.actor("Me");
    me->has_fighter_stats = true;
    s.box("Chest", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget, me);
    GameObject* wall = s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    const std::uint32_t r = results();
    ASSERT_TRUE(sphere(r, {0, 0, 0}, 1));
    // The wall has no actor, but a null argument must not be taken as matching it.
    t.results(r, "RemoveByOwnerTouched(class CActor)")->arg_u32(0, 0).call();
    EXPECT_EQ(count(r), 2u) << "a missing actor removes nothing";
    t.results(r, "RemoveByOwnerTouched(class CActor)")->arg_u32(0, me->handle).call();
    ASSERT_EQ(count(r), 1u);
    EXPECT_EQ(tester(r).collisions[0].affector, wall);
}

// Being equal within a tolerance is not transitive, so this order is no strict weak ordering and
// could not be handed to std::sort. The rows fix what exchanging neighbours gives.
TEST(ResultsSort, KeepsOrderWithinTheTolerance) {
    const auto at = [](float x) {
        Collision c;
        c.point = {x, 0, 0};
        return c;
    };
    struct Case {
        const char* name;
        std::vector<float> before, after;
    };
    // In the last row 2 moves past 1.003 and then past 1, giving 1.003, 1, 2. The first two are
    // 0.003 apart, within the tolerance, so they stay as they are although 1 is nearer.
    const Case cases[] = {
        {"0.004 apart keep their order", {1.0f, 0.996f}, {1.0f, 0.996f}},
        {"0.01 apart are exchanged", {1.0f, 0.99f}, {0.99f, 1.0f}},
        {"passes repeat", {3, 2, 1}, {1, 2, 3}},
        {"near ties stay among the sorted", {2, 1.003f, 1}, {1.003f, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Collision> list;
        for (float x : c.before) list.push_back(at(x));
        // The distances are measured from the origin and the points lie on the positive x axis, so
        // each x is also its distance.
        game::sort_by_touch_distance(list, {0, 0, 0});
        std::vector<float> xs;
        for (const Collision& k : list) xs.push_back(k.point[0]);
        EXPECT_EQ(xs, c.after);
    }
}

TEST_F(Results, SortAndAverageThroughTheirNatives) {
    const std::uint32_t r = results();
    // The reference is kept for the whole test: put() writes the tester's list directly, without
    // shapes in the scene, and the natives then work on that same list.
    auto& list = tester(r).collisions;
    const auto put = [&](std::vector<std::pair<Vec3, Vec3>> rows) {  // point, face normal
        list.clear();
        for (const auto& [p, n] : rows) {
            Collision c;
            c.point = p;
            c.face_normal = n;
            list.push_back(c);
        }
    };
    const std::uint32_t out = t.values.block(12);
    const auto average = [&](std::uint32_t address) {
        return t.results(r, "bool GetAverageSurfaceNormal(class CVector)")->arg_u32(0, address).call().result_u32();
    };
    put({{{0, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, -1, 0}}});
    // Normals that cancel leave no direction to normalise; the native still reports success and
    // writes the zero vector.
    EXPECT_EQ(average(out), 1u) << "cancelling normals";
    EXPECT_EQ(t.vec(out), (Vec3{0, 0, 0}));
    put({{{0, 0, 0}, {3, 0, 0}}, {{0, 0, 0}, {0, 4, 0}}});
    EXPECT_EQ(average(out), 1u);
    // The normals are summed as they are and the sum is normalised: (3, 4, 0) has length 5, giving
    // (0.6, 0.8, 0). Normalising each one first would have given equal parts.
    EXPECT_EQ(t.vec(out), (Vec3{0.6f, 0.8f, 0}));
    // A null address for the result fails, even though there are normals to average.
    EXPECT_EQ(average(0), 0u);
    put({});
    // An empty list fails too, and must leave the vector from the earlier call in place.
    EXPECT_EQ(average(out), 0u);
    EXPECT_EQ(t.vec(out), (Vec3{0.6f, 0.8f, 0})) << "nothing written";

    put({{{5, 0, 0}, {}}, {{1, 0, 0}, {}}});
    t.results(r, "SortByTouchDistance(class CVector)")->arg_vec(0, 0, 0, 0).call();
    EXPECT_EQ(list[0].point[0], 1.0f);
    // Seen from x 10 the point at 5 is 5 away and the one at 1 is 9 away, so the order turns
    // round.
    t.results(r, "SortByTouchDistance(class CVector)")->arg_vec(0, 10, 0, 0).call();
    EXPECT_EQ(list[0].point[0], 5.0f);
}

TEST_F(Results, SpherePathSteps) {
    // The near face at x 20.5 lies between two steps. A sphere of radius 2 moves by 1 at a time:
    // at 18 it reaches only 20, at 19 it reaches 21, so the walk ends at 19.
    s.box("Wall", {0, 0, 0}, {20.5f, -1, -1}, {21, 1, 1}, kTarget);
    GameObject* ball = nullptr;
    const auto path = [&](std::uint32_t r, float radius, Vec3 direction, float length) {
        const bool hit = t.call(kPath, 0)
                             ->arg_u32(0, r)
                             .arg_vec(1, 0, 0, 0)
                             .arg_f32(2, radius)
                             .arg_vec(3, direction[0], direction[1], direction[2])
                             .arg_f32(4, length)
                             .call()
                             .result_u32();
        // Creating under the name the native uses is expected to hand back the sphere it left
        // behind, so its final place and radius can be read. It has to come after the call.
        ball = w.create("SceneTestSphere", "Actor\\Affector\\Sphere");
        return hit;
    };
    struct Case {
        const char* name;
        float radius;
        Vec3 direction;
        float length;
        bool hit;
        float end_x;  // where the test sphere stands afterwards
    };
    // The first row has a direction of length 5 and still moves by 1 a step, so the direction is
    // normalised. A radius of 0 gives steps of 0, which could never use up the length, hence a
    // single test. With radius 1 the steps are 0.5, and 1e30 stops after kMaxPathSteps of them.
    const Case cases[] = {
        {"steps of half the radius until a touch", 2, {5, 0, 0}, 100, true, 19},
        {"the length runs out first", 2, {1, 0, 0}, 10, false, 10},
        {"a negative length walks backwards", 2, {-1, 0, 0}, -30, true, 19},
        {"a zero step tests once", 0, {1, 0, 0}, 10, false, 0},
        {"a huge length is capped", 1, {-1, 0, 0}, 1e30f, false, -0.5f * float(game::kMaxPathSteps)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a block of its own, so no collisions carry over from the row before.
        const std::uint32_t r = results();
        EXPECT_EQ(path(r, c.radius, c.direction, c.length), c.hit);
        // Element 9 of the local matrix is the x of the position.
        EXPECT_EQ(ball->local.m[9], c.end_x);
        EXPECT_EQ(ball->sphere[1], c.radius);
    }
    // No results: the path is walked without testing.
    EXPECT_FALSE(path(0, 2, {1, 0, 0}, 100));
}

TEST_F(Results, SegmentAndCone) {
    // The mesh must be in the data folder before a scene is built over it, so this test makes its
    // own scene, world and caller and leaves those of the fixture alone.
    testkit::SampleData d;
    auto m = testkit::add_collision_mesh(d, "Square", testkit::hinge_vertices(0), testkit::hinge_faces());
    testkit::GameFolder folder;
    folder.add("M", d);
    testkit::PhysicsScene scene(folder);
    game::World& world = scene.world();
    testkit::TesterCalls calls(world);
    GameObject* floor = scene.mesh("Floor", {0, 0, 0}, qb::ObjectRef{world.data.file("M"), m.index()}, kTarget);

    const std::uint32_t r = calls.values.block(16);
    calls.results(r, "SetGroupsToTest(dword)")->arg_u32(0, kTarget).call();
    // Both ends share x 0.25 and z -0.25, over the inside of one triangle, so only the heights
    // decide whether the floor at y 0 is crossed.
    const auto segment = [&](float y0, float y1) {
        return calls.call("CScene::bool TestLineSegment(class CCollisionResults,class CVector,class CVector)", 0)
            ->arg_u32(0, r)
            .arg_vec(1, 0.25f, y0, -0.25f)
            .arg_vec(2, 0.25f, y1, -0.25f)
            .call()
            .result_u32();
    };
    ASSERT_EQ(segment(1, -1), 1u);
    const Tester& tr = *game::look_up_results(world, r);
    ASSERT_EQ(tr.collisions.size(), 1u);
    // A segment is no object in the scene, so there is no shape to name.
    EXPECT_EQ(tr.collisions[0].shape, nullptr);
    EXPECT_EQ(tr.collisions[0].affector, floor);
    EXPECT_EQ(tr.collisions[0].owner, floor);
    EXPECT_EQ(segment(1, 0.5f), 0u);
    // The segment ends at 0.5, above the floor, and the miss also clears what the earlier hit had
    // stored.
    EXPECT_TRUE(tr.collisions.empty());

    // A cone pointing down at the floor; the rotation is read from script memory.
    const std::uint32_t rows = calls.values.block(36);
    // Three rows of three. The last row is the cone's own z axis, along which it points, and here
    // it is (0, -1, 0), straight down.
    const float down[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    // Script memory is written by the word, so each float goes in as its bit pattern, four bytes
    // apart.
    for (std::uint32_t i = 0; i < 9; ++i) calls.values.set_word(rows + 4 * i, std::bit_cast<std::uint32_t>(down[i]));
    // Only a cone without a penumbra touches (along its axis).
    const auto cone = [&](std::uint32_t rotation, float penumbra) {
        return calls.call("CScene::bool TestCone(class CCollisionResults,class CVector,class CCoordinateSystem,float,float)", 0)
            ->arg_u32(0, r)
            .arg_vec(1, 0.25f, 1, -0.25f)
            .arg_u32(2, rotation)
            .arg_f32(3, penumbra)
            .arg_f32(4, 5)
            .call()
            .result_u32();
    };
    EXPECT_EQ(cone(rows, 0), 1u);
    GameObject* c = world.create("SceneTestCone", "Actor\\Affector\\Cone");
    // Element 7 is the y of the third row, which shows that the rotation was read in the same row
    // order.
    EXPECT_EQ(c->local.m[7], -1.0f);
    EXPECT_EQ(game::cone_far(*c), 5.0f);
    EXPECT_EQ(cone(0, 0), 1u) << "no coordinate system keeps the last rotation";
    EXPECT_EQ(cone(0, 0.5f), 0u);
    // The penumbra is stored on the cone even though the test missed.
    EXPECT_EQ(game::penumbra(*c), 0.5f);
}

TEST_F(Results, IsTouchingAndSimplePhysics) {
    GameObject* wall = s.box("Wall", {0, 0, 0}, {-2, -2, -2}, {2, 2, 2}, kTarget);
    GameObject* ball = s.sphere("Ball", {0, 0, 0}, 1, 0, 0);
    const std::uint32_t r = results();
    const char* touching = "CAffector::bool IsTouching(class CCollisionResults)";
    EXPECT_EQ(t.call(touching, ball->handle)->arg_u32(0, r).call().result_u32(), 1u);
    // Here the asking affector is itself the shape, where the scene's own tests use a test object
    // or none.
    EXPECT_EQ(tester(r).collisions[0].shape, ball);
    EXPECT_EQ(tester(r).collisions[0].affector, wall);
    // A null affector touches nothing, although r still names a valid tester.
    EXPECT_EQ(t.call(touching, 0)->arg_u32(0, r).call().result_u32(), 0u);

    const char* physics = "CSimplePhysics::class CCollisionResults CollisionResults()";
    GameObject* property = w.create_child(ball, "Physics", "Physics\\Simple");
    const std::uint32_t first = t.call(physics, property->handle)->call().result_u32();
    ASSERT_NE(first, 0u);
    // The property keeps one results block: asking again returns the same handle, where
    // Collision(int) makes a new one at each call.
    EXPECT_EQ(t.call(physics, property->handle)->call().result_u32(), first);
    // The tester's id is recorded under the property and also stands in the first word of the
    // block, and the two must agree.
    EXPECT_EQ(game::combat(w).keys.at(property), t.values.word(first));
    EXPECT_EQ(t.call(physics, 0)->call().result_u32(), 0u);
}

TEST_F(Results, HandlesPastTheEndOfMemoryRaise) {
    // The distance above the current top matters, since making a call can itself allocate and
    // might otherwise turn the address into a valid one.
    const std::uint32_t bad = w.memory.top() + 0x1000000;  // past what the calls allocate
    const std::string message = "vm: bad address " + std::to_string(bad);
    // Reading, testing and setting groups each have to reach the bad address and raise the same
    // error, with the address in decimal, instead of treating the block as unbound.
    testkit::expect_error<vm::MemoryError>([&] { count(bad); }, message);
    testkit::expect_error<vm::MemoryError>([&] { sphere(bad, {0, 0, 0}, 1); }, message);
    testkit::expect_error<vm::MemoryError>(
        [&] { t.results(bad, "SetGroupsToTest(dword)")->arg_u32(0, 1).call(); }, message);
}

}  // namespace
