// The game world over its data. BuildGameWorld compares building a
// game::World with building the qb::World it holds, on one folder of 50 files
// and 50,000 objects: extra_ms is the difference, within_budget 1 when it is
// at most 50 ms. CopyTreeSteady copies a 50-node tree 10,000 times: the last
// 1,000 copies may cost at most 1.2 times the first 1,000 (last_over_first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "data/scene.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/scoped_env.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Folder {
    testkit::GameFolder folder;

    Folder() {
        constexpr int kFiles = 50, kObjects = 1000;
        for (int f = 0; f < kFiles; ++f) {
            testkit::SampleData d(std::uint32_t(f) * kObjects);
            auto root = d.actor("Root");
            for (int i = 1; i < kObjects; ++i) d.actor("Actor " + std::to_string(i), root);
            folder.add("File" + std::to_string(f), d);
        }
    }
};

const Folder& folder() {
    static const Folder f;
    return f;
}

void BuildGameWorld(benchmark::State& state) {
    const Folder& f = folder();
    testkit::ScopedEnv no_addons("TARNEK_ADDONS", std::nullopt);
    { qb::World warm(f.folder.path()); }
    double data_s = 0, game_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            qb::World data(f.folder.path());
            benchmark::DoNotOptimize(data.guids.size());
        }
        data_s += seconds_since(t0);
        t0 = Clock::now();
        {
            game::World world(f.folder.path());
            benchmark::DoNotOptimize(world.natives.size());
        }
        const double s = seconds_since(t0);
        game_s += s;
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["data_ms"] = 1000 * data_s / n;
    state.counters["extra_ms"] = 1000 * (game_s - data_s) / n;
    state.counters["within_budget"] = (game_s - data_s) / n <= 0.050 ? 1 : 0;
}
BENCHMARK(BuildGameWorld)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void CopyTreeSteady(benchmark::State& state) {
    testkit::GameFolder empty;
    auto world = testkit::make_world(empty, {});
    game::GameObject* root = world->create_child(nullptr, "Root", "Actor");
    for (int i = 1; i < 50; ++i) world->create_child(root->children.empty() || i % 7 ? root : root->children.back(),
                                                     "Node", "Actor");
    constexpr int kCopies = 10000, kWindow = 1000;
    double first = 0, last = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCopies; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(world->copy_tree(*root, false));
            const double s = seconds_since(t0);
            if (i < kWindow) first += s;
            if (i >= kCopies - kWindow) last += s;
        }
    }
    state.counters["last_over_first"] = last / first;
    state.counters["within_budget"] = last <= 1.2 * first ? 1 : 0;
}
BENCHMARK(CopyTreeSteady)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
