// Interactive window runs of the sample, as a player has them: on a virtual
// X display (Xvfb), keys pressed through the X server (xdotool), the screen
// read back through it (ImageMagick's import). RobotA is the player's and
// walks while "up" is held, and the window shows the game; Escape opens
// the in-game menu; closing ends the run with exit code 0;
// a machine without a sound device plays on silently.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/require_tool.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The program's environment for an interactive run under X: the window at
// 1024 x 768, no sound device needed, a settings folder of the test's own.
std::string window_environment(const fs::path& home, const fs::path& trace) {
    return testkit::gl_program_environment() +
           " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy TARNEK_SEED=5 XDG_DATA_HOME=" +
           testkit::shell_quote(home.string()) + " TARNEK_NET_TRACE=" + testkit::shell_quote(trace.string()) +
           " 'TARNEK_SET=Preferences\\Renderer\\Resolution X=1024;Preferences\\Renderer\\Resolution Y=768'";
}

// RobotA's positions (x, z) in the network trace, frame by frame.
std::vector<std::pair<float, float>> robot_a_path(const std::string& trace) {
    std::vector<std::pair<float, float>> path;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(" RobotA ");
        float x = 0, y = 0, z = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at + 8, "%f %f %f", &x, &y, &z) == 3)
            path.emplace_back(x, z);
    }
    return path;
}

struct WindowRun {
    testkit::TempDir dir;
    fs::path data = dir.path() / "data";

    WindowRun() { testkit::write_sample(testkit::sample_sources(), data); }

