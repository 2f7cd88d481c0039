// The frame step and the loops over a platform backend: a headless run never
// enters the windowing library, and the interactive loop paces steps by the
// platform's clock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <string_view>
#include <vector>

#include "app/frame_step.h"
#include "app/front_end.h"
#include "testkit/app_builders.h"
#include "testkit/game_builders.h"

namespace {

TEST(FrameStep, AHeadlessRunNeverEntersTheWindowingLibrary) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const std::string path = folder.path().string();
    const char* argv[] = {"tarnek", path.c_str(), "--headless", "3", "--launch", "Duel"};
    EXPECT_EQ(app::run(6, argv), 0);
    EXPECT_EQ(app::windowing_calls(), 0u);
    EXPECT_EQ(dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr) << "the windowing library is not even loaded";
    EXPECT_STREQ(app::make_headless_platform()->name(), "headless");
}

app::PlatformEvent event_of(app::PlatformEvent::Kind kind, float x = 0.0f, float y = 0.0f) {
    app::PlatformEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
}

// A window that exists only in the test: a clock that reads from a list and
// a quit event once the list is used up.
class ScriptedPlatform final : public app::Platform {
public:
    explicit ScriptedPlatform(std::deque<double> times) : times_(std::move(times)) {}
    const char* name() const override { return "scripted"; }
    void open_window(const app::WindowSpec&) override {}
    bool has_window() const override { return true; }
    std::vector<std::pair<int, int>> display_modes() override { return {}; }
    std::pair<int, int> window_size() const override { return {800, 600}; }
    std::pair<int, int> drawable_size() const override { return drawable; }
    bool poll_event(app::PlatformEvent& e) override {
        if (!events.empty()) {
            e = events.front();
            events.pop_front();
            return true;
        }
        return false;
    }
    bool key_held(int) const override { return false; }
    std::string key_name(int) const override { return {}; }
    double now_ms() const override {
        const double t = times_.front();
        if (times_.size() > 1) times_.pop_front();
        return t;
    }
    void sleep_ms(unsigned) override {
        ++sleeps;
        if (times_.size() <= 1) events.push_back(event_of(app::PlatformEvent::kQuit));
    }
    void swap() override {
        ++frames;
        if (times_.size() <= 1) events.push_back(event_of(app::PlatformEvent::kQuit));
    }
    bool open_audio(int, app::AudioFill, std::string&) override { return false; }

    std::deque<app::PlatformEvent> events;
    std::pair<int, int> drawable{1600, 1200};
    int sleeps = 0;
    int frames = 0;

private:
    mutable std::deque<double> times_;
};

struct Interactive {
    testkit::GameFolder folder;
    app::FrontEnd fe;

    explicit Interactive(std::deque<double> times) {
        fe.options.command.data_folder = folder.path().string();
        fe.platform = std::make_unique<ScriptedPlatform>(std::move(times));
        fe.observer = app::make_run_observer(app::RunMode::kInteractive);
        fe.world = std::make_unique<game::World>(folder.path(), testkit::small_world());
        fe.apps = std::make_unique<game::ui::AppManager>(*fe.world);
        fe.view = std::make_unique<app::GameView>(*fe.world, fe.render);
        fe.drivers = std::make_unique<app::TestDrivers>(*fe.world, *fe.apps, fe.startup);
        fe.net = std::make_unique<game::NetGame>(*fe.world);
    }
    ScriptedPlatform& platform() { return static_cast<ScriptedPlatform&>(*fe.platform); }
};

TEST(FrameStep, TheInteractiveLoopStepsWhenTwentyMillisecondsHaveBuiltUp) {
    // The loop starts at 0 ms; at 19 ms it sleeps; at 20.7 ms it steps 20
    // and carries 0.7; at 39 ms (19 built up) it sleeps; after a stall of
    // 5 s it steps 2000 once. Each step reads the clock once more for render
    // time.
    Interactive run({0.0, 19.0, 20.7, 20.7, 39.0, 5039.0, 5039.0});
    app::frame_loop(run.fe);
    EXPECT_EQ(run.fe.frame, 2);
    EXPECT_EQ(run.platform().frames, 2) << "a frame is drawn after each step and only then";
    EXPECT_EQ(run.platform().sleeps, 3);
    EXPECT_EQ(run.fe.world->frame, 2u);
    EXPECT_EQ(run.fe.world->step_ms, 2000u);
}

// A page that asks to quit at Escape, as the quit page does at Yes.
class QuitOnEscape final : public game::ui::UIManager {
public:
    QuitOnEscape() : UIManager("Quitter", "Nothing") {}
    bool key(game::ui::AppManager& m, int k) override {
        if (k == 27) m.quit_requested = true;
        return true;
    }
};

