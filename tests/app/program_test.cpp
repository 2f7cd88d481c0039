// The tarnek program run as a child process: exit codes, the start-up lines,
// the headless summaries, and switches read once per process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "authoring/game/sample_menus.h"
#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/game_builders.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

Result run_program(const std::string& env, const std::vector<std::string>& args) {
    testkit::TempDir dir;
    std::string command = "env -u TARNEK_ADDONS " + env + " " + testkit::shell_quote(TARNEK_PROGRAM);
    for (const std::string& a : args) command += " " + testkit::shell_quote(a);
    command += " >" + testkit::shell_quote((dir.path() / "out").string()) + " 2>" +
               testkit::shell_quote((dir.path() / "err").string());
    const int status = std::system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testkit::read_text(dir.path() / "out");
    r.err = testkit::read_text(dir.path() / "err");
    return r;
}

struct ProgramCase {
    const char* what;
    testkit::MatchSetup match;
    std::vector<std::string> args;  // after the data folder
    int code;
    std::string out;
    std::string err_tail;  // the end of standard error
};

TEST(Program, UsageWithoutDataFolder) {
    const Result r = run_program("", {});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("usage: ") + TARNEK_PROGRAM +
                         " <Data dir> [--addon file.QBObjects] [--screenshot out.png --frames N]\n");
}

