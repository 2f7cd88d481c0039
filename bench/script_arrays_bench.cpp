// A member int array indexed in a script's inner loop, against a Lua 5.4
// table (and LuaJIT's interpreter, `luajit -joff`) doing the same: the
// sieve of Eratosthenes up to 20,000, fifty times, one pulse each. The
// script runs in a game world, whose array natives the indexing reaches.
// Reported: ns per sieve element step (vm_ns, lua_ns) and vs_lua, the VM's
// time over Lua's (below 1: the VM is faster). Times are CPU times of the
// running thread, the fastest of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "game/world/brain.h"
#include "game/world/world.h"
#include "lua_peer.h"
#include "testkit/game_scripts.h"

namespace {

constexpr int kRounds = 50;
constexpr std::uint32_t kPrimesBelow20000 = 2262;

using bench::cpu_now;
using bench::peer_seconds;

constexpr const char* kScript = R"(class Sieve Actor
behavior Sieve
members
  int flags[];
  int primes;
end
state Main
  int rep; int i; int j; int n = 20000; int c;
  for (rep = 0; rep < 50; rep++) {
    for (i = 0; i <= n; i++) flags[i] = 1;
    for (i = 2; i * i <= n; i++)
      if (flags[i])
        for (j = i * i; j <= n; j = j + i) flags[j] = 0;
    c = 0;
    for (i = 2; i <= n; i++)
      if (flags[i]) c++;
    primes = c;
    SetINTValue("Primes", c);
    exEndFrame();
  }
  while (1) exEndFrame();
end
)";

constexpr const char* kLua =
    "local t = os.clock() local flags = {} local n = 20000 local primes "
    "for rep = 1, 50 do "
    "  for i = 0, n do flags[i] = 1 end "
    "  local i = 2 "
    "  while i * i <= n do "
    "    if flags[i] ~= 0 then local j = i * i while j <= n do flags[j] = 0 j = j + i end end "
    "    i = i + 1 "
    "  end "
    "  local c = 0 for i = 2, n do if flags[i] ~= 0 then c = c + 1 end end primes = c "
    "end print(os.clock() - t)";

// Element steps of one sieve: the fill, the marks and the count.
double element_steps() {
    constexpr int n = 20000;
    double marks = 0;
    for (int i = 2; i * i <= n; ++i) marks += (n - i * i) / i + 1;
    return (n + 1) + marks + (n - 1);
}

struct SieveWorld {
    testkit::GameWorld world;
    game::Brain* brain = nullptr;
    game::GameObject* actor = nullptr;

    static testkit::WorldFiles files() {
        testkit::ObjectsBuilder b;
        testkit::add_registry_interface(b, testkit::registry_signatures());
        testkit::add_script_class(b, kScript);
        return {{"Game", b.bytes()}};
    }

    SieveWorld() : world(files(), game::WorldLimits{}) {
        game::World& w = *world;
        actor = w.create("Sieve", "Thing");
        brain = w.attach_brain(actor, w.data.find("Class", "Sieve"), "Main");
        w.start_brain(brain);
    }

    // CPU seconds of the 50 sieves (the first pulse only enters the state).
    double run() {
        game::World& w = *world;
        game::pulse(w, brain);
        const double begin = cpu_now();
        for (int p = 0; p < kRounds; ++p) game::pulse(w, brain);
        return cpu_now() - begin;
    }
    std::uint32_t primes() {
        const auto* v = (*world).object_value(actor, "Primes");
        return v ? v->word : 0;
    }
};

void MemberArraySieve(benchmark::State& state) {
    double best = 1e9;
    SieveWorld* last = nullptr;
    for (auto _ : state) {
        delete last;
        last = new SieveWorld;
        best = std::min(best, last->run());
    }
    if (last->primes() != kPrimesBelow20000 || !(*last->world).script_errors.empty())
        state.SkipWithError("the sieve did not find the primes below 20,000");
    delete last;
    static const double lua = peer_seconds("lua5.4", kLua);
    static const double luajit = peer_seconds("luajit -joff", kLua);
    const double steps = element_steps() * kRounds;
    state.counters["vm_ns"] = best / steps * 1e9;
    if (lua > 0) {
        state.counters["lua_ns"] = lua / steps * 1e9;
        state.counters["vs_lua"] = best / lua;
    }
    if (luajit > 0) {
        state.counters["luajit_ns"] = luajit / steps * 1e9;
        state.counters["vs_luajit"] = best / luajit;
    }
}
BENCHMARK(MemberArraySieve)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
