// A recorded sample duel watched in a screenshot run: the match opens the
// replay transport over it, which starts paused; scripted clicks on its
// pause toggle play the replay, pause it again and play it to its end. The
// fighters stand still while paused, move while playing; the pictures of
// the first pause (frame 10, the fighters where the match began) and of the
// second (frame 60, the fighters met in the middle) are reviewed goldens.
// The transport leaves the screen with the replay's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

#include "screenshot_runs.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGoldens = TARNEK_APP_GOLDENS;

// The transport's pause toggle, the first of its buttons, in window
// fractions (y down); the clicks that play (frame 14), pause (41) and play
// on to the end of the replay (62).
constexpr const char* kClicks = "MOUSE=0.059,0.783@12;down@13;up@14;down@40;up@41;down@61;up@62";
constexpr int kPaused = 60;
constexpr int kFrames = 150;

// A headless recording of the sample duel whose session ends at frame 100;
// the path of the one recording it writes under `home`.
fs::path record_duel(const fs::path& folder, const fs::path& home) {
    testkit::TempDir data;
    testkit::write_sample(testkit::sample_sources(), data.path(), {.mutation = {}});
    const std::string command =
        "env TARNEK_ALL_AI=1 TARNEK_QUIT_SESSION=100 'TARNEK_SET=Gamepley\\Record Session=1' "
        "XDG_DATA_HOME=" +
        testkit::shell_quote(home.string()) + " " + testkit::shell_quote(TARNEK_PROGRAM) + " " +
        testkit::shell_quote(data.path().string()) + " --headless 600 --launch 'Sample Duel' >" +
        testkit::shell_quote((folder / "record.out").string()) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "the recording run failed: " << testkit::read_text(folder / "record.out");
        return {};
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(home))
        if (entry.path().extension() == ".QBObjects") found.push_back(entry.path());
    if (found.size() != 1) ADD_FAILURE() << found.size() << " recordings written";
    return found.size() == 1 ? found.front() : fs::path{};
}

// frame -> the net trace's scene time and the two fighters' names and
// positions.
std::map<int, std::string> fighters(const std::string& trace) {
    std::map<int, std::string> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int frame = 0;
        std::string kept, word;
        fields >> frame >> kept;
        // Each slot after a bar: slot, name, x, y, z, then its other fields.
        while (fields >> word) {
            if (word != "|") continue;
            std::string slot, name, x, y, z;
            if (fields >> slot >> name >> x >> y >> z) kept += " " + name + " " + x + " " + y + " " + z;
        }
        out[frame] = kept;
    }
    return out;
}

// A traced frame's scene time, and everything else: where the fighters are.
std::string scene(const std::string& traced) { return traced.substr(0, traced.find(' ')); }
std::string where(const std::string& traced) { return traced.substr(traced.find(' ') + 1); }

TEST(ReplayScreenshot, PauseAndPlayOfTheTransportStopAndMoveTheFighters) {
    testkit::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path recording = record_duel(dir.path(), home);
    ASSERT_FALSE(recording.empty());
    const fs::path trace = dir.path() / "trace.txt";
    std::string out;
    const std::vector<app_test::Shot> shots =
        app_test::screenshots(dir.path(), kFrames, "--replay " + testkit::shell_quote(recording.string()),
                              std::string("'") + kClicks + "' XDG_DATA_HOME=" + testkit::shell_quote(home.string()) +
                                  " TARNEK_DEBUG_UI=1 SHOTS=10," + std::to_string(kPaused) +
                                  " TARNEK_NET_TRACE=" + testkit::shell_quote(trace.string()),
                              {10, kPaused}, &out);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(out.rfind("replaying Sample Duel (", 0), 0u) << out;
    const std::string err = testkit::read_text(dir.path() / "err");
    EXPECT_NE(err.find("] activate VCRControls\n"), std::string::npos) << err;
    EXPECT_NE(out.find("\nreplay ended\n"), std::string::npos) << out;
    EXPECT_NE(err.find("] next - (current VCRControls)\n"), std::string::npos) << "the transport stayed: " << err;

    const std::map<int, std::string> traced = fighters(testkit::read_text(trace));
    ASSERT_TRUE(traced.count(kPaused)) << testkit::read_text(trace);
    // Paused from the start until the first click: the scene time stands.
    EXPECT_EQ(traced.at(10), traced.at(13));
    // Playing: the scene time runs and the recorded states move the fighters.
    EXPECT_NE(scene(traced.at(15)), scene(traced.at(38)));
    EXPECT_NE(where(traced.at(13)), where(traced.at(40))) << "the fighters did not move while playing";
    // Paused again: the scene time and the fighters stand still.
    for (int frame = 43; frame <= kPaused; ++frame) EXPECT_EQ(traced.at(frame), traced.at(42)) << "frame " << frame;

    const char* goldens[] = {"replay_start.png", "replay_paused.png"};
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(goldens[i]);
        const testkit::Comparison result =
            testkit::check_golden(kGoldens / goldens[i], shots[i].picture, shots[i].renderer);
        EXPECT_TRUE(result.passed) << result.message;
    }
}

}  // namespace
