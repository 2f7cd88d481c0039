// The script compiler's speed on a large synthetic class, and the machine's
// arithmetic loop compiled from source, measured against Lua 5.4.
//
// CompileClass/N compiles a class of N source lines (200 methods, native
// calls with 3 to 5 arguments, some nested); CompileScaling compiles the
// 20,000-line class and the 40,000-line one in the same run and reports the
// ratio of their times (x2_time, at most 2.3 for linear behaviour).
// CompileVsC/N compiles the class as a process of its own (script_compile
// on the class's objects file) and the same program written as C (one
// function per method, the natives declared extern) with tcc to an object
// file and with gcc -fsyntax-only, interleaved, and reports the compiler's
// time per tcc's (x_tcc, the target is at most 1.5) and per gcc's syntax
// check (x_gcc_syntax), and its peak memory per tcc's (peak_x_tcc, at most
// 2); every time includes starting the process (under /usr/bin/time, which
// measures the peaks).
// CompiledLoop runs
//   for (i = 0; i < 10000000; i++) s = s + i * 3;
// compiled from source, yielding every 50000 rounds (a run may execute at
// most 2M instructions); with lua5.4 installed, x_lua > 1 means the machine
// is faster than Lua on the same loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lua_peer.h"
#include "testkit/recording_host.h"
#include "testkit/script_class.h"
#include "testkit/temp_dir.h"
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

// The body of one method of `lines` lines after its two lines of
// declarations: arithmetic, control flow and native calls, varied by the
// method's number. It reads the same in the script language and in C.
std::string body_text(int number, int lines) {
    std::string t;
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
        case 7: t += "switch (n) { case -1: n++; break; case " + c + ": n--; default: x = -x; }\n"; break;
        }
        ++written;
    }
    return t + "return n;\n";
}

std::string method_text(int number, int lines) {
    return "param int a; param float b; rparam int r;\n"
           "int i; int n = a; float x = b; float y = 0; CObject::CVector v;\n" +
           body_text(number, lines);
}

constexpr int kMethods = 200;

testkit::ClassSource synthetic_class(int lines) {
    testkit::ClassSource s;
    s.natives = kNatives;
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

// The class above as one C file: the natives extern, each behavior's members
// globals, each method a function.
std::string c_program(int lines) {
    std::string t = "typedef struct { float x, y, z; } CVector;\n"
                    "void Move(float, float, float);\n"
                    "void Aim(int, float, int, float);\n"
                    "void Spawn(CVector, float, int, int, const char*);\n"
                    "float Dist(float, float, float);\n"
                    "int Pick(int, int, int, int);\n"
                    "void Set(float, float, float);\n";
    for (int b = 0; b < 4; ++b) {
        const std::string part = "Part" + std::to_string(b);
        t += "int " + part + "_count; float " + part + "_speed; const float " + part + "_K = 1.5;\n";
        for (int m = 0; m < kMethods / 4; ++m) {
            t += "int " + part + "_M" + std::to_string(m) + "(int a, float b) {\n"
                 "int i; int n = a; float x = b; float y = 0; CVector v;\n";
            t += body_text(b * 100 + m, lines / kMethods);
            t += "}\n";
        }
    }
    return t;
}

// A run of a program as a process: its wall time and peak resident memory.
struct ProcessRun {
    double seconds = -1;  // negative when it could not run or failed
    double peak_kb = 0;
};

// Runs argv with its output discarded, under /usr/bin/time for its peak
// memory: a child of this process would count this process's pages in its
// own peak until it runs the program, a child of time counts only time's.
ProcessRun run_process(const std::vector<std::string>& argv, const std::filesystem::path& peak_file) {
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
    timed.insert(timed.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& a : timed) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return run;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.seconds = seconds;
    std::ifstream(peak_file) >> run.peak_kb;
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The class as the program finds it, an objects file in a data folder, and
// as C; each compiled by a process of its own, interleaved with the others:
// our compiler (script_compile), tcc to an object file and gcc's syntax
// check. Times are medians of wall time, starting the process included;
// memory is the largest peak resident size of each.
void CompileVsC(benchmark::State& state) {
    const int lines = int(state.range(0));
    const testkit::ClassSource source = synthetic_class(lines);
    const testkit::TempDir dir;
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    {
        const std::vector<std::uint8_t> bytes = testkit::objects_file(source);
        std::ofstream(data / "Scripts.QBObjects", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const auto c_file = dir.write("program.c", c_program(lines));
    const std::vector<std::string> ours_argv = {TARNEK_SCRIPT_COMPILE, data.string(),
                                                std::to_string(source.behaviors.size())};
    const std::vector<std::string> tcc = {"tcc", "-c", "-o", (dir / "program.o").string(), c_file.string()};
    const std::vector<std::string> gcc = {"gcc", "-fsyntax-only", c_file.string()};
    std::vector<double> ours, tcc_s, gcc_s;
    double ours_kb = 0, tcc_kb = 0;
    for (auto _ : state) {
        const auto peak = dir / "peak";
        const ProcessRun o = run_process(ours_argv, peak), t = run_process(tcc, peak), g = run_process(gcc, peak);
        if (o.seconds < 0) {
            state.SkipWithError("script_compile failed");
            return;
        }
        ours.push_back(o.seconds);
        ours_kb = std::max(ours_kb, o.peak_kb);
        if (t.seconds >= 0) {
            tcc_s.push_back(t.seconds);
            tcc_kb = std::max(tcc_kb, t.peak_kb);
        }
        if (g.seconds >= 0) gcc_s.push_back(g.seconds);
    }
    const double our_median = median(ours);
    state.counters["ours_ms"] = our_median * 1e3;
    state.counters["ours_peak_kb"] = ours_kb;
    if (!tcc_s.empty()) {
        state.counters["tcc_ms"] = median(tcc_s) * 1e3;
        state.counters["x_tcc"] = our_median / median(tcc_s);
        state.counters["tcc_peak_kb"] = tcc_kb;
        state.counters["peak_x_tcc"] = ours_kb / tcc_kb;
    }
    if (!gcc_s.empty()) {
        state.counters["gcc_syntax_ms"] = median(gcc_s) * 1e3;
        state.counters["x_gcc_syntax"] = our_median / median(gcc_s);
    }
}
BENCHMARK(CompileVsC)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(15);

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
