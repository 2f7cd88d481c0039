// The brain and script-host trace switches. Some are read once per process,
// so each case runs this test binary again with the variables set and reads
// what the child wrote to standard error.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/game_scripts.h"
#include "testkit/temp_dir.h"

namespace {

constexpr const char* kScript = R"(class Tracer Actor
behavior Main
references Helper
state Main
  exEndFrame();
end
behavior Helper seen
function Help
end
)";

// The child attaches a brain with and without activation, asks for an
// interface the brain lacks and sends a script message.
TEST(BrainTraceChild, DISABLED_Run) {
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b);
    const auto cls = testkit::add_script_class(b, kScript);
    testkit::ExecutorRecord desc;
    desc.entry = "Main";
    testkit::add_executor_property(b, "Exec", cls, desc);
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    const qb::ObjectRef exec = w.data.find("ClassExecutor", "Exec");
    game::GameObject* a = w.create("A", "Thing");
    game::GameObject* later = w.create("Later", "Thing");
    w.activate_executors(a, {}, true);
    w.add_executor_property(a, exec);
    w.add_executor_property(later, exec);
    w.interface_for(a, 99);
    w.message(*a->brain->executor, "hello");
}

std::string run_child(const std::string& environment) {
    return testkit::run_child_test("-u TARNEK_DEBUG_ATTACH -u TARNEK_DEBUG_BEHAVIORS -u TARNEK_DEBUG_INTERFACES -u TARNEK_DEBUG_REFS -u TARNEK_SCRIPT_TRACE " + environment, "BrainTraceChild");
}

struct Case {
    const char* environment;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.environment << '"'; }

class BrainTraces : public testing::TestWithParam<Case> {};

TEST_P(BrainTraces, OneLinePerEvent) {
    EXPECT_EQ(run_child(GetParam().environment), GetParam().expected) << GetParam().environment;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, BrainTraces,
    testing::Values(Case{"", ""}, Case{"TARNEK_DEBUG_ATTACH=1", "[attach 0] Tracer on A (compiled)\n"},
                    Case{"TARNEK_DEBUG_BEHAVIORS=1",
                         "  Main uses: Helper\n"
                         "Tracer behavior 0: Main (id 1)\n"
                         "Tracer behavior 1: Helper (id 2)\n"},
                    Case{"TARNEK_DEBUG_INTERFACES=1", "[interface 0] A has no behavior 99\n"},
                    Case{"TARNEK_DEBUG_REFS=1", "[executor 0] A gets Exec (running)\n[executor 0] Later gets Exec\n"},
                    Case{"TARNEK_SCRIPT_TRACE=", "frame    0  A        hello\n"}),
    [](const testing::TestParamInfo<Case>& info) {
        // The variable's name, in letters gtest accepts; the case with no variable is "None".
        std::string name;
        for (const char* c = info.param.environment; *c && *c != '='; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name.empty() ? std::string("None") : name;
    });

}  // namespace
