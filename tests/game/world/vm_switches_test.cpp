// The VM's options as the program's switches set them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "game/world/vm_switches.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Unset and empty are kept apart: a missing name gives null, while a name set to nothing gives a
// pointer to an empty string. The tests below rely on that difference.
vm::Options options_under(const Environment& environment) {
    return game::vm_options([&](const char* name) -> const char* {
        const auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    });
}

TEST(VmSwitches, NothingSetRunsTheRecordsUntraced) {
    const vm::Options o = options_under({});
    EXPECT_EQ(o.interpreter, vm::Interpreter::translated);
    EXPECT_FALSE(o.trace.on);
    EXPECT_FALSE(o.error_lines);
    EXPECT_FALSE(o.call_lines);
    EXPECT_FALSE(o.script_traces);
    ASSERT_NE(o.master_messages, nullptr) << "the master switch is asked at every use";
}

// Being set is what counts, so an empty TARNEK_VM_REFERENCE still picks the reference loop. When
// both switches are set, reference wins over fast.
TEST(VmSwitches, TheLoop) {
    const struct {
        Environment environment;
        vm::Interpreter expected;
    } cases[] = {
        {{{"TARNEK_VM_FAST", "1"}}, vm::Interpreter::fast},
        {{{"TARNEK_VM_REFERENCE", ""}}, vm::Interpreter::reference},
        {{{"TARNEK_VM_FAST", "1"}, {"TARNEK_VM_REFERENCE", "1"}}, vm::Interpreter::reference},
    };
    for (const auto& c : cases) EXPECT_EQ(options_under(c.environment).interpreter, c.expected);
}

// Even an empty value or "0" turns a trace on, so a switch must be unset to be off. TARNEK_TRACE
// also reads its value: "1" traces every part, and other text such as "Main" names the one part to
// trace.
TEST(VmSwitches, TracesAreOnForAnyValue) {
    const vm::Options o = options_under(
        {{"TARNEK_TRACE", "Main"}, {"TARNEK_DEBUG_VM_ERRORS", ""}, {"TARNEK_CALLS", "*@1-9"}, {"TARNEK_SCRIPT_TRACE", "0"}});
    EXPECT_TRUE(o.trace.on);
    EXPECT_FALSE(o.trace.every);
    EXPECT_EQ(o.trace.part, "Main");
    EXPECT_TRUE(o.error_lines);
    EXPECT_TRUE(o.call_lines);
    EXPECT_TRUE(o.script_traces);
    EXPECT_TRUE(options_under({{"TARNEK_TRACE", "1"}}).trace.every);
}

}  // namespace
