// One frame of the menus as the front end runs it: the application
// manager's update, then the current page's widget layer laid out and
// painted, the page's own draw items and the layer's popups, with text
// measured by a font read from data. Two pages: the main menu and the
// chooser of session masters over 200 entries. The target is 1 ms of CPU a
// frame; the peer is the same frame of a page without controls or widgets
// (the manager's own cost), and "ratio" is the page's time over the peer's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "menu_apps.h"

namespace {

struct Menus {
    testkit::TestFont font;
    std::unique_ptr<testkit::MenuWorld> world;
    std::unique_ptr<game::ui::AppManager> apps;
    std::vector<game::ui::DrawItem> items;

    explicit Menus(int masters) {
        testkit::MenuSetup setup{.probes = false, .casts = {"SinglePlayerCast"}};
        for (int i = 0; i < masters; ++i)
            setup.masters.push_back({"Match " + std::to_string(1000 + i * 7919 % 1000), {"SinglePlayerCast"}});
        world = std::make_unique<testkit::MenuWorld>(setup);
        apps = bench::menu_apps(*world, font);
    }

    void show(const std::shared_ptr<game::ui::UIManager>& page) {
        apps->set_next(page, false);
        for (int i = 0; i < 20 && apps->current != page; ++i) apps->update();
    }

    void frame() {
        items.clear();
        apps->update();
        if (const std::shared_ptr<game::ui::UIManager> page = apps->current; page && page->active) {
            if (page->gui) page->gui->paint(items);
            page->draw(*apps, items);
            if (page->gui) page->gui->paint_over(items);
        }
        if (game::ui::Gui* notes = apps->notification_gui()) {
            notes->paint(items);
            notes->paint_over(items);
        }
        benchmark::DoNotOptimize(items.data());
    }
};

double time_frames(benchmark::State& state, Menus& menus) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        menus.frame();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return total / double(state.iterations());
}

double peer_ms() {
    Menus peer(0);
    peer.show(std::make_shared<game::ui::UIManager>("Plain", "Nothing"));
    constexpr int kFrames = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) peer.frame();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kFrames;
}

void report(benchmark::State& state, double ms) {
    const double peer = peer_ms();
    state.counters["frame_ms"] = ms;
    state.counters["target_ms"] = 1.0;
    state.counters["peer_ms"] = peer;
    state.counters["ratio"] = peer > 0 ? ms / peer : 0;
}

void BM_MainMenuFrame(benchmark::State& state) {
    Menus menus(0);
    menus.show(menus.apps->main_menu());
    report(state, time_frames(state, menus));
}
BENCHMARK(BM_MainMenuFrame)->Unit(benchmark::kMicrosecond);

void BM_ChooserOf200Frame(benchmark::State& state) {
    Menus menus(200);
    menus.apps->menu_select(3);
    menus.show(menus.apps->next);
    if (menus.apps->current->gui == nullptr) state.SkipWithError("the chooser did not show");
    report(state, time_frames(state, menus));
}
BENCHMARK(BM_ChooserOf200Frame)->Unit(benchmark::kMicrosecond);

}  // namespace
