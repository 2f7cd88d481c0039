// The game world over its data. BuildGameWorld compares building a
// game::World with building the qb::World it holds, on one folder of 50 files
// and 50,000 objects: extra_ms is the difference, within_budget 1 when it is
// at most 50 ms. CopyTreeSteady copies a 50-node tree 10,000 times: the last
// 1,000 copies may cost at most 1.2 times the first 1,000 (last_over_first).
// HeadlessTicks runs 20 ms ticks with 1,000 and 5,000 scripted actors (five
// native calls a pulse): at least 500 ticks/s at 1,000, and at most 6 times
// the time per tick at 5,000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "data/scene.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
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

// ---- headless ticks with scripted actors -------------------------------------

namespace {

constexpr const char* kBusy = R"(class Busy Actor
behavior Work
members
  int n;
end
state Main
  while (1) {
    n++;
    Note(n);
    Note(n + 1);
    Note(n + 2);
    Note(n + 3);
    Note(n + 4);
    exEndFrame();
  }
end
)";

struct Scripted {
    testkit::GameFolder folder;

    Scripted() {
        testkit::SampleData d;
        auto actor = d.actor("Busy");
        std::vector<std::string> keys = testkit::registry_signatures();
        keys.push_back("CObject::Note(int)");
        testkit::add_registry_interface(d.builder(), keys);
        auto cls = testkit::add_script_class(d.builder(), kBusy);
        testkit::ExecutorRecord desc;
        desc.entry = "Main";
        desc.rate = 20;
        auto exec = testkit::add_executor_property(d.builder(), "Exec", cls, desc);
        actor.links(testkit::property_links({testkit::Ref::local(exec.index())}));
        folder.add("Busy", d);
    }
};

// Seconds per tick with n scripted actors, after a warm-up: the best of
// several runs of ticks, as the machine's other work only ever adds time.
double seconds_per_tick(std::size_t actors) {
    static const Scripted data;
    auto world = testkit::make_world(data.folder, {});
    std::uint64_t calls = 0;
    game::insert_native(*world, "CObject::Note(int)", [&calls](const game::NativeContext&) { ++calls; });
    game::GameObject* busy = world->instantiate_file("Busy");
    for (std::size_t i = 0; i < actors; ++i) world->enter_scene(world->copy_tree(*busy, true));
    for (int i = 0; i < 10; ++i) world->tick(20);
    constexpr int kRuns = 5, kTicks = 40;
    double best = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kTicks; ++i) world->tick(20);
        const double s = seconds_since(t0) / kTicks;
        if (run == 0 || s < best) best = s;
    }
    benchmark::DoNotOptimize(calls);
    return best;
}

void HeadlessTicks(benchmark::State& state) {
    double at_1000 = 0, at_5000 = 0;
    for (auto _ : state) {
        at_1000 = seconds_per_tick(1000);
        at_5000 = seconds_per_tick(5000);
        state.SetIterationTime(at_1000);
    }
    state.counters["ticks_per_s_1000"] = 1.0 / at_1000;
    state.counters["ticks_per_s_5000"] = 1.0 / at_5000;
    state.counters["5000_over_1000"] = at_5000 / at_1000;
    state.counters["within_budget"] = (1.0 / at_1000 >= 500 && at_5000 <= 6 * at_1000) ? 1 : 0;
}
BENCHMARK(HeadlessTicks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void HeadlessTicks100(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(seconds_per_tick(100));
}
BENCHMARK(HeadlessTicks100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// ---- soak: projectiles made and destroyed --------------------------------------

namespace {

// Soak makes 100 projectiles a game second (two brains each) and destroys
// each one a second later, for 100,000 ticks. The script-memory top and the
// census must stop growing (top_growth: the top at the end over the top
// after warm-up) and the last 10,000 ticks may cost at most 1.2 times the
// first 10,000 after warm-up (last_over_first).
void Soak(benchmark::State& state) {
    testkit::GameFolder folder;
    {
        testkit::SampleData d;
        auto shot = d.actor("Shot");
        std::vector<std::string> keys = testkit::registry_signatures();
        keys.push_back("CObject::Note(int)");
        testkit::add_registry_interface(d.builder(), keys);
        auto cls = testkit::add_script_class(d.builder(), kBusy);
        testkit::ExecutorRecord desc;
        desc.entry = "Main";
        desc.rate = 20;
        auto a = testkit::add_executor_property(d.builder(), "A", cls, desc);
        auto b = testkit::add_executor_property(d.builder(), "B", cls, desc);
        shot.links(testkit::property_links({testkit::Ref::local(a.index()), testkit::Ref::local(b.index())}));
        folder.add("Shot", d);
    }
    constexpr int kTicks = 100000, kWarmUp = 5000, kWindow = 10000, kLife = 50;
    double first = 0, last = 0, top_growth = 0;
    std::string counts_after_warm_up, counts_at_end;
    for (auto _ : state) {
        auto world = testkit::make_world(folder, {});
        game::insert_native(*world, "CObject::Note(int)", [](const game::NativeContext&) {});
        game::GameObject* shot = world->instantiate_file("Shot");
        std::deque<game::GameObject*> alive;
        std::uint32_t top_after_warm_up = 0;
        for (int t = 0; t < kTicks; ++t) {
            const auto t0 = Clock::now();
            for (int i = 0; i < 2; ++i) {
                game::GameObject* copy = world->copy_tree(*shot, true);
                world->enter_scene(copy);
                alive.push_back(copy);
            }
            while (alive.size() > 2 * kLife) {
                world->clean_later(alive.front());
                alive.pop_front();
            }
            world->tick(20);
            const double s = seconds_since(t0);
            if (t >= kWarmUp && t < kWarmUp + kWindow) first += s;
            if (t >= kTicks - kWindow) last += s;
            if (t == kWarmUp) {
                top_after_warm_up = world->memory.top();
                counts_after_warm_up = world->debug_counts();
            }
        }
        top_growth = double(world->memory.top()) / double(top_after_warm_up);
        const double made = 2.0 * (kTicks - kWarmUp);
        state.counters["top_bytes_per_projectile"] = (double(world->memory.top()) - top_after_warm_up) / made;
        counts_at_end = world->debug_counts();
    }
    state.counters["last_over_first"] = last / first;
    state.counters["top_growth"] = top_growth;
    state.counters["within_budget"] = last <= 1.2 * first && top_growth <= 1.01 ? 1 : 0;
    state.SetLabel("after warm-up: " + counts_after_warm_up + " | at the end: " + counts_at_end);
}
BENCHMARK(Soak)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