TEST(FrameStep, AQuitRequestEndsAWindowRunBeforeItsNextStep) {
    Interactive run({0.0, 25.0, 25.0, 50.0, 50.0, 75.0, 75.0});
    run.fe.apps->countdown = 0;
    run.fe.apps->set_next(std::make_shared<QuitOnEscape>(), false);  // shown at the first step
    run.fe.options.mouse = app::parse_mouse("esc@1");
    app::frame_loop(run.fe);
    EXPECT_EQ(run.fe.frame, 2) << "the step of frame 1 presses Escape; the loop ends at its next check";
}

TEST(FrameStep, MouseMotionIsAFractionOfTheViewAndYUpwardsForTheWorld) {
    // The drawable area is twice the window's size: a high-DPI display.
    Interactive run({0.0});
    bool running = true;
    app::route_event(run.fe, event_of(app::PlatformEvent::kMotion, 200.0f, 150.0f), running);
    EXPECT_FLOAT_EQ(run.fe.world->mouse_x, 0.25f);
    EXPECT_FLOAT_EQ(run.fe.world->mouse_y, 0.75f);
    app::route_event(run.fe, event_of(app::PlatformEvent::kQuit), running);
    EXPECT_FALSE(running);
}

TEST(FrameStep, MouseMotionOverAMinimisedWindowIsDropped) {
    // A drawable of less than a pixel would divide by zero.
    for (const auto& size : {std::pair{0, 600}, std::pair{800, 0}}) {
        Interactive run({0.0});
        run.platform().drawable = size;
        bool running = true;
        app::route_event(run.fe, event_of(app::PlatformEvent::kMotion, 200.0f, 150.0f), running);
        EXPECT_FLOAT_EQ(run.fe.world->mouse_x, 0.5f);
        EXPECT_FLOAT_EQ(run.fe.world->mouse_y, 0.5f);
    }
}

TEST(FrameStep, TheMenusVolumesReachTheSoundPortFromStartUpAndEachStep) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const std::string path = folder.path().string();
    const char* argv[] = {"tarnek", path.c_str(), "--headless", "3", "--launch", "Duel"};
    app::FrontEnd fe;
    fe.options = app::read_run_options(*app::parse_command_line(6, argv), [](const char* name) -> const char* {
        return std::string_view(name) == "TARNEK_SET" ? "Audio\\Music Volume=0.25;Audio\\SFX Volume=0.5" : nullptr;
    });
    testing::internal::CaptureStdout();
    ASSERT_EQ(app::prepare_run(fe), 0);
    testing::internal::GetCapturedStdout();
    game::World& w = *fe.world;
    EXPECT_FLOAT_EQ(w.sound->music_volume(), 0.25f) << "from the settings at start-up";
    EXPECT_FLOAT_EQ(w.sound->sfx_volume(), 0.5f);
    // A slider moved: the next step hands it on.
    fe.apps->music_volume = 0.0f;
    app::step_frame(fe, 20);
    EXPECT_FLOAT_EQ(w.sound->music_volume(), 0.0f);
}

// Each step a rules display is shown while its page is the current page
// and active; its world record follows the page as the menus change.
TEST(FrameStep, ARulesDisplayIsShownWhileItsPageIsTheActiveCurrentPage) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    const std::string path = folder.path().string();
    const char* argv[] = {"tarnek", path.c_str(), "--headless", "3", "--launch", "Duel"};
    app::FrontEnd fe;
    fe.options =
        app::read_run_options(*app::parse_command_line(6, argv), [](const char*) -> const char* { return nullptr; });
    testing::internal::CaptureStdout();
    ASSERT_EQ(app::prepare_run(fe), 0);
    testing::internal::GetCapturedStdout();
    game::World& w = *fe.world;
    game::ui::AppManager& apps = *fe.apps;
    apps.countdown = 0;
    game::GameObject* display = w.create_child(nullptr, "Display", "Thing");
    const auto page = std::make_shared<QuitOnEscape>();
    fe.menus->rules_pages[display] = page;
    app::step_frame(fe, 20);
    EXPECT_FALSE(w.rules_displays[display].shown) << "its page is not shown";
    apps.set_next(page, false);
    for (int i = 0; i < 10 && !(apps.current == page && page->active); ++i) app::step_frame(fe, 20);
    ASSERT_EQ(apps.current, page);
    EXPECT_TRUE(w.rules_displays[display].shown);
    apps.set_next(std::make_shared<QuitOnEscape>(), false);
    for (int i = 0; i < 10 && apps.current == page; ++i) app::step_frame(fe, 20);
    EXPECT_FALSE(w.rules_displays[display].shown);
}

}  // namespace
