// Screenshot runs of the sample game: the program in a child process draws
// the first frame of the match, and the way there from the main menu,
// compared with reviewed goldens (identical
// pixels where the golden's GL renderer and Mesa match this machine's, the
// tolerance elsewhere). The GL smoke run repeats it through GLX under a
// virtual X server, against the same golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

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

std::string slurp(const fs::path& path) { return testkit::capture("cat " + testkit::shell_quote(path.string())).value_or(""); }

// A screenshot run of the sample: `arguments` after the data folder and
// --screenshot/--frames, `environment` added to the GL one. The pictures
// are those of `frames` (each named by SHOTS in `environment`, or the last
// frame), read with what drew them; the run's standard output goes to
// *out. Fails the test when the run does.
std::vector<Shot> screenshots(const fs::path& folder, int frames, const std::string& arguments,
                              const std::string& environment, const std::vector<int>& shots,
                              std::string* out = nullptr) {
    testkit::TempDir data;
    testkit::write_sample(testkit::sample_sources(), data.path(), {.mutation = {}});
    const fs::path shot = folder / "shot.png";
    const std::string command = "env " + testkit::gl_program_environment() + " " + environment + " " +
                                testkit::shell_quote(TARNEK_PROGRAM) + " " +
                                testkit::shell_quote(data.path().string()) + " --screenshot " +
                                testkit::shell_quote(shot.string()) + " --frames " + std::to_string(frames) + " " +
                                arguments + " >" + testkit::shell_quote((folder / "out").string()) + " 2>" +
                                testkit::shell_quote((folder / "err").string());
    const int code = std::system(command.c_str());
    const std::string err = slurp(folder / "err");
    if (out) *out = slurp(folder / "out");
    if (code != 0) {
        ADD_FAILURE() << "the screenshot run failed: " << err;
        return {};
    }
    testkit::Renderer renderer;
    const std::size_t at = err.find("\nGL: ");
    const std::size_t bar = err.find(" | ", at);
    if (at == std::string::npos || bar == std::string::npos) {
        ADD_FAILURE() << "no GL line: " << err;
        return {};
    }
    renderer.renderer = err.substr(at + 5, bar - at - 5);
    renderer.version = err.substr(bar + 3, err.find('\n', bar) - bar - 3);
    renderer.mesa = testkit::mesa_package_version();
    std::vector<Shot> pictures;
    for (const int frame : shots) {
        const fs::path path = frame == frames ? shot : fs::path(shot.string() + "-" + std::to_string(frame) + ".png");
        std::string error;
        std::optional<testkit::Picture> picture = testkit::read_png(path, &error);
        if (!picture) {
            ADD_FAILURE() << error;
            return {};
        }
        pictures.push_back({std::move(*picture), renderer});
    }
    return pictures;
}

// The picture of a screenshot run of the launched sample match.
std::optional<Shot> screenshot(const fs::path& folder, int frames) {
    std::vector<Shot> shots = screenshots(folder, frames, "--launch 'Sample Duel'", "", {frames});
    if (shots.empty()) return std::nullopt;
    return std::move(shots.front());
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

TEST(SampleScreenshot, FromTheMainMenuThroughTheChooserIntoTheMatch) {
    // A run without --launch opens on the main menu; "Single Player" opens
    // the chooser of the single-player masters (the locked championship
    // listed first), "Sample Duel" is picked, and Next launches it: the
    // match script closes the menus.
    testkit::TempDir dir;
    const std::string mouse =
        "MOUSE='0.5,0.33@12;down@13;up@14;0.15,0.19@20;down@21;up@22;0.873,0.879@26;down@27;up@28'";
    std::string out;
    const std::vector<Shot> shots = screenshots(dir.path(), 40, "", mouse + " SHOTS=10,24", {10, 24, 40}, &out);
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_NE(out.find("launching Sample Duel (Sample Duel Session), single player\n"), std::string::npos) << out;
    const char* goldens[] = {"menu_main.png", "menu_chooser.png", "menu_match.png"};
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(goldens[i]);
        const testkit::Comparison result = testkit::check_golden(kGoldens / goldens[i], shots[i].picture, shots[i].renderer);
        EXPECT_TRUE(result.passed) << result.message;
    }
}

// The player's match, scripted: RobotA walks ahead, then goes for RobotB
// with the right punch held and strikes while RobotB strikes back; the
// pointer moves over the view. Pictures while it walks (frame 40), at the
// first blows (120) and later in the exchange (200), against reviewed goldens.
TEST(SampleScreenshot, ThePlayerWalksUpToRobotBAndStrikes) {
    testkit::TempDir dir;
    const std::vector<Shot> shots = screenshots(
        dir.path(), 200, "--launch 'Sample Duel'",
        "TARNEK_SEED=11 'HOLD=up@0-30,right_punch@60-200' 'MOUSE=0.5,0.5@0;0.7,0.3@100' SHOTS=40,120", {40, 120, 200});
    ASSERT_EQ(shots.size(), 3u);
    const char* goldens[] = {"sample_strike40.png", "sample_strike120.png", "sample_strike200.png"};
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(goldens[i]);
        const testkit::Comparison result = testkit::check_golden(kGoldens / goldens[i], shots[i].picture, shots[i].renderer);
        EXPECT_TRUE(result.passed) << result.message;
    }
}

TEST(SampleScreenshot, TheStateTraceRepeatsForASeedAndChangesWithIt) {
    // TARNEK_DEBUG_STATE=10: the generator, the scene and where everything
    // is every ten frames; the same in two runs of one seed.
    auto states = [](const std::string& seed) {
        testkit::TempDir dir;
        screenshots(dir.path(), 60, "--launch 'Sample Duel'", "TARNEK_DEBUG_STATE=10 TARNEK_ALL_AI=1 TARNEK_SEED=" + seed,
                    {60});
        std::string lines;
        std::istringstream err(slurp(dir.path() / "err"));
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
