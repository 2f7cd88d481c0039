// The force and map traces, read once per process: each case runs the
// child below in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
#include "testkit/child_test.h"
#include "testkit/physics_builders.h"
#include "testkit/temp_dir.h"

namespace {

// A mesh floor at y 40 with one material, a pad above it whose force has a
// period of 20 ms, and two force ticks at frame 6.
TEST(ForceTraceChild, DISABLED_Run) {
    testkit::SampleData d;
    auto m = testkit::add_collision_mesh(d, "Ground", {{-100, 40, -100}, {100, 40, -100}, {-100, 40, 100}, {100, 40, 100}},
                                         {testkit::face(0, 2, 1), testkit::face(1, 2, 3)});
    testkit::GameFolder folder;
    folder.add("F", d);
    testkit::PhysicsScene s(folder);
    game::World& w = s.world();
    game::GameObject* ground = s.mesh("Ground", {0, 0, 0}, qb::ObjectRef{w.data.file("F"), m.index()}, 0x200200);
    w.create_child(ground, "Stone", "UniqueActorProperty\\Material");
    game::GameObject* pad = s.sphere("Pad", {0, 45, 0}, 10, 0, 2);
    game::GameObject* push = w.create_child(pad, "Push", "UniqueActorProperty\\Force\\Common");
    w.forces->force(*push).period = 20;
    w.frame = 6;
    w.scene_ms = 0;
    w.forces->tick();
    w.scene_ms = 20;
    w.forces->tick();
}

std::string run_child(const std::string& environment) {
    return testkit::run_child_test("-u TARNEK_DEBUG_FORCES -u TARNEK_DEBUG_MAP -u TARNEK_ADDONS " + environment, "ForceTraceChild");
}

TEST(ForceTraces, Forces) {
    EXPECT_EQ(run_child("TARNEK_DEBUG_FORCES=1"),
              "[surface] Ground groups 0x200200 mesh -100,40,-100 .. 100,40,100, 1 material(s)\n"
              "[force 6] Push from Pad (groups 0x200, strength 1.00): 2 contact(s) Ground@0,40,0 Ground@0,40,0\n"
              "  [material] Stone on Ground: element '' mask 0 renderer - spawner - hooks 0\n"
              "  [material] Stone on Ground: element '' mask 0 renderer - spawner - hooks 0\n");
}

TEST(ForceTraces, MapOnce) {
    EXPECT_EQ(run_child("TARNEK_DEBUG_MAP=-50,50,-50,50,50"),
              "[map z    50] 222\n"
              "[map z     0] 222\n"
              "[map z   -50] 222\n"
              "[danger z    50] 000\n"
              "[danger z     0] 000\n"
              "[danger z   -50] 000\n");
    // A step that never advances falls back to the whole default grid.
    const std::string fallback = run_child("TARNEK_DEBUG_MAP=0,1,0,1,0");
    EXPECT_NE(fallback.find("[map z  1200] "), std::string::npos);
    EXPECT_NE(fallback.find("[danger z -1200] "), std::string::npos);
}

TEST(ForceTraces, NothingWhenUnset) { EXPECT_EQ(run_child(""), ""); }

}  // namespace
