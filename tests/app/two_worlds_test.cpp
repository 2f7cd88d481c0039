// Two worlds in one process: the sample match run in both at once, a step of
// one and then a step of the other, gives each the golden run's course. Any
// state shared between worlds (the random generator, fighter records,
// caches keyed by address) would show here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/frame_step.h"
#include "app/front_end.h"
#include "app/sound_step.h"
#include "game/world/random.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace {

// The lines a headless run prints through its observer.
class Recorder final : public app::RunObserver {
public:
    explicit Recorder(std::string& out) : out_(out) {}
    void screen_text(std::int32_t frame, const std::string& text) override {
        char line[64];
        std::snprintf(line, sizeof line, "frame %5d  [screen] ", frame);
        out_ += line + text + "\n";
    }
    void run_ended(const game::World& world) override {
        for (const std::string& line : world.script_errors) out_ += "log: " + line + "\n";
        out_ += std::to_string(world.missing_natives.size()) + " natives still missing (by calls):\n";
    }

private:
    std::string& out_;
};

// The golden's lines that the observer prints (the launch and slot lines
// come from the launch and the game view).
std::string observed_golden(const char* scenario) {
    std::ifstream in(std::string(TARNEK_E2E_DIR) + "/" + scenario + "/expected.stdout");
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("frame ", 0) == 0 || line.rfind("log: ", 0) == 0 || line.ends_with("natives still missing (by calls):"))
            out += line + "\n";
    return out;
}

TEST(TwoWorlds, RunTheSampleMatchSideBySide) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
    const std::string folder = (dir.path() / "data").string();
    const char* argv[] = {"tarnek", folder.c_str(), "--headless", "600", "--launch", "Sample Duel"};
    const app::RunConfig command = *app::parse_command_line(6, argv);
    auto env = [](const char* name) -> const char* { return std::string(name) == "TARNEK_ALL_AI" ? "1" : nullptr; };

    std::string out[2];
    app::FrontEnd runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i].options = app::read_run_options(command, env);
        runs[i].observer = std::make_unique<Recorder>(out[i]);
        ASSERT_EQ(app::prepare_run(runs[i]), 0);
        app::start_sound(runs[i]);  // as a headless run does: its requests draw the generator
    }
    for (int f = 0; f < 600; ++f)
        for (app::FrontEnd& run : runs) app::step_frame(run, 20);
    for (app::FrontEnd& run : runs) run.observer->run_ended(*run.world);

    const std::string golden = observed_golden("sample_match");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(out[0], golden);
    EXPECT_EQ(out[1], golden);
    EXPECT_EQ(game::crt_rand_state(*runs[0].world), game::crt_rand_state(*runs[1].world));
}

}  // namespace
