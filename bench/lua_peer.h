#pragma once
// The peer the script VM is measured against: Lua 5.4 running the same loop
// as the VM benchmarks (s = s + i * 3 for ten million i), timed by itself;
// and the run of that loop in the VM, pulse by pulse, with its report. Also
// any Lua chunk run by a Lua program, and the thread's CPU clock that the
// VM's side is timed with.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "testkit/recording_host.h"

namespace bench {

// The CPU time of the running thread, in seconds.
inline double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs a Lua chunk that prints its own CPU time with `program` (lua5.4, or
// "luajit -joff"); the fastest of three runs, 0 when the program is missing.
inline double peer_seconds(const std::string& program, const std::string& chunk) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const std::string command = program + " -e '" + chunk + "' 2>/dev/null";
        std::FILE* p = popen(command.c_str(), "r");
        if (!p) return 0;
        double t = 0;
        if (std::fscanf(p, "%lf", &t) != 1) t = 0;
        pclose(p);
        if (t > 0 && (best == 0 || t < best)) best = t;
    }
    return best;
}

// Seconds that lua5.4 takes for the loop; 0 when it is not installed.
inline double lua_loop_seconds() {
    static const double seconds = [] {
        std::FILE* p = popen("lua5.4 -e 'local t = os.clock() local s = 0 "
                             "for i = 0, 9999999 do s = s + i * 3 end print(os.clock() - t)' 2>/dev/null",
                             "r");
        if (!p) return 0.0;
        double t = 0;
        if (std::fscanf(p, "%lf", &t) != 1) t = 0;
        pclose(p);
        return t;
    }();
    return seconds;
}

inline constexpr std::uint64_t kLoopRounds = 10'000'000;

// Runs the loop method of rig to its end once per iteration, checks the sum
// the script leaves at sum_at in its stack, and reports instructions per
// second and the ratio to Lua (x_lua > 1: the VM is faster).
inline void run_loop(benchmark::State& state, testkit::VmRig& rig, const std::string& method,
                     std::uint32_t sum_at) {
    vm::Executor& e = *rig.executor;
    std::uint64_t instructions = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const std::uint64_t before = e.instructions;
        e.start(rig.method(method));
        while (!e.pulse()) {
        }
        instructions += e.instructions - before;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    if (rig.u32_at(sum_at) != std::uint32_t(kLoopRounds * (kLoopRounds - 1) / 2 * 3))
        state.SkipWithError("wrong sum");
    state.counters["instr/s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    const double per_loop = seconds / double(state.iterations());
    if (const double lua = lua_loop_seconds(); lua > 0) {
        state.counters["lua_s"] = lua;
        state.counters["x_lua"] = lua / per_loop;
    }
}

}  // namespace bench
