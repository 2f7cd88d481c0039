// Screenshot runs of the network pages, each in a network namespace of its
// own (the test binary runs itself again inside one): the join page listing
// a server that answers on the LAN, and the client browser over a match the
// run hosts. The pings are real round trips, so their cells are blanked in
// both pictures before the comparison with the reviewed golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/command.h"
#include "testkit/net_kit.h"
#include "testkit/net_tests.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

#include "screenshot_runs.h"

namespace {

namespace fs = std::filesystem;
using app_test::screenshots;
using app_test::Shot;

const fs::path kGoldens = TARNEK_APP_GOLDENS;

// Where the pings and the health bars are drawn at 1024 x 768.
constexpr struct Box {
    int left, top, right, bottom;
} kJoinPagePing{466, 144, 577, 170}, kClientBrowserPing{847, 167, 992, 217}, kHealthBars{0, 695, 1024, 740};

// Compares a shot with its golden, the boxes painted black in both (the
// golden was written so).
void check_blanked(const char* golden, const Shot& shot, const std::vector<Box>& boxes) {
    SCOPED_TRACE(golden);
    testkit::Picture actual = shot.picture;
    for (const Box& box : boxes)
        for (int y = box.top; y < std::min(box.bottom, actual.height); ++y)
            for (int x = box.left; x < std::min(box.right, actual.width); ++x)
                for (int c = 0; c < 3; ++c)
                    actual.rgba[(std::size_t(y) * std::size_t(actual.width) + std::size_t(x)) * 4 + c] = 0;
    const testkit::Comparison result = testkit::check_golden(kGoldens / golden, actual, shot.renderer);
    EXPECT_TRUE(result.passed) << result.message;
}

std::string script(const char* name) {
    return "python3 " + testkit::shell_quote(std::string(TARNEK_NET_SCRIPTS "/") + name);
}

// Waits at most `ms` for the process's standard output to hold `text`.
bool said(testkit::Process& process, const std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (process.out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(NetScreenshot, TheJoinPageListsAServerOfTheLocalNetwork) { testkit::run_in_namespace("JoinPageShot", 240); }

// "Join Game" on the main menu of a player who played before (no advice
// first) opens the page, whose LAN query reaches a server answering on the
// game port of this machine: one row with its name, ping, "1/16" and its
// begun "Sample Duel", and "1 session found.".
TEST(JoinPageShot, DISABLED_Run) {
    testkit::Process server(script("lan_server.py") + " 2002 'Sample Host' 'Sample Duel' 1 16 1 77 200");
    ASSERT_TRUE(said(server, "listening\n", 10000)) << server.err();
    testkit::TempDir dir;
    const std::vector<Shot> shots =
        screenshots(dir.path(), 150, "",
                    "XDG_DATA_HOME=" + testkit::shell_quote((dir.path() / "home").string()) +
                        " TARNEK_SET=SinglePlayerPlayed=1 MOUSE='0.5,0.408@12;down@13;up@14'",
                    {150});
    ASSERT_EQ(shots.size(), 1u);
    check_blanked("join_page_lan.png", shots[0], {kJoinPagePing});
}

TEST(NetScreenshot, TheClientBrowserOverAHostedMatch) {
    if (!testkit::require_pyenet()) return;
    testkit::run_in_namespace("ClientBrowserShot", 240);
}

// The run hosts the sample's network match and a silent pyenet guest,
// Idle1, joins it as soon as the server answers; Tab opens the client
// browser at frame 75 (a hosted run steps by real time, 1.5 s at least),
// which lists the server's own user and Idle1, and a click on Idle1's row
// shows its vote row: two voters, so "(Admin Req.)". The robots move by
// the real clock, so the eye looks at a corner of the floor far from the
// fight and the health bars are blanked.
TEST(ClientBrowserShot, DISABLED_Run) {
    testkit::TempDir data, dir;
    testkit::write_sample(testkit::sample_sources(), data.path(), {.mutation = {}});
    std::string files;
    for (const auto& entry : fs::directory_iterator(data.path()))
        if (entry.path().extension() == ".QBObjects")
            files += " " + testkit::shell_quote(entry.path().stem().string() + "=" + entry.path().string());
    const std::optional<std::string> hash = testkit::capture(script("data_hash.py") + files);
    ASSERT_TRUE(hash && hash->size() == 33) << files;
    testkit::Process guest(std::string(testkit::kSystemPython) + " " +
                           testkit::shell_quote(TARNEK_NET_SCRIPTS "/idle_guest.py") + " 2002 " + hash->substr(0, 32) +
                           " 120");
    std::string out;
    const std::vector<Shot> shots = screenshots(
        data, dir.path(), 125, "--host 'Sample Network Duel' --port 2002",
        "XDG_DATA_HOME=" + testkit::shell_quote((dir.path() / "home").string()) +
            " TARNEK_EYE=-900,300,-200,-900,0,-900 TARNEK_NET_TEST=tab@75 MOUSE='0.146,0.266@100;down@101;up@102'",
        {125}, &out);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_NE(out.find("net: Idle1 joined from 127.0.0.1:"), std::string::npos) << out << guest.out() << guest.err();
    check_blanked("client_browser_hosted.png", shots[0], {kClientBrowserPing, kHealthBars});
}

}  // namespace
