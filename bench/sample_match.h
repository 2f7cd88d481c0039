#pragma once
// What the benchmarks of the sample match share, headless or drawn: the
// sample's data folder for a team size, built once per process; a run with
// the program's own lines silenced; the wall time and resident memory
// they report; and the duel launched headless.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/game_view.h"
#include "app/launch.h"
#include "testkit/quietly.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"

namespace bench {

inline const std::filesystem::path& sample_data(int team_size) {
    static testkit::TempDir dir;
    static std::map<int, std::filesystem::path> built;
    auto it = built.find(team_size);
    if (it == built.end()) {
        const std::filesystem::path path = dir.path() / ("data" + std::to_string(team_size));
        testkit::write_sample(testkit::sample_sources(), path, {.team_size = team_size, .mutation = {}});
        it = built.emplace(team_size, path).first;
    }
    return it->second;
}

using testkit::quietly;

inline double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline std::size_t resident_kb() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// The sample duel launched headless, with the front end's own pieces.
struct Match {
    game::World world;
    game::ui::AppManager apps{world};
    render::RenderOptions switches;
    app::GameView view{world, switches};
    std::int32_t port = 0;
    game::NetGame net{world};
    app::Launcher launcher{world, apps, port, net};

    // all_ai: no slot is the player's (the program's TARNEK_ALL_AI).
    explicit Match(int team_size = 1, bool all_ai = false) : world(sample_data(team_size)) {
        world.all_ai = all_ai;
        view.wire_session();
        quietly([&] { launcher.launch(*app::find_master(world.data, "Sample Duel"), true); });
    }
};

}  // namespace bench
