// Screenshot runs of the sample game: the program in a child process draws
// the first frame of the match, compared with a reviewed golden (identical
// pixels where the golden's GL renderer and Mesa match this machine's, the
// tolerance elsewhere). The GL smoke run repeats it through GLX under a
// virtual X server, against the same golden.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

#include "screenshot_runs.h"

namespace {

namespace fs = std::filesystem;
using app_test::screenshots;
using app_test::Shot;

const fs::path kGoldens = TARNEK_APP_GOLDENS;

// The picture of a screenshot run of the launched sample match; `env` adds
// variables to the run's, its standard output goes to `stdout_text` when given.
std::optional<Shot> screenshot(const fs::path& folder, int frames, const std::string& env = {},
                               std::string* stdout_text = nullptr) {
    std::vector<Shot> shots = screenshots(folder, frames, "--launch 'Sample Duel'", env, {frames}, stdout_text);
    if (shots.empty()) return std::nullopt;
    return std::move(shots.front());
}

const std::uint8_t* pixel(const testkit::Picture& p, int x, int y) {
    return &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
}

// The game view's clear colour (0.62, 0.55, 0.45), within 2/255.
bool clear_colour(const std::uint8_t* p) {
    const int expected[3] = {158, 140, 115};
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - expected[c]) > 2) return false;
    return true;
}

TEST(SampleScreenshot, TheFirstFrameOfTheMatch) {
    testkit::TempDir dir;
    std::string out;
    const std::optional<Shot> shot = screenshot(dir.path(), 1, {}, &out);
    ASSERT_TRUE(shot);
    const testkit::Picture* picture = &shot->picture;
    ASSERT_EQ(picture->width, 1024);
    ASSERT_EQ(picture->height, 768);
    // The floor of the builder: 16 x 16 squares of two triangles, and
    // nothing else drawn as the arena's static meshes.
    EXPECT_NE(out.find("arena SampleArena: 512 triangles\n"), std::string::npos) << out;
    const testkit::Comparison result =
        testkit::check_golden(kGoldens / "sample_frame1.png", *picture, shot->renderer);
    EXPECT_TRUE(result.passed) << result.message;
}

// From a fixed eye high over the arena, the checker floor lies where an
// independent projection of its corners puts it: a few pixels inside each
// corner the floor shows, a few pixels outside the clear colour does.
TEST(SampleScreenshot, TheFloorLiesWhereItsCornersProject) {
    const std::string eye = "0,2600,-1400,0,0,0";
    const std::string oracle = std::string(TARNEK_APP_ORACLES) + "/floor_corners.py";
    const std::optional<std::string> corners = testkit::capture("python3 " + testkit::shell_quote(oracle) + " " + eye);
    ASSERT_TRUE(corners);
    std::istringstream in(*corners);
    std::vector<std::array<float, 2>> at;
    for (float x, y; in >> x >> y;) at.push_back({x, y});
    ASSERT_EQ(at.size(), 4u);
    testkit::TempDir dir;
    const std::optional<Shot> shot = screenshot(dir.path(), 1, "TARNEK_EYE=" + eye);
    ASSERT_TRUE(shot);
    float cx = 0, cy = 0;
    for (const auto& c : at) {
        cx += c[0] / 4;
        cy += c[1] / 4;
    }
    // The checker's two colours average to nearly the clear colour, so one
    // filtered pixel of floor can pass for background: the probes look at the
    // 5 x 5 pixels around a point, where floor shows as unequal pixels.
    const auto clear_around = [&](float x, float y) {
        int clear = 0;
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i)
                clear += clear_colour(pixel(shot->picture, int(std::lround(x)) + i, int(std::lround(y)) + j));
        return clear;
    };
    for (const auto& c : at) {
        const float dx = cx - c[0], dy = cy - c[1], length = std::hypot(dx, dy);
        const auto along = [&](float d) { return clear_around(c[0] + dx / length * d, c[1] + dy / length * d); };
        EXPECT_LT(along(8), 25) << "inside the corner at " << c[0] << "," << c[1];
        EXPECT_EQ(along(-8), 25) << "outside the corner at " << c[0] << "," << c[1];
    }
}

