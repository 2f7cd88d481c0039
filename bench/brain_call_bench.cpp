// A native's cost must not grow with the number of brains: natives find
// their calling brain (owner(), input()) on every call. 10^6 script calls of
// a two-float native that asks for its owner, run by a brain attached after
// 10 and after 2000 other brains; the two worlds take turns, and the ratio
// of their best rounds is reported (within_budget is 1 when it is <= 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCallsPerPulse = 1000;
constexpr int kPulses = 1000;  // 10^6 calls
constexpr int kRounds = 5;

constexpr const char* kScript = R"(class Caller Actor
behavior Loop
state Main
  int i;
  float s;
  while (1) {
    for (i = 0; i < 1000; i++)
      s = Sum(1.5, 2.5);
    exEndFrame();
  }
end
state Idle
  while (1)
    exEndFrame();
end
)";

struct CallWorld {
    testkit::GameWorld world;
    game::Brain* caller = nullptr;
    double sum = 0;

    static testkit::WorldFiles files() {
        std::vector<std::string> keys = testkit::registry_signatures();
        keys.push_back("CObject::float Sum(float,float)");
        testkit::ObjectsBuilder b;
        testkit::add_registry_interface(b, keys);
        testkit::add_script_class(b, kScript);
        return {{"Game", b.bytes()}};
    }

    explicit CallWorld(int others) : world(files(), game::WorldLimits{}) {
        game::World& w = *world;
        game::insert_native(w, "CObject::float Sum(float,float)", [this](const game::NativeContext& c) {
            if (c.owner()) sum += 1;
            c.ret_f32(c.arg<float>(0) + c.arg<float>(1));
        });
        const qb::ObjectRef cls = w.data.find("Class", "Caller");
        for (int i = 0; i < others; ++i) w.attach_brain(w.create("Other" + std::to_string(i), "Thing"), cls, "Idle");
        caller = w.attach_brain(w.create("Caller", "Thing"), cls, "Main");
        w.start_brain(caller);
    }

    double run() {
        const auto t0 = Clock::now();
        for (int p = 0; p < kPulses; ++p) game::pulse(*world, caller);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

void NativeCallsAmongBrains(benchmark::State& state) {
    CallWorld few(10), many(2000);
    double best_few = 1e9, best_many = 1e9;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            best_few = std::min(best_few, few.run());
            best_many = std::min(best_many, many.run());
        }
    }
    const double calls = double(kPulses) * kCallsPerPulse;
    if (few.sum != many.sum || !(*few.world).script_errors.empty() || !(*many.world).script_errors.empty())
        state.SkipWithError("the scripts did not run as expected");
    state.counters["ns_per_call_10"] = 1e9 * best_few / calls;
    state.counters["ns_per_call_2000"] = 1e9 * best_many / calls;
    state.counters["ratio"] = best_many / best_few;
    state.counters["within_budget"] = best_many / best_few <= 1.5 ? 1 : 0;
}
BENCHMARK(NativeCallsAmongBrains)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
