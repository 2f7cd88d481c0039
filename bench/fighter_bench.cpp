// Fighters and creatures:
// - 1000 affector walks per tick over 500 affectors, in a world with 50,000
//   other objects against one with 1,000: the walk's list and masks are
//   built once per tick, so the ratio of their best rounds stays near 1
//   (within_budget is 1 when it is <= 1.2).
// - 10^6 RunStandard and WalkStandard calls through the native call path:
//   ns per call and the allocations they make (none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "game/natives/natives_fighter.h"
#include "game/world/world.h"
#include "testkit/counting_alloc.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

using Clock = std::chrono::steady_clock;

// The world under test and a count of the affectors its walks hand to the callback. folder is
// declared before world because make_world takes it in the member initialiser; members are
// destroyed in reverse order, so it also outlives the world.
struct AffectorWorld {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world = testkit::make_world(folder, game::WorldLimits{});
    std::uint64_t offered = 0;

    explicit AffectorWorld(int others) {
        game::World& w = *world;
        game::GameObject* scene = w.create_child(nullptr, "Scene", "Actor");
        w.scene_roots.push_back(scene);
        for (int i = 0; i < others; ++i) w.create_child(scene, "Other", "Thing");
        std::vector<game::GameObject*> boxes;
        for (int i = 0; i < 50; ++i) {
            game::GameObject* box = w.create_child(scene, "Box", "Actor\\Affector\\Box");
            box->shape = 4;
            box->groups = 1;
            box->can_encompass = true;
            boxes.push_back(box);
        }
        // Spheres i and i + 50 share a box, so each box gets nine. As 50 % 8 is 2, the group bit
        // moves by two from one to the next: box 0 holds spheres of masks 2, 8, 32 and 128 only.
        for (int i = 0; i < 450; ++i) {
            game::GameObject* a = w.create_child(scene, "A", "Actor\\Affector\\Sphere");
            a->shape = 1;
            a->groups = 1u << (1 + i % 8);
            a->encompasser = boxes[std::size_t(i % 50)];
            a->encompasser_resolved = true;
        }
        w.number_affectors(scene);
    }

    // One tick's worth of queries.
    void tick() {
        game::World& w = *world;
        // Moving the frame on is what makes this a new tick, so every tick pays for its own build
        // of the list and masks.
        ++w.frame;
        // The masks cycle from 2 to 256, 125 queries of each, and leave out bit 0, the boxes' own
        // group.
        for (int q = 0; q < 1000; ++q)
            w.walk_affectors(1u << (1 + q % 8), [this](game::GameObject*, bool inside) {
                ++offered;
                return !inside;
            });
    }
};

void BM_AffectorWalks(benchmark::State& state) {
    AffectorWorld small(1000), large(50000);
    double best_small = 1e30, best_large = 1e30;
    for (auto _ : state) {
        // Both worlds run in every iteration, so a slow spell of the machine tends to hit both;
        // keeping each one's best round then drops what such spells add.
        for (AffectorWorld* w : {&small, &large}) {
            const auto t0 = Clock::now();
            for (int t = 0; t < 10; ++t) w->tick();
            const double s = std::chrono::duration<double>(Clock::now() - t0).count() / 10;
            (w == &small ? best_small : best_large) = std::min(w == &small ? best_small : best_large, s);
        }
    }
    const double ratio = best_large / best_small;
    state.counters["tick_ms_1k"] = best_small * 1e3;
    state.counters["tick_ms_50k"] = best_large * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["within_budget"] = ratio <= 1.2 ? 1 : 0;
    benchmark::DoNotOptimize(small.offered + large.offered);
}
BENCHMARK(BM_AffectorWalks)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StandardMoves(benchmark::State& state) {
    testkit::GameWorld world({}, game::WorldLimits{});
    game::World& w = *world;
    game::GameObject* f = w.create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
    f->has_fighter_stats = true;
    testkit::ScriptFrame run(w, "CQRV2Fighter::RunStandard(byte,float)");
    run.self(f->handle).arg_u8(0, game::maRunningTurningLeft).arg_f32(1, 1.0f);
    w.bound.clear();
    testkit::ScriptFrame walk(w, "CQRV2Fighter::WalkStandard(byte)");
    walk.self(f->handle).arg_u8(0, game::maWalkingForwardTurningRight);
    // One call of each before counting starts, so that anything allocated only on a first call
    // stays out of the figure.
    run.call();
    walk.call();
    constexpr int kCalls = 1000000;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = testkit::allocations();
        // Each pass makes two calls, so half of kCalls passes give the full million.
        for (int i = 0; i < kCalls / 2; ++i) {
            run.call();
            walk.call();
            // Set after both calls, so it takes effect in the next pass: i = 1 sets it and pass 2
            // runs with it.
            f->jump_flag = (i & 1) != 0;
        }
        allocations += testkit::allocations() - before;
    }
    // kIsRate with kInvert reports time divided by calls, in seconds; three iterations divide by
    // 3,000,000.
    state.counters["ns_per_call"] =
        benchmark::Counter(double(state.iterations()) * kCalls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = double(allocations);
    benchmark::DoNotOptimize(f->momentum);
}
BENCHMARK(BM_StandardMoves)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