TEST(Program, MissingDataFolderIsAnError) {
    const Result r = run_program("", {"/nonexistent/tarnek-data", "--headless"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Loading game data from /nonexistent/tarnek-data (this takes a while)...\n"
                     "error: no data folder /nonexistent/tarnek-data\n");
}

TEST(Program, AWindowRunWithoutADisplaySaysSoInOneLine) {
    testkit::GameFolder folder;
    const Result r = run_program("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy",
                                 {folder.path().string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.ends_with("\nerror: no display: a window run needs one (DISPLAY or WAYLAND_DISPLAY)\n")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Program, AScreenshotRunWritesItsLastFrame) {
    // Off-screen drawing through EGL: no display needed.
    testkit::TempDir dir;
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const auto shot = dir.path() / "out.png";
    const Result r = run_program(testkit::gl_program_environment() + " SHOTS=1",
                                 {folder.path().string(), "--screenshot", shot.string(), "--frames", "0",
                                  "--launch", "Duel"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "launching Duel (Duel Session), single player\nwrote " + shot.string() +
                         "\nlog: Duel Session: begun\n")
        << "a run of 0 frames still draws one; SHOTS names no frame before the last";
    const std::string png = testkit::read_text(shot);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(Program, ScreenshotFailuresEndTheRun) {
    // A picture that cannot be written is no picture: the run says why and
    // fails, and claims nothing. A context below 4.1 is refused.
    testkit::TempDir dir;
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const std::string nowhere = (dir.path() / "missing" / "out.png").string();
    const struct {
        const char* what;
        std::string env;
        std::string path;
        std::string err;
    } cases[] = {
        {"unwritable path", "", nowhere, "\nerror: cannot write " + nowhere + ": "},
        {"old context", "MESA_GL_VERSION_OVERRIDE=3.3", (dir.path() / "old.png").string(),
         "\nerror: OpenGL 4.1 is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_program(testkit::gl_program_environment() + " " + c.env,
                                     {folder.path().string(), "--screenshot", c.path, "--frames", "1", "--launch", "Duel"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("wrote "), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(c.path));
    }
}

TEST(Program, TwoScreenshotRunsOfOneSeedWriteTheSameBytes) {
    testkit::TempDir dir;
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    std::string pictures[2];
    for (int i = 0; i < 2; ++i) {
        const auto shot = dir.path() / ("run" + std::to_string(i) + ".png");
        const Result r = run_program(testkit::gl_program_environment() + " TARNEK_SEED=7",
                                     {folder.path().string(), "--screenshot", shot.string(), "--frames", "3",
                                      "--launch", "Duel"});
        ASSERT_EQ(r.code, 0) << r.err;
        pictures[i] = testkit::read_text(shot);
    }
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]);
}

TEST(Program, AnInteractiveRunTakesTheOffscreenDriverWhenAskedForIt) {
    // Asked for by name, a driver that draws nowhere is what the user wants
    // (without a display it is refused: AWindowRunWithoutADisplaySaysSoInOneLine).
    testkit::TempDir home;
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    folder.add("QRVTKGUI", authoring::sample_gui_file(0x70000));
    // Escape opens the in-game menu; its Quit, then the quit page's Yes,
    // end the run.
    const std::string quit = "'esc@2;0.5,0.65@8;down@9;up@10;0.375,0.58@14;down@15;up@16'";
    const Result r = run_program(testkit::gl_program_environment() + " SDL_AUDIODRIVER=dummy MOUSE=" + quit +
                                     " XDG_DATA_HOME=" + testkit::shell_quote(home.path().string()),
                                 {folder.path().string(), "--launch", "Duel"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "launching Duel (Duel Session), single player\n");
}

// Ctrl-C in the terminal (SIGINT) and SIGTERM end a headless or a
// screenshot run as the window's close button ends a window run: the step
// in progress is finished, the summaries are printed and the exit code is
// 0, at once.
TEST(Program, InterruptAndTerminateEndARunWithItsSummaries) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const struct {
        const char* signal;
        const char* run;
        const char* summary;  // the start of a line the run ends with
    } cases[] = {
        {"INT", "--headless 100000000", "0 natives still missing (by calls):"},
        {"TERM", "--headless 100000000", "0 natives still missing (by calls):"},
        {"INT", "--screenshot shot.png --frames 100000000", "log: "},
        {"TERM", "--screenshot shot.png --frames 100000000", "log: "},
    };
    // What is timed is the program acting on the signal, not the leak check
    // a sanitized build runs as it exits (some 300 ms on a quiet machine, and
    // seconds on a loaded one); the other program runs check for leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const testkit::ScopedEnv no_leak_check(
        "ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    // A loaded machine can hold a process back for a moment; a run that does
    // not act on the signal is late on its second try as well.
    const auto signalled_run = [&](const auto& c) {
        testkit::TempDir dir;
        // Signalled once the match runs; the time from the signal to the end.
        const std::string script = "cd " + testkit::shell_quote(dir.path().string()) + " || exit 1\nenv " +
                                   testkit::gl_program_environment() + " " + testkit::shell_quote(TARNEK_PROGRAM) +
                                   " " + testkit::shell_quote(folder.path().string()) + " " + c.run +
                                   " --launch Duel >out 2>err & PID=$!\n"
                                   "for i in $(seq 600); do grep -q launching out && break; sleep 0.1; done\n"
                                   "sleep 0.5\n"
                                   "START=$(date +%s%N); kill -" +
                                   c.signal +
                                   " $PID; wait $PID; CODE=$?; END=$(date +%s%N)\n"
                                   "echo $CODE $(( (END - START) / 1000000 )) >result\n";
        std::ofstream(dir.path() / "run.sh") << script;
        if (std::system(("timeout 300 bash " + testkit::shell_quote((dir.path() / "run.sh").string())).c_str()) != 0) {
            ADD_FAILURE() << "the run did not end";
            return 0;
        }
        int code = -1, ms = -1;
        std::istringstream(testkit::read_text(dir.path() / "result")) >> code >> ms;
        const std::string out = testkit::read_text(dir.path() / "out");
        EXPECT_EQ(code, 0) << testkit::read_text(dir.path() / "err");
        EXPECT_NE(out.find("\n" + std::string(c.summary)), std::string::npos) << out;
        std::printf("%s to %s: ended %d ms after the signal\n", c.signal, c.run, ms);
        return ms;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " to " + c.run);
        int ms = signalled_run(c);
        if (ms >= 1000 && !::testing::Test::HasFailure()) ms = signalled_run(c);
        EXPECT_LT(ms, 1000);
    }
}

TEST(Program, MalformedFileIsAnError) {
    testkit::GameFolder folder;
    folder.add("Broken", testkit::Bytes{'n', 'o', 't', ' ', 'o', 'b', 'j'});
    const Result r = run_program("", {folder.path().string(), "--headless", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\nerror: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Program, Table) {
    const std::vector<ProgramCase> cases = {
        {"empty run", {}, {"--headless", "0"}, 0, "0 natives still missing (by calls):\n", ""},
        {"the launched session begins", {}, {"--headless", "3", "--launch", "Duel"}, 0,
         "launching Duel (Duel Session), single player\nlog: Duel Session: begun\n"
         "0 natives still missing (by calls):\n",
         ""},
        {"no match of that name", {}, {"--headless", "3", "--launch", "Nope"}, 1, "", "no match named Nope\n"},
        {"a master without a session fails", {.session_reference = false}, {"--headless", "3", "--launch", "Duel"},
         1, "", "This match has no session to start.\n"},
        {"a session without its script runs and does nothing", {.executor = false},
         {"--headless", "3", "--launch", "Duel"}, 0,
         "launching Duel (Duel Session), single player\n0 natives still missing (by calls):\n", ""},
        {"hosting an unknown match", {}, {"--headless", "0", "--host", "Nope"}, 1, "", "no match named Nope\n"},
        // Hosting and joining that reach the network run in namespaces (tests/e2e/net_pair.py).
        {"a join without a valid port", {}, {"--headless", "--join", "127.0.0.1:0"}, 1, "",
         "cannot join 127.0.0.1:0: \"127.0.0.1:0\" has no valid port.\n"},
        {"replay waits for recording", {}, {"--headless", "--replay", "r.rec"}, 1, "",
         "cannot replay r.rec: r.rec: No such file or directory\n"},
    };
    for (const ProgramCase& k : cases) {
        SCOPED_TRACE(k.what);
        testkit::GameFolder folder;
        testkit::add_match_file(folder, "Match", k.match);
        std::vector<std::string> args{folder.path().string()};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Result r = run_program("", args);
        EXPECT_EQ(r.code, k.code) << r.err;
        EXPECT_EQ(r.out, k.out);
        EXPECT_TRUE(r.err.ends_with(k.err_tail)) << r.err;
        EXPECT_EQ(r.err.rfind("Loading game data from ", 0), 0u) << r.err;
    }
}

TEST(Program, NeverLinksTheWindowingLibrary) {
    // Headless runs must work where no display or sound device exists, and
    // start as fast as before window runs existed: the windowing library
    // comes with the SDL backend's module, which only window runs load.
    if (!testkit::have_tool("ldd")) GTEST_SKIP() << "no ldd";
    const std::optional<std::string> libs = testkit::capture("ldd " + testkit::shell_quote(TARNEK_PROGRAM));
    ASSERT_TRUE(libs.has_value());
    EXPECT_EQ(libs->find("libSDL"), std::string::npos) << *libs;
}

TEST(Program, HeadlessNeverWritesTheSettingsFile) {
    testkit::TempDir home;
    testkit::GameFolder folder;
    const Result r = run_program("XDG_DATA_HOME=" + testkit::shell_quote(home.path().string()) +
                                     " TARNEK_SET='a=1;b=2' TARNEK_DEBUG_REGISTRY=1",
                                 {folder.path().string(), "--headless", "2"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "tarnek" / "registry.txt"));
}

TEST(Program, RegistryTraceReportsTheLaunchCompletion) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const Result r =
        run_program("TARNEK_DEBUG_REGISTRY=1", {folder.path().string(), "--headless", "2", "--launch", "Duel"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("] SinglePlayerPlayed=1\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[registry"), r.err.rfind("[registry")) << "reported once";
}

TEST(Program, NetTraceHasOneLinePerFrameOfABegunSession) {
    testkit::TempDir dir;
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const auto trace = dir.path() / "trace.txt";
    const Result r = run_program("TARNEK_NET_TRACE=" + testkit::shell_quote(trace.string()),
                                 {folder.path().string(), "--headless", "4", "--launch", "Duel"});
    EXPECT_EQ(r.code, 0);
    std::istringstream lines(testkit::read_text(trace));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind(std::to_string(n) + " ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(" #")) << line;
        ++n;
    }
    EXPECT_EQ(n, 4);
}

TEST(Program, EveryModeNumbersTheStepsAlike) {
    // A frame-keyed switch acts on the same step in headless and window
    // runs, and the traces name it alike: the network trace of a session
    // ended at step N has the lines 0 to N in both modes (the session goes
    // with the next step's housekeeping), and the state trace of window runs
    // counts from 0 too.
    testkit::TempDir dir;
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const auto trace = dir.path() / "trace.txt";
    for (const int quit : {0, 2}) {
        for (const bool window : {false, true}) {
            SCOPED_TRACE(std::string(window ? "screenshot" : "headless") + " run, quit at " + std::to_string(quit));
            std::vector<std::string> args{folder.path().string()};
            if (window) {
                for (const char* a : {"--screenshot", "", "--frames", "4"}) args.push_back(a);
                args[2] = (dir.path() / "shot.png").string();
            } else {
                for (const char* a : {"--headless", "4"}) args.push_back(a);
            }
            for (const char* a : {"--launch", "Duel"}) args.push_back(a);
            const Result r = run_program((window ? testkit::gl_program_environment() : std::string()) +
                                             " TARNEK_DEBUG_STATE=2 TARNEK_QUIT_SESSION=" + std::to_string(quit) +
                                             " TARNEK_NET_TRACE=" + testkit::shell_quote(trace.string()),
                                         args);
            ASSERT_EQ(r.code, 0) << r.err;
            std::istringstream lines(testkit::read_text(trace));
            std::string line;
            int n = 0;
            while (std::getline(lines, line)) EXPECT_EQ(line.rfind(std::to_string(n++) + " ", 0), 0u) << line;
            EXPECT_EQ(n, quit + 1);
            if (window) {
                EXPECT_NE(r.err.find("[state 0] "), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("[state 2] "), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("[state 4] "), std::string::npos) << r.err;
            }
        }
    }
}

TEST(Program, ScriptedKeysPulseTheirImpulses) {
    // Escape is the menus' own key; "char f" types the key of F, which a
    // lower-case hotkey answers without shift.
    testkit::GameFolder folder;
    testkit::add_match_file(
        folder, "Match",
        {.on_begin = "  GlobalImpulseRobot().SetDefaultHotkey(\"Fire\", 102, false, false, false);\n"
                     "  GlobalImpulseRobot().AttachToImpulse(\"Fire\", this);\n"
                     "  AddEventRelay(null, .On_event);\n",
         .functions = "function On_event\n  param CEvent e;\n"
                      "  if (GlobalImpulseRobot().IsImpulseEvent(e, \"FIRE\")) WARNING(\"fire pressed\");\nend\n"});
    const Result r = run_program("TARNEK_DEBUG_IMPULSES=1 MOUSE='esc@2;char f@3;key@4'",
                                 {folder.path().string(), "--headless", "5", "--launch", "Duel"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("[impulse 2] In Game Menu down to 0 targets\n[impulse 3] Fire down to 1 targets\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("log: Duel Session: fire pressed\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("[impulse 4]"), std::string::npos) << "nothing is bound to Enter";
}

TEST(Program, SnapshotTestFindsTheFirstBrainThatCaptures) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match",
                            {.functions = "function SubSessionCaptureSnapshot exported\n  param CCreature a;\n"
                                          "  param CCreature b;\nend\n"});
    const std::vector<std::string> args{folder.path().string(), "--headless", "4", "--launch", "Duel"};
    const Result r = run_program("TARNEK_TEST_SNAPSHOT=2", args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("test snapshot on Duel Session\n")) << r.err;
    EXPECT_EQ(run_program("", args).err.find("test snapshot"), std::string::npos);
}

TEST(Program, SeedsGiveTheSameOutput) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const std::vector<std::string> args{folder.path().string(), "--headless", "20", "--launch", "Duel"};
    const Result a = run_program("TARNEK_SEED=0x10", args);
    const Result b = run_program("TARNEK_SEED=16", args);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.out, b.out);
}

}  // namespace
