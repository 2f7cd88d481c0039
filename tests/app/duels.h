// The sample duel in one headless world, launched, fought and ended again
// as the menus and the soaks do: the fixture of the repeated-match tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "app/game_view.h"
#include "app/launch.h"
#include "game/session/session_life.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"

struct Duels {
    testkit::TempDir dir;
    std::filesystem::path data = [this] {
        testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
        return dir.path() / "data";
    }();
    game::World world{data, {}, {.addons = {}, .all_ai = true, .seed = 1}};
    game::ui::AppManager apps{world};
    render::RenderOptions switches;
    app::GameView view{world, switches};
    std::int32_t port = 0;
    game::NetGame net{world};
    app::Launcher launcher{world, apps, port, net};

    Duels() { view.wire_session(); }

    void launch() {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(launcher.launch(*app::find_master(world.data, "Sample Duel"), true));
        testing::internal::GetCapturedStdout();
    }
    void steps(int n) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; ++i) world.tick(20);
        testing::internal::GetCapturedStdout();
    }
    // One whole match: launched, fought for 400 steps, ended, and the
    // steps that let the ending settle.
    void match() {
        launch();
        steps(400);
        game::destroy_all_sessions(world);
        steps(3);
    }
};
