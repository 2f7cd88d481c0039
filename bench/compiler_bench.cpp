// The script compiler's speed on a large synthetic class, and the machine's
// arithmetic loop compiled from source, measured against Lua 5.4.
//
// CompileClass/N compiles a class of N source lines (200 methods, native
// calls with 3 to 5 arguments, some nested); CompileScaling compiles the
// 20,000-line class and the 40,000-line one in the same run and reports the
// ratio of their times (x2_time, at most 2.3 for linear behaviour).
// CompiledLoop runs
//   for (i = 0; i < 10000000; i++) s = s + i * 3;
// compiled from source, yielding every 50000 rounds (a run may execute at
// most 2M instructions); with lua5.4 installed, x_lua > 1 means the machine
// is faster than Lua on the same loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "lua_peer.h"
#include "testkit/recording_host.h"
#include "testkit/script_class.h"
#include "vm/compiler/compiler.h"

namespace {

const std::vector<testkit::ScriptNative> kNatives = {
    {"CObject::CActor", "Move(float,float,float)", ""},
    {"CObject::CActor", "Aim(int,float,int,float)", ""},
    {"CObject::CActor", "Spawn(class CVector,float,int,int,string)", ""},
    {"CObject::CActor", "float Dist(float,float,float)", ""},
    {"CObject::CActor", "int Pick(int,int,int,int)", ""},
    {"CObject::CVector", "Set(float,float,float)", ""},
};

// One method of `lines` lines: declarations, arithmetic, control flow and
// native calls, varied by the method's number.
std::string method_text(int number, int lines) {
    std::string t = "param int a; param float b; rparam int r;\n"
                    "int i; int n = a; float x = b; float y = 0; CObject::CVector v;\n";
    int written = 2;
    for (int k = 0; written < lines - 1; ++k) {
        const std::string c = std::to_string((number * 7 + k) % 97);
        switch (k % 8) {
        case 0: t += "Move(x + " + c + ", y * 2, Dist(x, y, " + c + ".5));\n"; break;
        case 1: t += "Aim(n, x, Pick(n, " + c + ", a, n + 1), y - " + c + ");\n"; break;
        case 2: t += "Spawn(v, x, n, " + c + ", \"shot\");\n"; break;
        case 3: t += "if (n > " + c + " && x < y) n = n * 3 + " + c + "; else y += x / 2;\n"; break;
        case 4: t += "for (i = 0; i < " + c + "; i++) x = x + Dist(i, x, y);\n"; break;
        case 5: t += "n = Pick(n, i, " + c + ", Pick(a, n, i, 1));\n"; break;
        case 6: t += "v.x = x; v.y = y + " + c + "; v.z = v.x * v.y;\n"; break;
        case 7: t += "switch (n) { case 1: n++; break; case " + c + ": n--; default: x = -x; }\n"; break;
        }
        ++written;
    }
    return t + "return n;\n";
}

testkit::ClassSource synthetic_class(int lines) {
    testkit::ClassSource s;
    s.natives = kNatives;
    constexpr int kMethods = 200;
    for (int b = 0; b < 4; ++b) {
        testkit::ScriptBehavior& behavior = s.behavior("Part" + std::to_string(b));
        behavior.members = "int count; float speed; final float K = 1.5;";
        for (int m = 0; m < kMethods / 4; ++m)
            s.add_element(behavior, "M" + std::to_string(m), method_text(b * 100 + m, lines / kMethods), false);
    }
    return s;
}

double compile_seconds(const testkit::SourceWorld& world) {
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(world.compile());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void CompileClass(benchmark::State& state) {
    const int lines = int(state.range(0));
    const testkit::SourceWorld world(synthetic_class(lines));
    world.compile();  // the native table is built once per world
    for (auto _ : state) benchmark::DoNotOptimize(world.compile());
    state.counters["lines/s"] = benchmark::Counter(double(lines) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(CompileClass)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void CompileScaling(benchmark::State& state) {
    const testkit::SourceWorld small(synthetic_class(20000));
    const testkit::SourceWorld large(synthetic_class(40000));
    small.compile();
    large.compile();
    // The fastest of the runs of each size: the machine may be shared.
    double small_s = 1e9, large_s = 1e9;
    for (auto _ : state) {
        small_s = std::min(small_s, compile_seconds(small));
        large_s = std::min(large_s, compile_seconds(large));
    }
    state.counters["x2_time"] = large_s / small_s;
}
BENCHMARK(CompileScaling)->Unit(benchmark::kMillisecond)->Iterations(5);


void CompiledLoop(benchmark::State& state) {
    testkit::ClassSource s;
    s.add_element(s.behavior("B"), "Loop",
                  "int i; int s = 0; int c = 0;\n"
                  "for (i = 0; i < 10000000; i++) {\n"
                  "    s = s + i * 3;\n"
                  "    if (++c == 50000) { c = 0; exEndFrame(); }\n"
                  "}\n",
                  true);
    testkit::VmRig rig(testkit::SourceWorld(s).compile());
    bench::run_loop(state, rig, "B:Loop()", 4);
}
BENCHMARK(CompiledLoop)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace
