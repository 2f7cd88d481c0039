// The two tester traces, read once per process: each case runs the child
// below in a process of its own.
#include <gtest/gtest.h>

#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/physics_builders.h"

namespace {

// A mesh source on a slab at y 40 touching a ball under a rack, tested
// once at frame 7 by a call that no brain makes.
TEST(TesterTraceChild, DISABLED_Run) {
    testkit::SampleData d;
    auto m = testkit::add_collision_mesh(d, "Slab", {{-100, 40, -100}, {100, 40, -100}, {-100, 40, 100}, {100, 40, 100}},
                                         {testkit::face(0, 2, 1), testkit::face(1, 2, 3)});
    testkit::GameFolder folder;
    folder.add("F", d);
    testkit::PhysicsScene s(folder);
    game::World& w = s.world();
    game::GameObject* ground = s.mesh("Ground", {0, 0, 0}, qb::ObjectRef{w.data.file("F"), m.index()}, 0);
    game::GameObject* rack = s.actor("Rack");
    s.sphere("Ball", {10, 45, 20}, 10, 0, 2, rack);
    testkit::TesterCalls t(w);
    w.frame = 7;
    const std::uint32_t id = t.make();
    t.on(id, "SetGroupFilter(dword)")->arg_u32(0, 2).call();
    t.on(id, "AddSource(class CAffector)")->arg_u32(0, ground->handle).call();
    EXPECT_EQ(t.on(id, "bool Test()")->call().result_u32(), 1u);
}

std::string run_child(const std::string& environment) {
    return testkit::run_child_test("-u TARNEK_DEBUG_TESTERS -u TARNEK_DEBUG_TESTER -u TARNEK_ADDONS " + environment,
                                   "TesterTraceChild");
}

TEST(TesterTraces, Contacts) {
    EXPECT_EQ(run_child("TARNEK_DEBUG_TESTERS=1"),
              "[tester] Ground (Slab) at 0 0 0 touches Ball under Rack at 10 45 20, point 10 40 20\n");
}

TEST(TesterTraces, Test) {
    EXPECT_EQ(run_child("TARNEK_DEBUG_TESTER=1"),
              "[tester 7] ?: 1 source branch(es) Ground, groups 0x2 -> 1\n"
              "[tester 7]   touched Ball (owner Ball, parent Rack)\n");
}

TEST(TesterTraces, Quiet) { EXPECT_EQ(run_child(""), ""); }

}  // namespace
