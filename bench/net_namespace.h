#pragma once
// Network benchmarks move their process into a network namespace of its own
// (unshare, as root) before any thread exists, so the hosts' ports open on
// no interface of the machine: the namespace has a loopback only.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdlib>

namespace bench_net {

inline const bool g_isolated = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up") == 0;
}();

// False, with the benchmark skipped, when the run is not isolated.
inline bool isolated(benchmark::State& state) {
    if (!g_isolated) state.SkipWithError("needs a network namespace of its own (run as root)");
    return g_isolated;
}

}  // namespace bench_net
