// A native's cost must not grow with the number of brains: natives find
// their calling brain (owner(), input()) on every call. 10^6 script calls of
// a two-float native that asks for its owner, run by a brain attached after
// 10 and after 2000 other brains; the two worlds take turns, and the ratio
// of their best rounds is reported (within_budget is 1 when it is <= 1.5).
//
// WorldNativeCall: the marginal cost of a script's call of a native the
// world registers, Ping(int), which reads its argument (a loop of 10^7
// calls against the same loop without them, pulse by pulse, in the
// program's own call path), against Lua 5.4's call of a C function
// (math.abs) in the same run; vs_lua at most 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "game/world/brain.h"
#include "game/world/world.h"
#include "lua_peer.h"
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

// A data file with the script class and the registry's natives and one more.
testkit::WorldFiles script_files(const char* script, const char* native) {
    std::vector<std::string> keys = testkit::registry_signatures();
    keys.push_back(native);
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b, keys);
    testkit::add_script_class(b, script);
    return {{"Game", b.bytes()}};
}

struct CallWorld {
    testkit::GameWorld world;
    game::Brain* caller = nullptr;
    double sum = 0;

    explicit CallWorld(int others)
        : world(script_files(kScript, "CObject::float Sum(float,float)"), game::WorldLimits{}) {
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

constexpr const char* kPingScript = R"(class Pinger Actor
behavior Loop
state Calls
  int i;
  while (1) {
    for (i = 0; i < 1000; i++)
      Ping(i);
    exEndFrame();
  }
end
state Empty
  int i;
  while (1) {
    for (i = 0; i < 1000; i++) {
    }
    exEndFrame();
  }
end
)";

// What the Ping calls have read: a plain function, as the program's natives
// are, has no state of its own.
std::uint64_t ping_sum = 0;

// A brain in state `state` of kPingScript, with Ping registered.
struct PingWorld {
    testkit::GameWorld world;
    game::Brain* brain = nullptr;

    explicit PingWorld(const char* state) : world(script_files(kPingScript, "CObject::Ping(int)"), game::WorldLimits{}) {
        game::World& w = *world;
        game::insert_native(w, "CObject::Ping(int)",
                            [](const game::NativeContext& c) { ping_sum += std::uint32_t(c.arg<int>(0)); });
        brain = w.attach_brain(w.create("Pinger", "Thing"), w.data.find("Class", "Pinger"), state);
        w.start_brain(brain);
    }

    // CPU seconds of 10,000 pulses: 10^7 rounds of the loop.
    double run() {
        const double begin = bench::cpu_now();
        for (int p = 0; p < 10000; ++p) game::pulse(*world, brain);
        return bench::cpu_now() - begin;
    }
};

void WorldNativeCall(benchmark::State& state) {
    constexpr double kCalls = 1e7;
    PingWorld with("Calls"), without("Empty");
    // Lua's two loops run in each repetition too, in turn with ours: the
    // fastest of each is taken, as the machine may be shared.
    double best_with = 1e9, best_without = 1e9, lua_with = 0, lua_without = 0;
    const auto fastest = [](double& best, double t) {
        if (t > 0 && (best == 0 || t < best)) best = t;
    };
    for (auto _ : state) {
        best_with = std::min(best_with, with.run());
        best_without = std::min(best_without, without.run());
        fastest(lua_with, bench::peer_seconds("lua5.4", "local t = os.clock() local f = math.abs "
                                                        "for i = 0, 9999999 do f(i) end print(os.clock() - t)"));
        fastest(lua_without, bench::peer_seconds("lua5.4", "local t = os.clock() local f = math.abs "
                                                           "for i = 0, 9999999 do end print(os.clock() - t)"));
    }
    if (ping_sum == 0 || !(*with.world).script_errors.empty() || !(*without.world).script_errors.empty())
        state.SkipWithError("the scripts did not run as expected");
    const double ours = (best_with - best_without) / kCalls;
    state.counters["world_ns"] = ours * 1e9;
    if (lua_with > 0) {
        const double lua = (lua_with - lua_without) / kCalls;
        state.counters["lua_ns"] = lua * 1e9;
        state.counters["vs_lua"] = ours / lua;
    }
}
BENCHMARK(WorldNativeCall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