// The robots' paint in a picture: pixels that are plainly red or plainly
// blue, counted in the left and the right half.
struct PaintCount {
    int red_left = 0, red_right = 0, blue_left = 0, blue_right = 0;
};
PaintCount paint_count(const testkit::Picture& p, int top, int bottom) {
    PaintCount n;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* c = pixel(p, x, y);
            const bool left = x < p.width / 2;
            if (c[0] > 150 && c[1] < 90 && c[2] < 90) ++(left ? n.red_left : n.red_right);
            if (c[2] > 150 && c[0] < 90 && c[1] < 140) ++(left ? n.blue_left : n.blue_right);
        }
    return n;
}

// The match played by the computer on both sides with shadows on, from a
// fixed eye over the floor in front of the fight (the arena's own observer
// follows the robots from between them), at its first frame, at frame 60
// and at the frame that shows the knock-out: one run, the first two
// through SHOTS.
TEST(SampleScreenshot, TheMatchAtItsFirstFrameFrame60AndItsKnockOut) {
    constexpr int kKnockOut = 440;  // the headless golden's frame 439, counted from 1
    testkit::TempDir dir;
    const std::optional<Shot> last =
        screenshot(dir.path(), kKnockOut,
                   "TARNEK_ALL_AI=1 SHOTS=1,60 TARNEK_EYE=0,300,520,0,40,0 "
                   "'TARNEK_SET=Preferences\\Renderer\\Shadow Type=3'");
    ASSERT_TRUE(last);
    const struct {
        const char* golden;
        fs::path file;
    } shots[] = {
        {"sample_match_frame1.png", dir.path() / "shot.png-1.png"},
        {"sample_match_frame60.png", dir.path() / "shot.png-60.png"},
        {"sample_match_ko.png", dir.path() / "shot.png"},
    };
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.golden);
        std::string error;
        const std::optional<testkit::Picture> picture = testkit::read_png(shot.file, &error);
        ASSERT_TRUE(picture) << error;
        const testkit::Comparison result = testkit::check_golden(kGoldens / shot.golden, *picture, last->renderer);
        EXPECT_TRUE(result.passed) << result.message;
    }
    // At the start each robot stands on its own side in its team's paint:
    // seen from this eye the red team on the left, the blue team on the
    // right (the health bars below the robots are left out). The faction
    // colour replaces the first paint colour only; the pilots' trim is grey,
    // so neither robot shows the other's colour.
    const std::optional<testkit::Picture> first = testkit::read_png(dir.path() / "shot.png-1.png");
    ASSERT_TRUE(first);
    const PaintCount n = paint_count(*first, 120, 680);
    EXPECT_GT(n.red_left, 400);
    EXPECT_GT(n.red_left, n.blue_left);
    EXPECT_GT(n.blue_right, 400);
    EXPECT_LT(n.red_right, n.blue_right / 10);
}

// What a picture shows of the fight, as fractions of the screen without
// the health bars' rows: each robot's paint (plainly red, plainly blue)
// and the checker floor (tan, neither paint nor the clear colour).
struct Framing {
    double red = 0, blue = 0, floor = 0;
};
Framing framing(const testkit::Picture& p) {
    // The bars lie 0.05 to 0.08 of the height above the bottom.
    const int bars_top = int(p.height * 0.91), bars_bottom = int(p.height * 0.96);
    int red = 0, blue = 0, floor = 0, all = 0;
    for (int y = 0; y < p.height; ++y) {
        if (y >= bars_top && y <= bars_bottom) continue;
        for (int x = 0; x < p.width; ++x, ++all) {
            const std::uint8_t* c = pixel(p, x, y);
            const int r = c[0], g = c[1], b = c[2];
            if (r > 80 && r * 10 > g * 16 && r * 10 > b * 16)
                ++red;
            else if (b > 80 && b * 10 > r * 16 && b * 10 > g * 13)
                ++blue;
            else if (r >= g && g >= b && r - b >= 15 && r - b <= 90 && !clear_colour(c))
                ++floor;
        }
    }
    return {double(red) / all, double(blue) / all, double(floor) / all};
}

