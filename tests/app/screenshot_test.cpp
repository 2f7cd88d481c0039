// Screenshot runs of the sample game: the program in a child process draws
// the first frame of the match, compared with a reviewed golden (identical
// pixels where the golden's GL renderer and Mesa match this machine's, the
// tolerance elsewhere). The GL smoke run repeats it through GLX under a
// virtual X server, against the same golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGoldens = TARNEK_APP_GOLDENS;

struct Shot {
    testkit::Picture picture;
    testkit::Renderer renderer;  // from the program's "GL: RENDERER | VERSION" line
};

// The picture of a screenshot run of the sample and what drew it; fails the
// test when the run does. env: more NAME=value words for the run.
std::optional<Shot> screenshot(const fs::path& folder, int frames, const std::string& env = "") {
    testkit::TempDir data;
    testkit::write_sample(testkit::sample_sources(), data.path(), {.mutation = {}});
    const fs::path shot = folder / "shot.png";
    const std::string command = "env " + testkit::gl_program_environment() + " " + env + " " +
                                testkit::shell_quote(TARNEK_PROGRAM) +
                                " " + testkit::shell_quote(data.path().string()) + " --screenshot " +
                                testkit::shell_quote(shot.string()) + " --frames " + std::to_string(frames) +
                                " --launch 'Sample Duel' >/dev/null 2>" +
                                testkit::shell_quote((folder / "err").string());
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "the screenshot run failed: " << testkit::capture("cat " + testkit::shell_quote((folder / "err").string())).value_or("");
        return std::nullopt;
    }
    std::string error;
    std::optional<testkit::Picture> picture = testkit::read_png(shot, &error);
    if (!picture) {
        ADD_FAILURE() << error;
        return std::nullopt;
    }
    Shot out{std::move(*picture), {}};
    const std::string err = testkit::capture("cat " + testkit::shell_quote((folder / "err").string())).value_or("");
    const std::size_t at = err.find("\nGL: ");
    const std::size_t bar = err.find(" | ", at);
    if (at == std::string::npos || bar == std::string::npos) {
        ADD_FAILURE() << "no GL line: " << err;
        return std::nullopt;
    }
    out.renderer.renderer = err.substr(at + 5, bar - at - 5);
    out.renderer.version = err.substr(bar + 3, err.find('\n', bar) - bar - 3);
    out.renderer.mesa = testkit::mesa_package_version();
    return out;
}

TEST(SampleScreenshot, TheFirstFrameOfTheMatch) {
    testkit::TempDir dir;
    const std::optional<Shot> shot = screenshot(dir.path(), 1);
    ASSERT_TRUE(shot);
    const testkit::Picture* picture = &shot->picture;
    ASSERT_EQ(picture->width, 1024);
    ASSERT_EQ(picture->height, 768);
    // The game view's clear colour shows in every corner until the arena
    // renderer draws over it.
    const int expected[3] = {158, 140, 115};  // (0.62, 0.55, 0.45)
    for (const auto& [x, y] : {std::pair{0, 0}, {1023, 0}, {0, 767}, {1023, 767}}) {
        const std::uint8_t* p = &picture->rgba[(std::size_t(y) * 1024 + std::size_t(x)) * 4];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], expected[c], 2) << x << "," << y << " channel " << c;
    }
    const testkit::Comparison result =
        testkit::check_golden(kGoldens / "sample_frame1.png", *picture, shot->renderer);
    EXPECT_TRUE(result.passed) << result.message;
}

// The player's match, scripted: RobotA walks ahead, then goes for RobotB
// with the right punch held and strikes while RobotB strikes back; the
// pointer moves over the view. Pictures while it walks (frame 40), at the
// first blows (120) and later in the exchange (200), against reviewed goldens.
TEST(SampleScreenshot, ThePlayerWalksUpToRobotBAndStrikes) {
    testkit::TempDir dir;
    const std::optional<Shot> shot =
        screenshot(dir.path(), 200, "TARNEK_SEED=11 'HOLD=up@0-30,right_punch@60-200' 'MOUSE=0.5,0.5@0;0.7,0.3@100' "
                                    "SHOTS=40,120");
    ASSERT_TRUE(shot);
    for (const int frame : {40, 120, 200}) {
        SCOPED_TRACE(frame);
        const fs::path path = frame == 200 ? dir.path() / "shot.png"
                                           : dir.path() / ("shot.png-" + std::to_string(frame) + ".png");
        std::string error;
        const std::optional<testkit::Picture> picture = testkit::read_png(path, &error);
        ASSERT_TRUE(picture) << error;
        const testkit::Comparison result = testkit::check_golden(
            kGoldens / ("sample_strike" + std::to_string(frame) + ".png"), *picture, shot->renderer);
        EXPECT_TRUE(result.passed) << result.message;
    }
}

TEST(SampleScreenshot, TheStateTraceRepeatsForASeedAndChangesWithIt) {
    // TARNEK_DEBUG_STATE=10: the generator, the scene and where everything
    // is every ten frames; the same in two runs of one seed.
    auto states = [](const std::string& seed) {
        testkit::TempDir dir;
        screenshot(dir.path(), 60, "TARNEK_DEBUG_STATE=10 TARNEK_ALL_AI=1 TARNEK_SEED=" + seed);
        std::string lines;
        std::istringstream err(testkit::capture("cat " + testkit::shell_quote((dir.path() / "err").string())).value_or(""));
        for (std::string line; std::getline(err, line);)
            if (line.rfind("[state ", 0) == 0) lines += line + "\n";
        return lines;
    };
    const std::string first = states("3");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 6) << first;  // after the steps 0, 10, ... 50
    EXPECT_EQ(states("3"), first);
    EXPECT_NE(states("4"), first);
}

}  // namespace
