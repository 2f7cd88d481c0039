// Trace switches of the world tick and its jobs, read once per process:
// each case runs the child below in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/game_builders.h"
#include "testkit/temp_dir.h"

namespace {

// The child adds a momentum-monitor job and runs three ticks.
TEST(TickTraceChild, DISABLED_Run) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    game::GameObject* m = world->create_child(nullptr, "M", "Physics\\MomentumMonitor");
    world->add_temporal(16, {game::World::Temporal::kMonitor, m->handle, nullptr}, nullptr);
    for (int i = 0; i < 3; ++i) world->tick(20);
}

std::string run_child(const std::string& environment) {
    return testkit::run_child_test("-u TARNEK_CALLS -u TARNEK_DEBUG_TEMPORALS -u TARNEK_ADDONS " + environment, "TickTraceChild");
}

struct Case {
    const char* environment;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.environment << '"'; }

class TickTraces : public testing::TestWithParam<Case> {};

TEST_P(TickTraces, OneLinePerEvent) {
    EXPECT_EQ(run_child(GetParam().environment), GetParam().expected) << GetParam().environment;
}

INSTANTIATE_TEST_SUITE_P(Switches, TickTraces,
                         testing::Values(Case{"", ""},
                                         Case{"TARNEK_CALLS='*@1-1'", "[call] --- frame 1\n"},
                                         Case{"TARNEK_CALLS='M@2-3'", "[call] --- frame 2\n[call] --- frame 3\n"},
                                         Case{"TARNEK_CALLS='*'", ""},
                                         Case{"TARNEK_DEBUG_TEMPORALS=1",
                                              "[temporal 0] monitor M every 16 ms in no session\n"
                                              "[temporal 0] input - every 16 ms in no session\n"}));

}  // namespace
