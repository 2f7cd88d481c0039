// The sample's particles in screenshot runs: the frame after RobotB's first
// hit (the victim's sparks fly) and a frame of its next strike (the fists'
// trails), against reviewed goldens (identical pixels where the golden's GL
// renderer and Mesa match this machine's, the tolerance elsewhere).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGoldens = TARNEK_APP_GOLDENS;

// The first hit lands at frame 167; the fist strikes again up to 192.
constexpr int kSparks = 168;
constexpr int kStrike = 199;

TEST(SampleParticles, SparksOfAHitAndTrailsOfAStrike) {
    testkit::TempDir dir;
    testkit::TempDir data;
    testkit::write_sample(testkit::sample_sources(), data.path(), {.mutation = {}});
    const fs::path shot = dir.path() / "shot.png", err = dir.path() / "err";
    const std::string command = "env SHOTS=" + std::to_string(kSparks) + " " + testkit::gl_program_environment() +
                                " " + testkit::shell_quote(TARNEK_PROGRAM) + " " +
                                testkit::shell_quote(data.path().string()) + " --screenshot " +
                                testkit::shell_quote(shot.string()) + " --frames " + std::to_string(kStrike) +
                                " --launch 'Sample Duel' >/dev/null 2>" + testkit::shell_quote(err.string());
    const int status = std::system(command.c_str());
    const std::string log = testkit::capture("cat " + testkit::shell_quote(err.string())).value_or("");
    ASSERT_EQ(status, 0) << log;
    const std::size_t at = log.find("GL: "), bar = log.find(" | ", at);
    ASSERT_NE(bar, std::string::npos) << "no GL line: " << log;
    testkit::Renderer renderer;
    renderer.renderer = log.substr(at + 4, bar - at - 4);
    renderer.version = log.substr(bar + 3, log.find('\n', bar) - bar - 3);
    renderer.mesa = testkit::mesa_package_version();

    const struct {
        fs::path picture;
        const char* golden;
    } cases[] = {
        {shot.string() + "-" + std::to_string(kSparks) + ".png", "sample_sparks.png"},
        {shot, "sample_strike.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        std::string error;
        const std::optional<testkit::Picture> picture = testkit::read_png(c.picture, &error);
        ASSERT_TRUE(picture) << error;
        const testkit::Comparison result = testkit::check_golden(kGoldens / c.golden, *picture, renderer);
        EXPECT_TRUE(result.passed) << result.message;
    }
}

}  // namespace
