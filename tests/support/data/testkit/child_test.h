#pragma once
// Switches that are read once per process are tested in a child: the test
// binary runs itself again with the switch set and only one disabled test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testkit/command.h"
#include "testkit/temp_dir.h"

namespace testkit {

// Runs this test binary again with only the disabled test `child`.DISABLED_Run,
// under `environment` (words for env(1): NAME=VALUE and -u NAME), and returns
// what it wrote to standard error; a child that fails fails the calling test.
// A sharded run's shard switches are not passed on: the child's one test
// would fall in another shard, and the child would run nothing.
inline std::string run_child_test(const std::string& environment, const std::string& child) {
    const TempDir dir;
    const auto err = dir / "stderr.txt";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE " +
                                environment + " " + shell_quote(self) +
                                " --gtest_also_run_disabled_tests --gtest_filter=" + child + ".DISABLED_Run" +
                                " >/dev/null 2>" + shell_quote(err.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << child << " under " << environment;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testkit