// The arena's observer films the match as a player sees it, without a
// fixed eye: from the first second to the knock-out, every twentieth
// picture shows both robots (neither missing, neither filling the screen
// from close up) and the floor they stand on. For a match of two computer
// pilots, and for one in which the player walks RobotA up to RobotB and
// strikes.
TEST(SampleScreenshot, TheObserversCameraFramesTheFight) {
    const struct {
        const char* name;
        const char* environment;
    } matches[] = {
        {"computer against computer", "TARNEK_ALL_AI=1"},
        {"the player walks up", "'HOLD=up@0-60,right_punch@60-300'"},
    };
    std::string shots = "20";
    std::vector<int> frames{20};
    for (int f = 40; f <= 280; f += 20) {
        shots += "," + std::to_string(f);
        frames.push_back(f);
    }
    for (const auto& m : matches) {
        SCOPED_TRACE(m.name);
        testkit::TempDir dir;
        const std::vector<Shot> pictures = screenshots(dir.path(), 300, "--launch 'Sample Duel'",
                                                       std::string(m.environment) + " SHOTS=" + shots, frames);
        ASSERT_EQ(pictures.size(), frames.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Framing f = framing(pictures[i].picture);
            SCOPED_TRACE("frame " + std::to_string(frames[i]) + ": red " + std::to_string(f.red) + ", blue " +
                         std::to_string(f.blue) + ", floor " + std::to_string(f.floor));
            EXPECT_GT(f.red, 0.001);
            EXPECT_GT(f.blue, 0.001);
            EXPECT_LT(f.red, 0.3);
            EXPECT_LT(f.blue, 0.3);
            EXPECT_GT(f.floor, 0.1);
        }
    }
}

// Shadow Type 3 against 0, as a player sets it: the maps of both robots'
// shadow spheres darken the floor round their feet, and nothing else
// changes but to darken.
TEST(SampleScreenshot, ShadowsDarkenTheFloorUnderEachRobot) {
    const std::string eye = "TARNEK_ALL_AI=1 TARNEK_EYE=0,300,520,0,40,0 ";
    testkit::TempDir off_dir, on_dir;
    const std::optional<Shot> off =
        screenshot(off_dir.path(), 3, eye + "'TARNEK_SET=Preferences\\Renderer\\Shadow Type=0'");
    const std::optional<Shot> on =
        screenshot(on_dir.path(), 3, eye + "'TARNEK_SET=Preferences\\Renderer\\Shadow Type=3'");
    ASSERT_TRUE(off && on);
    int darker_left = 0, darker_right = 0, brighter = 0;
    int top = off->picture.height, bottom = 0;
    for (int y = 0; y < off->picture.height; ++y)
        for (int x = 0; x < off->picture.width; ++x) {
            const std::uint8_t* a = pixel(off->picture, x, y);
            const std::uint8_t* b = pixel(on->picture, x, y);
            const int change = (int(b[0]) + b[1] + b[2]) - (int(a[0]) + a[1] + a[2]);
            if (change > 6) ++brighter;
            if (change >= -48) continue;
            ++(x < off->picture.width / 2 ? darker_left : darker_right);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    EXPECT_GT(darker_left, 200);
    EXPECT_GT(darker_right, 200);
    EXPECT_EQ(brighter, 0);
    // The robots' feet are at about row 430 from this eye: the shadows lie
    // on the floor round them, not on the robots' bodies above.
    EXPECT_GT(top, 380);
    EXPECT_LT(bottom, 480);
}

// Arena data the renderer cannot read ends a window run with the reader's
// error line and exit code 1; a parent table that loops loads and draws.
TEST(SampleScreenshot, AMalformedArenaEndsTheRunWithAnError) {
    const struct {
        const char* mutation;
        bool fails;
    } cases[] = {{"arena-mesh-cut-short", true}, {"arena-child-cycle", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mutation);
        testkit::TempDir data, work;
        testkit::write_sample(testkit::sample_sources(), data.path(), {.mutation = c.mutation});
        const fs::path err = work.path() / "err";
        const std::string command = "env " + testkit::gl_program_environment() + " " +
                                    testkit::shell_quote(TARNEK_PROGRAM) + " " +
                                    testkit::shell_quote(data.path().string()) + " --screenshot " +
                                    testkit::shell_quote((work.path() / "shot.png").string()) +
                                    " --frames 3 --launch 'Sample Duel' >/dev/null 2>" +
                                    testkit::shell_quote(err.string());
        const int status = std::system(command.c_str());
        const std::string text = testkit::capture("cat " + testkit::shell_quote(err.string())).value_or("");
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        if (!c.fails) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << text;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 1) << text;
        EXPECT_NE(text.find("\nerror: "), std::string::npos) << text;
    }
}

