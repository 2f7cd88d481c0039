/*
 * Runs the built world_probe tool as a child process on a generated data folder and checks the
 * census it prints, or that it fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "testkit/command.h"
#include "testkit/game_builders.h"

namespace {

// Runs the built tool; ctest says where the build is.
std::optional<std::string> probe(const std::string& arguments) {
    const char* dir = std::getenv("TARNEK_TEST_BINARY_DIR");
    if (!dir) return std::nullopt;
    const std::string tool = std::string(dir) + "/tools/world_probe";
    // The arguments go into the shell command as they are, so callers quote their paths
    // themselves.
    return testkit::capture("TARNEK_ADDONS= " + testkit::shell_quote(tool) + " " + arguments);
}

TEST(WorldProbe, EntersAFileAndPrintsTheCensus) {
    if (!std::getenv("TARNEK_TEST_BINARY_DIR")) GTEST_SKIP() << "run under ctest";
    testkit::SampleData d;
    auto r = d.actor("R");
    auto a = d.object("A", "Folder", r);
    d.actor("B", a);
    d.actor("C", r);
    testkit::GameFolder folder;
    folder.add("T", d);
    const auto out = probe(testkit::shell_quote(folder.path().string()) + " --enter T --ticks 2 --dump");
    ASSERT_TRUE(out);
    // The text is cut at the first comma, which comes right after the live count.
    EXPECT_EQ(out->substr(0, out->find(',')), "objects 8 (live 8");
    EXPECT_NE(out->find("scene 3)"), std::string::npos);
}

TEST(WorldProbe, AnUnknownFileFails) {
    // The probe also returns nothing when the variable is unset, so without this skip the test
    // would pass without running the tool.
    if (!std::getenv("TARNEK_TEST_BINARY_DIR")) GTEST_SKIP() << "run under ctest";
    testkit::GameFolder folder;
    EXPECT_FALSE(probe(testkit::shell_quote(folder.path().string()) + " --enter Nope 2>/dev/null"));
}

}  // namespace
