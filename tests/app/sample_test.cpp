// The sample game's builder variants: bigger teams, and every hostile
// mutation of a stage-2 record played by the program in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Played {
    int status = -1;
    std::string out;
    std::string err;
};

// The program on a data folder, with a time limit so that a hang fails the
// test instead of stopping it.
Played play(const fs::path& data, int frames) {
    testkit::TempDir dir;
    const std::string command = "env -u TARNEK_ADDONS -u TARNEK_SEED timeout 120 " +
                                testkit::shell_quote(TARNEK_PROGRAM) + " " + testkit::shell_quote(data.string()) +
                                " --headless " + std::to_string(frames) + " --launch 'Sample Duel' >" +
                                testkit::shell_quote((dir.path() / "out").string()) + " 2>" +
                                testkit::shell_quote((dir.path() / "err").string());
    Played r;
    r.status = std::system(command.c_str());
    r.out = slurp(dir.path() / "out");
    r.err = slurp(dir.path() / "err");
    return r;
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(SampleVariants, FourASideGivesEightRobotsInFilesOfTheirOwn) {
    testkit::TempDir dir;
    EXPECT_EQ(testkit::write_sample(testkit::sample_sources(), dir.path(), {.team_size = 4, .mutation = {}}), 13u);
    const std::set<std::string> names = files_in(dir.path());
    for (char c = 'A'; c <= 'H'; ++c) EXPECT_TRUE(names.count(std::string("Robot") + c + ".QBObjects")) << c;
}

TEST(SampleVariants, UnknownMutationAndTeamSizeAreRefused) {
    testkit::TempDir dir;
    EXPECT_THROW(testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = "nope"}),
                 std::runtime_error);
    EXPECT_THROW(testkit::write_sample(testkit::sample_sources(), dir.path(), {.team_size = 0, .mutation = {}}),
                 std::runtime_error);
}

TEST(SampleVariants, EveryMutationChangesTheData) {
    testkit::TempDir plain;
    testkit::write_sample(testkit::sample_sources(), plain.path());
    for (const testkit::SampleMutation& m : testkit::sample_mutations()) {
        testkit::TempDir mutated;
        testkit::write_sample(testkit::sample_sources(), mutated.path(), {.mutation = m.name});
        bool differs = false;
        for (const std::string& name : files_in(plain.path()))
            differs = differs || slurp(plain.path() / name) != slurp(mutated.path() / name);
        EXPECT_TRUE(differs) << m.name;
    }
}

class SampleMutationRun : public testing::TestWithParam<testkit::SampleMutation> {};

// A mutated folder loads and plays to the closing summary, or stops with an
// error line and exit code 1; it never crashes, hangs or trips a sanitizer.
TEST_P(SampleMutationRun, PlaysToTheSummaryOrStopsWithAnError) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = GetParam().name});
    const Played r = play(dir.path(), 400);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    const int code = WEXITSTATUS(r.status);
    EXPECT_NE(code, 124) << "timed out";
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (code == 0) {
        EXPECT_NE(r.out.find("launching Sample Duel"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" natives still missing (by calls):"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(code, 1);
        EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleMutationRun, testing::ValuesIn(testkit::sample_mutations()),
                         [](const testing::TestParamInfo<testkit::SampleMutation>& info) {
                             std::string name;
                             for (char c : info.param.name) name += c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
