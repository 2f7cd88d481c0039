// The sample played as a player plays it, headless: every control of the
// default bindings held over some frames, the computer's skill at two
// difficulties, the in-game menu pausing the match, and the match's end.
// Each run is the program in a child process, read through its net trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Fighter {
    std::string name;
    float x = 0, y = 0, z = 0, health = 0;
};

// One line of the net trace: the frame, the scene time and each slot.
struct Step {
    int frame = -1;
    long scene_ms = 0;
    std::vector<Fighter> fighters;
};

struct Played {
    int status = -1;
    std::string out, err;
    std::vector<Step> steps;
    const Step& at(int frame) const {
        static const Step none;
        for (const Step& s : steps)
            if (s.frame == frame) return s;
        return none;
    }
};

std::vector<Step> read_trace(const std::string& text) {
    std::vector<Step> steps;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        Step s;
        std::string word;
        in >> s.frame >> s.scene_ms >> word >> word;
        while (in >> word && word == "|") {
            Fighter f;
            std::string signature, tick;
            in >> word >> f.name >> f.x >> f.y >> f.z >> f.health >> signature >> tick;
            s.fighters.push_back(f);
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// The sample's data, written once for the whole binary.
const fs::path& sample_data() {
    static testkit::TempDir dir;
    static const bool written = (testkit::write_sample(testkit::sample_sources(), dir.path()), true);
    (void)written;
    return dir.path();
}

Played play(int frames, const std::string& env) {
    testkit::TempDir dir;
    const fs::path trace = dir.path() / "trace";
    const std::string command = "env -u TARNEK_ADDONS -u TARNEK_ALL_AI TARNEK_SEED=7 TARNEK_NET_TRACE=" +
                                testkit::shell_quote(trace.string()) + " " + env + " timeout 120 " +
                                testkit::shell_quote(TARNEK_PROGRAM) + " " +
                                testkit::shell_quote(sample_data().string()) + " --headless " +
                                std::to_string(frames) + " --launch 'Sample Duel' >" +
                                testkit::shell_quote((dir.path() / "out").string()) + " 2>" +
                                testkit::shell_quote((dir.path() / "err").string());
    Played r;
    r.status = std::system(command.c_str());
    r.out = testkit::read_text(dir.path() / "out");
    r.err = testkit::read_text(dir.path() / "err");
    r.steps = read_trace(testkit::read_text(trace));
    return r;
}

Played hold(const std::string& actions, int frames = 400) { return play(frames, "HOLD=" + testkit::shell_quote(actions)); }

// What the player's robot (slot 0) and the computer's (slot 1) do when an
// action is held, against the same seed with nothing held. RobotA starts at
// x -200 facing +z; RobotB comes to its right (+x) by frame 140, so the
// blows turn left first (frames 100 to 135) to face it.
TEST(SamplePlay, EveryControlDoesWhatItsNameSays) {
    const std::vector<std::string> held = {
        "",                               // nothing held
        "up@0-100",                       // Move Forward
        "down@0-100",                     // Move Backward
        "left@0-30,up@30-100",            // Turn Left, then forward
        "right@0-30,up@30-100",           // Turn Right, then forward
        "left@100-135,left_punch@140-399",  // the four blows, once facing RobotB
        "left@100-135,right_punch@140-399",
        "left@100-135,left_kick@140-399",
        "left@100-135,right_kick@140-399",
        "left@100-135",                   // the same turn, no blow
        "jump@100-102",                   // Jump
        "duck@100-399",                   // Duck
        "evade@100-399",                  // Evade
    };
    std::vector<std::future<Played>> runs;
    for (const std::string& h : held) runs.push_back(std::async(std::launch::async, hold, h, 400));
    std::map<std::string, Played> r;
    for (std::size_t i = 0; i < held.size(); ++i) r[held[i]] = runs[i].get();
    for (const auto& [h, run] : r) {
        ASSERT_EQ(run.status, 0) << h << "\n" << run.out;
        ASSERT_EQ(run.at(399).fighters.size(), 2u) << h;
    }
    const auto a = [&](const std::string& h, int frame) { return r[h].at(frame).fighters[0]; };
    const auto b = [&](const std::string& h, int frame) { return r[h].at(frame).fighters[1]; };

    // Standing still: the player's robot stays where it began.
    EXPECT_FLOAT_EQ(a("", 100).x, -200);
    EXPECT_FLOAT_EQ(a("", 100).z, 0);
    // Forward runs along the heading (+z at first), backward walks back.
    EXPECT_GT(a("up@0-100", 100).z, 200);
    EXPECT_FLOAT_EQ(a("up@0-100", 100).x, -200);
    EXPECT_LT(a("down@0-100", 100).z, -50);
    EXPECT_GT(a("down@0-100", 100).z, a("up@0-100", 100).z * -0.5f) << "walking back is slower than running";
    // A turn first: forward then runs off the +z line, to the robot's left
    // (+x) or right (-x).
    EXPECT_GT(a("left@0-30,up@30-100", 100).x, -150);
    EXPECT_LT(a("right@0-30,up@30-100", 100).x, -250);
    EXPECT_NEAR(a("left@0-30,up@30-100", 100).z, a("right@0-30,up@30-100", 100).z, 0.01);
    // Blows facing RobotB take its health; turning alone does not.
    EXPECT_FLOAT_EQ(b("left@100-135", 250).health, 1.0f);
    for (const char* blow : {"left_punch", "right_punch", "left_kick", "right_kick"}) {
        const std::string h = std::string("left@100-135,") + blow + "@140-399";
        EXPECT_LT(b(h, 250).health, 0.9f) << blow;
        EXPECT_GT(b(h, 160).health, 0.0f) << blow << ": the first blows do not knock out";
    }
    // A left punch lands sooner than a right kick, which hits harder.
    int first_left_punch = 0, first_right_kick = 0;
    for (int f = 140; f < 400 && !first_left_punch; ++f)
        if (b("left@100-135,left_punch@140-399", f).health < 1.0f) first_left_punch = f;
    for (int f = 140; f < 400 && !first_right_kick; ++f)
        if (b("left@100-135,right_kick@140-399", f).health < 1.0f) first_right_kick = f;
    ASSERT_GT(first_left_punch, 0);
    ASSERT_GT(first_right_kick, 0);
    EXPECT_LT(1.0f - b("left@100-135,left_punch@140-399", first_left_punch).health,
              1.0f - b("left@100-135,right_kick@140-399", first_right_kick).health);
    // Jump: off the floor, then back on it.
    float highest = 0;
    for (int f = 100; f < 200; ++f) highest = std::max(highest, a("jump@100-102", f).y);
    EXPECT_GT(highest, 20.0f);
    EXPECT_FLOAT_EQ(a("jump@100-102", 300).y, 0.0f);
    // RobotB's blows take the standing player's health; ducking or evading,
    // they pass over it.
    EXPECT_LT(a("", 399).health, 0.9f);
    EXPECT_FLOAT_EQ(a("duck@100-399", 399).health, 1.0f);
    EXPECT_FLOAT_EQ(a("evade@100-399", 399).health, 1.0f);
}

// Evade with a turn held steps sideways, keeping the heading; duck with the
// same turn stays where it stands.
TEST(SamplePlay, EvadeWithATurnStepsAside) {
    const Played evade = hold("evade@0-60,left@0-60", 100), duck = hold("duck@0-60", 100);
    ASSERT_EQ(evade.status, 0);
    ASSERT_EQ(duck.status, 0);
    EXPECT_GT(evade.at(60).fighters[0].x, -190) << "to the robot's left";
    EXPECT_NEAR(evade.at(60).fighters[0].z, 0, 1);
    EXPECT_FLOAT_EQ(duck.at(60).fighters[0].x, -200);
}

// The computer's robots at Rookie and at Master, same seed: the Master's
// match ends sooner.
TEST(SamplePlay, TheComputersSkillFollowsTheDifficulty) {
    const auto ko = [](const Played& r) {
        const std::size_t at = r.out.find("[screen] Red Team wins (KO)");
        const std::size_t blue = r.out.find("[screen] Blue Team wins (KO)");
        const std::size_t found = at != std::string::npos ? at : blue;
        if (found == std::string::npos) return -1;
        return std::atoi(r.out.c_str() + r.out.rfind("frame", found) + 5);
    };
    auto rookie = std::async(std::launch::async, play, 1000, "TARNEK_ALL_AI=1 TARNEK_SET='AI Difficulty=0'");
    auto master = std::async(std::launch::async, play, 1000, "TARNEK_ALL_AI=1 TARNEK_SET='AI Difficulty=5'");
    const Played r = rookie.get(), m = master.get();
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(m.status, 0) << m.out;
    ASSERT_GT(ko(r), 0) << r.out;
    ASSERT_GT(ko(m), 0) << m.out;
    EXPECT_LT(ko(m), ko(r)) << "a Master presses harder than a Rookie";
    // The first blow: a Rookie waits longer once in reach.
    const auto first_blow = [](const Played& run) {
        for (const Step& s : run.steps)
            for (const Fighter& f : s.fighters)
                if (f.health < 1.0f) return s.frame;
        return -1;
    };
    EXPECT_LT(first_blow(m), first_blow(r));
}

// Escape at frame 100 opens the in-game menu; a second Escape at 300 closes
// it. In between nothing of the match moves, and it goes on from there.
TEST(SamplePlay, TheInGameMenuPausesTheMatch) {
    const Played r = play(400, "MOUSE='esc@100;esc@300' TARNEK_DEBUG_UI=1");
    const Played straight = play(400, "");
    ASSERT_EQ(r.status, 0) << r.out;
    const Step& open = r.at(101);
    ASSERT_EQ(open.fighters.size(), 2u);
    for (int f = 102; f < 300; ++f) {
        const Step& s = r.at(f);
        ASSERT_EQ(s.fighters.size(), 2u) << f;
        EXPECT_EQ(s.scene_ms, open.scene_ms) << f;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_FLOAT_EQ(s.fighters[i].x, open.fighters[i].x) << f;
            EXPECT_FLOAT_EQ(s.fighters[i].z, open.fighters[i].z) << f;
            EXPECT_FLOAT_EQ(s.fighters[i].health, open.fighters[i].health) << f;
        }
    }
    // After the menu the match resumes where it stopped: 200 frames late.
    EXPECT_GT(r.at(320).scene_ms, open.scene_ms);
    const Step& later = r.at(399);
    ASSERT_EQ(later.fighters.size(), 2u);
    const Step* same = nullptr;
    for (const Step& s : straight.steps)
        if (s.scene_ms == later.scene_ms && !same) same = &s;
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->frame, later.frame - 199) << "the scene stood still for 199 steps";
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(later.fighters[i].x, same->fighters[i].x);
        EXPECT_FLOAT_EQ(later.fighters[i].z, same->fighters[i].z);
        EXPECT_FLOAT_EQ(later.fighters[i].health, same->fighters[i].health);
    }
}

// After the knock-out the result stays three seconds; then the session ends
// and the menus take over.
TEST(SamplePlay, AMatchEndsAfterItsResult) {
    const Played r = play(600, "TARNEK_ALL_AI=1 TARNEK_SET='AI Difficulty=5' TARNEK_DEBUG_UI=1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t result = r.out.find("wins (KO)");
    ASSERT_NE(result, std::string::npos) << r.out;
    const int ko = std::atoi(r.out.c_str() + r.out.rfind("frame", result) + 5);
    EXPECT_EQ(r.at(ko + 100).fighters.size(), 2u) << "the result stays on screen";
    EXPECT_TRUE(r.at(ko + 200).fighters.empty()) << "the session has ended";
    EXPECT_NE(r.out.find("log: Sample Duel Session: result:"), std::string::npos);
    const std::size_t menu = r.err.find("next MainMenu");
    ASSERT_NE(menu, std::string::npos) << "back at the main menu";
    EXPECT_GT(std::atoi(r.err.c_str() + r.err.rfind("[ui ", menu) + 4), ko + 100);
}

}  // namespace