    // Runs the program on a fresh virtual display with the shell steps
    // `play` ($WIN is the game's window) while it runs; its exit code.
    int run(const std::string& play) {
        const fs::path script = dir.path() / "play.sh";
        std::ofstream(script) << "set -u\n"
                              << "env " << window_environment(dir.path() / "home", dir.path() / "trace.txt") << " "
                              << testkit::shell_quote(TARNEK_PROGRAM) << " " << testkit::shell_quote(data.string())
                              << " --launch 'Sample Duel' >out 2>err &\n"
                              << "PID=$!\n"
                              << "WIN=$(timeout 120 xdotool search --sync --class tarnek | head -1)\n"
                              << play << "\n"
                              << "wait $PID\n";
        const std::string command = "cd " + testkit::shell_quote(dir.path().string()) +
                                    " && timeout 300 xvfb-run -a -s '-screen 0 1280x1024x24' bash play.sh";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() const { return testkit::read_text(dir.path() / "out"); }
    std::string err() const { return testkit::read_text(dir.path() / "err"); }
    std::string trace() const { return testkit::read_text(dir.path() / "trace.txt"); }
};

bool tools() {
    return testkit::require_tool("xvfb-run") && testkit::require_tool("xdotool") && testkit::require_tool("import");
}

TEST(WindowRun, ThePlayerWalksRobotAWhileUpIsHeld) {
    if (!tools()) return;
    WindowRun w;
    const int code = w.run(
        "sleep 2\n"
        "xdotool windowfocus --sync $WIN\n"
        // Up is held for 120 steps of the trace, or for 4 s of the match's
        // time where frames are few and each runs several steps (a
        // sanitizer build on a loaded machine), and at most a minute: the
        // match must not end first and go back to the menus.
        "T0=$(tail -n1 trace.txt 2>/dev/null | awk '{print $2 + 0}'); T0=${T0:-0}\n"
        "xdotool keydown Up; sleep 2\n"
        "for i in $(seq 600); do\n"
        "  [ $(cat trace.txt 2>/dev/null | grep -c ' RobotA ') -ge 220 ] && break\n"
        "  T=$(tail -n1 trace.txt 2>/dev/null | awk '{print $2 + 0}')\n"
        "  [ $(( ${T:-0} - T0 )) -ge 4000 ] && break\n"
        "  sleep 0.1\n"
        "done\n"
        "xdotool keyup Up\n"
        "sleep 0.5\n"
        "import -window $WIN after.png\n"
        "xdotool key Escape\n"
        "sleep 1\n"
        "kill -TERM $PID\n");
    ASSERT_EQ(code, 0) << w.err();
    EXPECT_NE(w.out().find("slot 0: RobotA (player), team 0\n"), std::string::npos) << w.out();
    // Standing still until the key goes down, then a walk of more than a
    // robot's stride.
    const std::vector<std::pair<float, float>> path = robot_a_path(w.trace());
    // Few lines where frames are few: each then runs several steps.
    ASSERT_GE(path.size(), 10u) << w.err();
    float longest = 0.0f;
    for (const auto& [x, z] : path) longest = std::max(longest, std::hypot(x - path[0].first, z - path[0].second));
    EXPECT_GT(longest, 40.0f) << "RobotA starts at " << path[0].first << " " << path[0].second;
    // The game keeps real time: the session's clock advances as the wall
    // clock does (50 steps a second while a frame costs less than 20 ms).
    std::istringstream trace(w.trace());
    std::string line;
    long long first_ms = -1, first_wall = 0, last_ms = 0, last_wall = 0, lines = 0;
    while (std::getline(trace, line)) {
        long long frame = 0, ms = 0, status = 0, wall = 0;
        if (std::sscanf(line.c_str(), "%lld %lld %lld %lld", &frame, &ms, &status, &wall) != 4) continue;
        if (first_ms < 0) first_ms = ms, first_wall = wall;
        last_ms = ms, last_wall = wall;
        ++lines;
    }
    const double game = double(last_ms - first_ms), real = double(last_wall - first_wall);
    std::printf("%lld steps over %.0f ms of game time and %.0f ms of real time\n", lines, game, real);
    // A frame dearer than 20 ms (the sanitizers' build on a software
    // renderer) lets the game fall behind the wall clock; it never runs ahead.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(game, 1.1 * real + 100.0);
#else
    EXPECT_NEAR(game, real, 0.1 * real + 100.0);
#endif
    // The X server shows the game: the window's picture holds the frame the
    // game view drew (its clear colour fills what nothing covers). How much
    // it fills depends on where the observer's camera stands when the
    // picture is taken, which on a loaded machine is fewer frames in: 4.5 %
    // is the least seen.
    std::string error;
    const std::optional<testkit::Picture> after = testkit::read_png(w.dir.path() / "after.png", &error);
    ASSERT_TRUE(after) << error;
    EXPECT_EQ(after->width, 1024);
    EXPECT_EQ(after->height, 768);
    std::size_t shown = 0;
    for (std::size_t i = 0; i + 3 < after->rgba.size(); i += 4)
        if (std::abs(after->rgba[i] - 158) <= 2 && std::abs(after->rgba[i + 1] - 140) <= 2 &&
            std::abs(after->rgba[i + 2] - 115) <= 2)
            ++shown;
    EXPECT_GT(shown, after->rgba.size() / 4 / 50) << "the window shows the game view's frame";
}

TEST(WindowRun, ClosingTheWindowEndsTheRunWithExitCodeZero) {
    // The window's close button and a terminating signal both reach the
    // program as the windowing library's quit event.
    if (!tools()) return;
    WindowRun w;
    EXPECT_EQ(w.run("sleep 1\nkill -TERM $PID\n"), 0) << w.err();
}

TEST(WindowRun, CtrlCInTheTerminalEndsTheRunWithinASecond) {
    // SIGINT, as the terminal sends it at Ctrl-C, ends the run as the
    // close button does: exit code 0, the time from the signal to the end
    // written to the file "ms".
    if (!tools()) return;
    // A sanitized program takes longer to free and check what it made (half
    // a second where a release build takes a quarter).
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kLimitMs = 2000;
#else
    constexpr int kLimitMs = 1000;
#endif
    const auto interrupted_run = [] {
        WindowRun w;
        // The signal goes once the match is running (its trace has lines):
        // on a loaded machine the data can still be loading two seconds in.
        EXPECT_EQ(w.run("for i in $(seq 200); do [ -s trace.txt ] && break; sleep 0.1; done; sleep 0.5\n"
                        "START=$(date +%s%N); kill -INT $PID; wait $PID; CODE=$?; END=$(date +%s%N)\n"
                        "echo $(( (END - START) / 1000000 )) >ms\n"
                        "exit $CODE\n"),
                  0)
            << w.err();
        const int ms = std::stoi(testkit::read_text(w.dir.path() / "ms"));
        std::printf("the run ended %d ms after the signal\n", ms);
        return ms;
    };
    // A loaded machine can hold a process back for a moment; a run that does
    // not act on the signal is late on its second try as well.
    int ms = interrupted_run();
    if (ms >= kLimitMs && !::testing::Test::HasFailure()) ms = interrupted_run();
    EXPECT_LT(ms, kLimitMs);
}

TEST(WindowRun, WithoutASoundDeviceTheRunSaysSoAndPlaysOn) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
    // Escape opens the in-game menu; its Quit and the quit page's Yes end
    // the run. Bounded, so that a run that misses the menu fails instead of
    // waiting for ever.
    const std::string quit = "'esc@20;0.5,0.65@26;down@27;up@28;0.375,0.58@32;down@33;up@34'";
    const std::string command = "timeout 300 env " + testkit::gl_program_environment() +
                                " SDL_AUDIODRIVER=no-such-driver MOUSE=" + quit + " XDG_DATA_HOME=" +
                                testkit::shell_quote((dir.path() / "home").string()) + " " +
                                testkit::shell_quote(TARNEK_PROGRAM) + " " +
                                testkit::shell_quote((dir.path() / "data").string()) +
                                " --launch 'Sample Duel' >/dev/null 2>" +
                                testkit::shell_quote((dir.path() / "err").string());
    const int status = std::system(command.c_str());
    const std::string err = testkit::read_text(dir.path() / "err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_NE(err.find("\nno audio device: "), std::string::npos) << err;
}

}  // namespace
