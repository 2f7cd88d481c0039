#include "app/front_end.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/app_manager.h"
#include "app/game_view.h"
#include "app/launch.h"
#include "app/run_config.h"
#include "app/scripted_input.h"
#include "app/settings.h"
#include "app/test_drivers.h"
#include "data/platform.h"
#include "game/session/session_life.h"
#include "game/world/descriptions.h"
#include "game/world/services.h"
#include "game/world/world.h"

namespace app {

namespace {

bool g_windowing = false;

// Everything a run builds, destroyed in reverse order of creation.
struct Run {
    RunConfig config;
    std::vector<MouseStep> mouse;
    std::vector<HoldRange> hold;
    std::unique_ptr<game::World> world;
    std::unique_ptr<AppManager> apps;
    Settings saved;
    Settings startup;
    std::unique_ptr<GameView> view;
    std::unique_ptr<TestDrivers> drivers;
    std::unique_ptr<Launcher> launcher;

    ~Run() {
        launcher.reset();
        drivers.reset();
        view.reset();
        apps.reset();
        world.reset();
    }
};

// 1: the run ends here with that code; 0: go on.
int choose_start(Run& r) {
    const RunConfig& c = r.config;
    if (!c.match.empty()) {
        std::optional<qb::ObjectRef> master = find_master(r.world->data, c.match);
        if (!master) {
            std::fprintf(stderr, "no match named %s\n", c.match.c_str());
            return 1;
        }
        if (!r.launcher->launch(*master, !c.hosting)) {
            // A launch that starts nothing is no run of that match.
            for (const auto& [title, text] : r.apps->notifications()) std::fprintf(stderr, "%s\n", text.c_str());
            return 1;
        }
        return 0;
    }
    if (!c.join.empty()) {
        std::string error;
        if (!join_unavailable(c.join, error)) {
            std::fprintf(stderr, "cannot join %s: %s\n", c.join.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    if (!c.replay.empty()) {
        std::fprintf(stderr, "cannot replay %s\n", c.replay.c_str());
        return 1;
    }
    // The main menu comes with the menu pages.
    return 0;
}

void headless_loop(Run& r) {
    game::World& w = *r.world;
    std::map<const game::GameObject*, std::string> shown;
    for (std::int32_t f = 0; f < r.config.frames; ++f) {
        for (const KeyPress& k : headless_keys(r.mouse, f)) {
            r.apps->key(k.code, 0);
            if (!k.text.empty()) r.apps->text(k.text);
        }
        w.input.clear();
        apply_hold(r.hold, f, w.input);
        r.apps->update();
        w.tick_gui(0, 20);
        w.paused = r.apps->autopaused();
        w.tick(20);
        r.drivers->run(f);
        r.drivers->net_trace(f);
        for (const auto& [object, primitive] : w.primitives) {
            std::string& last = shown[object];
            if (!primitive.text.empty() && primitive.text != last)
                std::printf("frame %5d  [screen] %s\n", f, primitive.text.c_str());
            last = primitive.text;
        }
        w.sound_requests.clear();
    }
    for (const std::string& line : w.script_errors) std::printf("log: %s\n", line.c_str());
    std::vector<std::pair<std::string, std::uint64_t>> missing(w.missing_natives.begin(), w.missing_natives.end());
    std::sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first > b.first;
    });
    std::printf("%zu natives still missing (by calls):\n", missing.size());
    for (const auto& [name, calls] : missing)
        std::printf("  %6llu  %s\n", static_cast<unsigned long long>(calls), name.c_str());
}

int start(Run& r, int argc, const char* const* argv) {
    std::optional<RunConfig> config = parse_command_line(argc, argv);
    if (!config) {
        std::fprintf(stderr, "usage: %s <Data dir> [--addon file.QBObjects] [--screenshot out.png --frames N]\n",
                     argc > 0 ? argv[0] : "tarnek");
        return 2;
    }
    r.config = *config;
    apply_addons(r.config);
    if (const char* m = std::getenv("MOUSE")) r.mouse = parse_mouse(m);
    if (const char* h = std::getenv("HOLD")) r.hold = parse_hold(h);

    // Window runs (interactive and screenshot) come with the renderer.
    if (!r.config.headless) throw std::runtime_error("this build runs headless only: add --headless");
    std::fprintf(stderr, "Loading game data from %s (this takes a while)...\n", r.config.data_folder.c_str());
    if (!std::filesystem::is_directory(r.config.data_folder))
        throw std::runtime_error("no data folder " + r.config.data_folder);
    r.world = std::make_unique<game::World>(r.config.data_folder);
    game::World& w = *r.world;
    if (const char* seed = std::getenv("TARNEK_SEED")) {
        game::crt_srand(static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 0)));
    } else if (r.config.interactive()) {
        game::crt_srand(static_cast<std::uint32_t>(std::time(nullptr)));
    }
    w.headless = r.config.headless;
    r.apps = std::make_unique<AppManager>(w);
    w.notify = [&r](const std::string& title, const std::string& text) { r.apps->notify(title, text); };
    if (r.config.interactive()) load_registry(w.settings, registry_path());
    game::migrate_lock_records(w.settings);
    if (const char* set = std::getenv("TARNEK_SET"); set && *set) apply_overrides(w.settings, set);
    w.all_ai = std::getenv("TARNEK_ALL_AI") != nullptr;
    r.saved = w.settings;
    r.startup = w.settings;

    r.view = std::make_unique<GameView>(w);
    r.view->wire_session();
    r.drivers = std::make_unique<TestDrivers>(w, *r.apps, r.startup);
    r.launcher = std::make_unique<Launcher>(Launcher{w, *r.apps, r.config.port});

    if (int code = choose_start(r)) return code;
    headless_loop(r);
    return 0;
}

}  // namespace

std::uint32_t StepClock::advance(double elapsed_ms) {
    accumulator_ += elapsed_ms;
    if (accumulator_ < 20.0) return 0;
    if (accumulator_ > 2000.0) {
        accumulator_ = 0.0;
        return 2000;
    }
    const auto whole = static_cast<std::uint32_t>(accumulator_);
    accumulator_ -= whole;
    return whole;
}

bool windowing_started() { return g_windowing; }

int run(int argc, const char* const* argv) {
    qb::init_platform();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto r = std::make_unique<Run>();
    try {
        return start(*r, argc, argv);
    } catch (const std::exception& e) {
        r.reset();  // what was built goes first, as at a normal end
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

}  // namespace app
