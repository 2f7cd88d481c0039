// The vector methods of scripts cost about what a plain two-float native
// costs: "(opp +=)(class CVector)" on a vector of a script's own and on an
// object's local-position slot (which also moves the object) are timed
// against "CObject::float DifferenceBetween(float,float)" in the same run,
// each through the world's call path. Reported: ns per call of each and the
// two ratios to DifferenceBetween (the target is at most 2).
#include <benchmark/benchmark.h>

#include <chrono>

#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_per_call(testkit::ScriptFrame& frame, int calls) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) frame.call();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

void VectorAddAgainstDifferenceBetween(benchmark::State& state) {
    testkit::GameWorld world;
    game::World& w = *world;
    game::GameObject* mover = w.create_child(nullptr, "Mover", "Actor");

    testkit::ScriptFrame difference(w, "CObject::float DifferenceBetween(float,float)");
    difference.arg_f32(0, 3).arg_f32(1, 1);
    // The method writes no result, so each frame keeps its receiver.
    testkit::ScriptFrame local_add(w, "CObject::CVector::(opp +=)(class CVector)");
    local_add.self(w.memory.alloc(12, 8)).arg_vec(0, 1e-3f, 1e-3f, 1e-3f);
    testkit::ScriptFrame slot_add(w, "CObject::CVector::(opp +=)(class CVector)");
    slot_add.self(mover->local_slot).arg_vec(0, 1e-3f, 1e-3f, 1e-3f);

    constexpr int kCalls = 20000;
    double plain = 0, local = 0, slot = 0;
    for (auto _ : state) {
        plain += ns_per_call(difference, kCalls);
        local += ns_per_call(local_add, kCalls);
        slot += ns_per_call(slot_add, kCalls);
    }
    const double rounds = double(state.iterations());
    state.counters["difference_ns"] = plain / rounds;
    state.counters["local_add_ns"] = local / rounds;
    state.counters["slot_add_ns"] = slot / rounds;
    state.counters["local_ratio"] = local / plain;
    state.counters["slot_ratio"] = slot / plain;
}
BENCHMARK(VectorAddAgainstDifferenceBetween)->Unit(benchmark::kMillisecond);

}  // namespace
