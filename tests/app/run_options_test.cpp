// The run options: the environment read once, for a command line, into one
// value; what the world needs goes into its options.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/run_options.h"

namespace {

// The environment is passed as a map and the clock as a number, so neither the shell running the
// tests nor the time of day affects a result.
app::RunOptions read(std::vector<const char*> args, const std::map<std::string, std::string>& env,
                     std::uint32_t now = 0) {
    args.insert(args.begin(), "tarnek");
    // The result is dereferenced unchecked below, so args must name a data folder; without one the
    // parser returns nothing.
    const std::optional<app::RunConfig> command = app::parse_command_line(int(args.size()), args.data());
    return app::read_run_options(
        *command,
        [&](const char* name) -> const char* {
            auto it = env.find(name);
            // Like getenv, this gives null for an unset variable and an empty string for one set
            // to nothing. The switches rely on that difference. The pointer stays valid because
            // env outlives the call.
            return it == env.end() ? nullptr : it->second.c_str();
        },
        now);
}

TEST(RunOptions, AddonsTakeTheVariableThenTheCommandLine) {
    // The variable is split at semicolons and its empty piece dropped, so "x;;y" gives x and y,
    // followed by a and b in command-line order.
    const app::RunOptions o = read({"D", "--addon", "a", "--addon", "b"}, {{"TARNEK_ADDONS", "x;;y"}});
    EXPECT_EQ(o.world.addons, (std::vector<std::filesystem::path>{"x", "y", "a", "b"}));
    EXPECT_EQ(read({"D", "--addon", "c"}, {}).world.addons, (std::vector<std::filesystem::path>{"c"}));
}

TEST(RunOptions, SeedByMode) {
    // The prefix picks the base, so 0x10 is 16 and 010 is 8. Without the variable only an
    // interactive run takes the time; the other modes get 1 and so stay repeatable.
    const struct {
        const char* what;
        std::vector<const char*> args;
        std::map<std::string, std::string> env;
        std::uint32_t seed;
    } cases[] = {
        {"hexadecimal in every mode", {"D", "--headless"}, {{"TARNEK_SEED", "0x10"}}, 16},
        {"octal", {"D", "--screenshot", "o.png"}, {{"TARNEK_SEED", "010"}}, 8},
        {"headless keeps the initial state", {"D", "--headless"}, {}, 1},
        {"screenshot keeps the initial state", {"D", "--screenshot", "o.png"}, {}, 1},
        {"interactive takes the time", {"D"}, {}, 1234},
        {"the variable wins in interactive runs", {"D"}, {{"TARNEK_SEED", "7"}}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets the same time, 1234, so a seed of 1234 can only have come from the clock.
        EXPECT_EQ(read(c.args, c.env, 1234).world.seed, c.seed);
    }
}

TEST(RunOptions, SwitchesReadOnce) {
    const app::RunOptions o = read({"D", "--headless"}, {{"TARNEK_ALL_AI", ""},
                                                          {"HOLD", "jump@5-9"},
                                                          {"MOUSE", "esc@2"},
                                                          {"TARNEK_SET", "a=1"},
                                                          {"TARNEK_DEBUG_STATE", "-3"},
                                                          {"TARNEK_JOIN_RETRY", "1"},
                                                          {"TARNEK_VM_FAST", "1"},
                                                          {"TARNEK_DEBUG_VM_ERRORS", "1"}});
    EXPECT_TRUE(o.world.all_ai) << "any value, the empty one too";
    EXPECT_EQ(o.world.vm.interpreter, vm::Interpreter::fast) << "the VM's switches go to the world";
    EXPECT_TRUE(o.world.vm.error_lines);
    EXPECT_EQ(o.hold.size(), 1u);
    EXPECT_EQ(o.mouse.size(), 1u);
    EXPECT_EQ(o.overrides, "a=1");
    // The period -3 is raised to 1, which keeps it apart from the 0 that stands for an unset
    // variable.
    EXPECT_EQ(o.state_every, 1) << "values below 1 count as 1";
    EXPECT_TRUE(o.join_retry);
    EXPECT_EQ(o.mode(), app::RunMode::kHeadless);

    // The counterpart with the switches unset. An empty TARNEK_SET counts as absent, unlike the
    // empty TARNEK_ALL_AI above.
    const app::RunOptions none = read({"D", "--screenshot", "o.png"}, {{"TARNEK_SET", ""}});
    EXPECT_FALSE(none.world.all_ai);
    EXPECT_FALSE(none.world.vm.error_lines);
    EXPECT_FALSE(none.overrides.has_value()) << "an empty TARNEK_SET overrides nothing";
    EXPECT_EQ(none.state_every, 0);
    EXPECT_EQ(none.mode(), app::RunMode::kScreenshot);
    EXPECT_EQ(read({"D"}, {}).mode(), app::RunMode::kInteractive);
}

// A switch value that does not read says so once and is taken as the reader
// takes it: atoi for frames, strtoul for the seed; a placement that is not
// finite is refused.
TEST(RunOptions, SwitchValuesThatDoNotRead) {
    // For -1, strtoul wraps around, and the low 32 bits give 4294967295. In the placement row only
    // RobotA is refused; RobotB in the same variable is finite and draws no warning.
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<std::string> warnings;
    } cases[] = {
        {"clean values", {{"TARNEK_SEED", "0x10"}, {"TARNEK_QUIT_SESSION", "100"}, {"TARNEK_PLACE", "RobotA:0,200,0@10"}}, {}},
        {"a seed that is no number is 0", {{"TARNEK_SEED", "abc"}}, {"TARNEK_SEED: \"abc\" is not an unsigned number; seed 0"}},
        {"a negative seed", {{"TARNEK_SEED", "-1"}}, {"TARNEK_SEED: \"-1\" is not an unsigned number; seed 4294967295"}},
        {"a quit frame that is no number", {{"TARNEK_QUIT_SESSION", "abc"}},
         {"TARNEK_QUIT_SESSION: \"abc\" is not a whole number; taken as 0"}},
        {"a state period with a tail", {{"TARNEK_DEBUG_STATE", "5s"}},
         {"TARNEK_DEBUG_STATE: \"5s\" is not a whole number; taken as 5"}},
        {"a placement at infinity", {{"TARNEK_PLACE", "RobotA:nan,inf,-inf@3;RobotB:1,2,3@4"}},
         {"TARNEK_PLACE: RobotA:nan,inf,-inf@3 has a coordinate that is not finite (refused)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read({"D", "--headless"}, c.env).warnings, c.warnings);
    }
    // The rows above compare only messages; these two lines check that the value in use is the one
    // the message names.
    EXPECT_EQ(read({"D", "--headless"}, {{"TARNEK_SEED", "abc"}}).world.seed, 0u);
    EXPECT_EQ(read({"D", "--headless"}, {{"TARNEK_DEBUG_STATE", "5s"}}).state_every, 5);
    EXPECT_EQ(read({"D", "--lanch", "M"}, {}).warnings, (std::vector<std::string>{"unknown option --lanch (skipped)"}))
        << "the command line's warnings come first";
}

}  // namespace
