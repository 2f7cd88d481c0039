// Opening the chooser of session masters over 500 descriptions, as a click
// on "Single Player" does: the candidates filtered by their description and
// unlock records, sorted, the page activated, its list built and the layer
// laid out once. The target is 10 ms; the peer is opening the main menu
// through the same manager (page change, activation, controls, layout),
// and "ratio" is the chooser's time over the peer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "menu_apps.h"

namespace {

struct Menus {
    testkit::TestFont font;
    std::unique_ptr<testkit::MenuWorld> world;
    std::unique_ptr<game::ui::AppManager> apps;

    explicit Menus(int masters) {
        testkit::MenuSetup setup{.probes = false, .casts = {"SinglePlayerCast"}};
        for (int i = 0; i < masters; ++i) {
            testkit::MasterSetup m{"Match " + std::to_string(1000 + i * 7919 % 1000), {"SinglePlayerCast"}};
            // Every tenth is locked: half of those stay listed, greyed.
            m.locked = i % 10 == 0;
            m.shown_when_locked = i % 20 == 0;
            setup.masters.push_back(std::move(m));
        }
        world = std::make_unique<testkit::MenuWorld>(setup);
        apps = bench::menu_apps(*world, font);
        apps->countdown = 0;
        apps->starting = false;
        apps->transition_state = 0;
        apps->first_page = false;
    }

    // Updates until the page that next holds is current and laid out.
    void open() {
        const std::shared_ptr<game::ui::UIManager> page = apps->next;
        for (int i = 0; i < 20 && (apps->current != page || !page->active); ++i) apps->update();
        if (page && page->gui) page->gui->layout();
    }
    // Back to nothing shown, outside the timed part.
    void close() {
        apps->set_next(nullptr, false);
        for (int i = 0; i < 20 && apps->current; ++i) apps->update();
        apps->stack.clear();
    }
};

template <class Open>
double time_opening(benchmark::State* state, Menus& menus, Open open, int rounds = 0) {
    double total = 0;
    int n = 0;
    const auto once = [&] {
        open();
        const auto start = std::chrono::steady_clock::now();
        menus.open();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++n;
        menus.close();
    };
    if (state) {
        for (auto _ : *state) {
            state->PauseTiming();
            open();
            state->ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            menus.open();
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ++n;
            state->PauseTiming();
            menus.close();
            state->ResumeTiming();
        }
    } else {
        for (int i = 0; i < rounds; ++i) once();
    }
    return n ? total / n : 0;
}

void BM_OpenChooserOf500(benchmark::State& state) {
    Menus menus(500);
    const double ms = time_opening(&state, menus, [&] { menus.apps->menu_select(3); });
    if (!menus.apps) return;
    Menus peer(0);
    const double peer_ms = time_opening(nullptr, peer, [&] { peer.apps->set_next(peer.apps->main_menu(), false); }, 50);
    state.counters["open_ms"] = ms;
    state.counters["target_ms"] = 10.0;
    state.counters["peer_ms"] = peer_ms;
    state.counters["ratio"] = peer_ms > 0 ? ms / peer_ms : 0;
}
BENCHMARK(BM_OpenChooserOf500)->Unit(benchmark::kMillisecond);

}  // namespace