TEST(SampleScreenshot, FromTheMainMenuThroughTheChooserIntoTheMatch) {
    // A run without --launch opens on the main menu and its meshes (the
    // backdrop, the panel the buttons stand on); "Single Player" opens the
    // chooser of the single-player masters on its first entry, the playable
    // "Sample Duel" (the locked tournament listed last), which is picked
    // again, and Next launches it: the match script closes the menus.
    testkit::TempDir dir;
    const std::string mouse =
        "MOUSE='0.5,0.33@12;down@13;up@14;0.15,0.164@20;down@21;up@22;0.873,0.879@26;down@27;up@28'";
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

TEST(SampleScreenshot, TheMainMenuButtonUnderTheMouseGlows) {
    // The mouse rests on "Single Player": its button glows behind its name.
    testkit::TempDir dir;
    const std::vector<Shot> shots = screenshots(dir.path(), 16, "", "MOUSE='0.5,0.33@12'", {16});
    ASSERT_EQ(shots.size(), 1u);
    const testkit::Comparison result =
        testkit::check_golden(kGoldens / "menu_main_hover.png", shots[0].picture, shots[0].renderer);
    EXPECT_TRUE(result.passed) << result.message;
}

TEST(SampleScreenshot, TheRobotChooserAndItsModelPicker) {
    // "Single Player", then "Sample Robot Duel" and Next: its match asks for
    // a robot, so the fighter chooser lists the two robots with the first
    // one's default model. "View" opens the picker with that model on the
    // pedestal; the forward arrow puts the striped model there instead, and
    // Next takes it into the match, where RobotA is drawn with it.
    testkit::TempDir dir;
    const std::string mouse =
        "MOUSE='0.5,0.33@12;down@13;up@14;0.15,0.19@20;down@21;up@22;0.873,0.879@26;down@27;up@28;"
        "0.867,0.758@40;down@41;up@42;0.56,0.83@56;down@57;up@58;0.6,0.906@72;down@73;up@74'";
    std::string out;
    const std::vector<Shot> shots = screenshots(
        dir.path(), 130, "", mouse + " SHOTS=38,54,70,75 TARNEK_DEBUG_TREE=RobotA@128", {38, 54, 70, 75, 130}, &out);
    ASSERT_EQ(shots.size(), 5u);
    EXPECT_NE(out.find("launching Sample Robot Duel (Sample Duel Session), single player\n"
                       "UI \"Choose Your Robot\": 2 descriptions\n"),
              std::string::npos)
        << out;
    const std::string err = testkit::read_text(dir.path() / "err");
    EXPECT_NE(err.find("[tree 128]   RobotA Striped Model [FighterModel] "), std::string::npos) << err;
    // The match's first frame (75) shows the match only: the picker leaves
    // with its choice, its buttons and robot with it.
    const char* goldens[] = {"menu_robot_chooser.png", "menu_picker.png", "menu_picker_striped.png",
                             "menu_robot_match_first.png", "menu_robot_striped_match.png"};
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(goldens[i]);
        const testkit::Comparison result = testkit::check_golden(kGoldens / goldens[i], shots[i].picture, shots[i].renderer);
        EXPECT_TRUE(result.passed) << result.message;
    }
}

TEST(SampleScreenshot, TheOptionsPageWithItsVideoPanel) {
    // "Options" on the main menu, then its "Video" section: the panel shows
    // the renderer switches ticked, the four choices and Apply greyed.
    testkit::TempDir dir;
    const std::string mouse = "MOUSE='0.5,0.65@20;down@21;up@22;0.16,0.26@34;down@35;up@36'";
    const std::vector<Shot> shots = screenshots(dir.path(), 50, "", mouse, {50});
    ASSERT_EQ(shots.size(), 1u);
    const testkit::Comparison result =
        testkit::check_golden(kGoldens / "options_video.png", shots[0].picture, shots[0].renderer);
    EXPECT_TRUE(result.passed) << result.message;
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
        std::istringstream err(testkit::read_text(dir.path() / "err"));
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
