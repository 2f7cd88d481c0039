// The script VM against Lua 5.4, measured in one run on programs of the same
// shape. Times are CPU times of the running thread (Lua's os.clock is its
// process CPU time); each figure is the fastest of the repetitions, as the
// machine may be shared, and where the two take turns in each repetition
// the ratio is of the fastest of each. vs_lua is the VM's time over Lua's: below 1 the VM
// is faster. The VM runs its translated records; with TARNEK_VM_FAST=1 it
// runs the instruction loop alone, and with TARNEK_VM_REFERENCE=1 the
// reference interpreter.
//
//   CompiledLoopYield  for (i = 0; i < N; i++) s = s + i * 3; compiled, with
//                      the yield counter (exEndFrame every 50,000 rounds)
//   CompiledLoopPlain  the same loop without the counter, 100,000 rounds a pulse
//   HandLoop           the loop hand-assembled, with its own yield counter
//   NativeCall         the marginal cost of a native call Ping(i) against
//                      Lua's call of a C function (math.abs)
//   AbsSum             s = s + Abs(i) against s = s + math.abs(i)
//   CallHeavy          functions calling functions, states entered and left,
//                      sleeps; against Lua functions and a coroutine
//   ClassLoad          loading the 20,000-line class against compiling it
//   Fib                recursive fib(20), 100 times, a pulse each: script
//                      calls against Lua's function calls (and vs_luajit
//                      against `luajit -joff`, LuaJIT's interpreter)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "lua_peer.h"
#include "testkit/recording_host.h"
#include "testkit/script_class.h"
#include "testkit/vm_assembler.h"
#include "vm/compiler/compiler.h"

namespace {

using testkit::at;
using testkit::VmAssembler;
using vm::Op;

constexpr std::uint32_t kRounds = 10'000'000;

using bench::cpu_now;
using bench::peer_seconds;

double lua_seconds(const std::string& chunk) { return peer_seconds("lua5.4", chunk); }

std::string lua_timed(const std::string& body) {
    return "local t = os.clock() " + body + " print(os.clock() - t)";
}

const std::string& lua_for_loop_chunk() {
    static const std::string chunk = lua_timed("local s = 0 for i = 0, 9999999 do s = s + i * 3 end");
    return chunk;
}

const double& lua_for_loop() {
    static const double s = lua_seconds(lua_for_loop_chunk());
    return s;
}

// A host whose natives are Ping(int), which does nothing, and Abs(int).
struct BenchHost : testkit::RecordingHost {
    std::uint32_t abs_index = ~0u;
    void intrinsic(vm::Executor& e, std::uint32_t index, std::uint32_t frame) override {
        if (index != abs_index) return;
        std::int32_t v;
        std::memcpy(&v, e.memory.read(frame + 4, 4), 4);
        const std::uint32_t r = v < 0 ? 0u - std::uint32_t(v) : std::uint32_t(v);
        std::memcpy(e.memory.ptr(frame, 4), &r, 4);
    }
    void message(vm::Executor&, const std::string&) override {}
};

struct Compiled {
    explicit Compiled(const testkit::ClassSource& source) : world(source) {
        vm::VMClass compiled = world.compile();
        const qb::ObjectRef object = world.class_object();
        const auto header = object.file->object_data(object.info()).contents;
        const std::uint32_t members = compiled.member_size.value_or(0);
        for (std::size_t i = 0; i < compiled.natives.size(); ++i)
            if (compiled.natives[i].signature.find("Abs") != std::string::npos) host.abs_index = std::uint32_t(i);
        vm::load_class(cls, memory, header, std::move(compiled));
        instance.cls = &cls;
        instance.members_size = members + 64;
        instance.members = memory.alloc(instance.members_size, 8);
        instance.master = instance.live = true;
        executor = std::make_unique<vm::Executor>(memory, host, instance, 0x40000, testkit::loop_options());
    }
    // CPU seconds to run the entry to its end, pulse by pulse.
    double run(const std::string& entry) {
        const double begin = cpu_now();
        executor->start(*cls.find_by_name(entry));
        while (!executor->pulse()) {
        }
        return cpu_now() - begin;
    }
    std::uint32_t member(std::uint32_t offset) {
        std::uint32_t v;
        std::memcpy(&v, memory.read(instance.members + offset, 4), 4);
        return v;
    }

    testkit::SourceWorld world;
    vm::Memory memory{16 << 20};
    BenchHost host;
    vm::ScriptClass cls;
    vm::Instance instance;
    std::unique_ptr<vm::Executor> executor;
};

testkit::ClassSource loop_class(const std::string& body) {
    testkit::ClassSource s;
    s.natives = {{"CObject", "Ping(int)", ""}, {"CObject", "int Abs(int)", ""}};
    testkit::ScriptBehavior& b = s.behavior("B");
    b.members = "int result;";
    s.add_element(b, "Loop", body, true);
    return s;
}

// Runs the VM side of a benchmark and Lua's chunk in turn, iteration by
// iteration, and reports the fastest of each against the other: the two
// see the same moments of a shared machine.
void report(benchmark::State& state, Compiled& c, const std::string& lua_chunk, double per, std::uint32_t expected) {
    double best = 1e9, lua = 0;
    for (auto _ : state) {
        best = std::min(best, c.run("Loop()"));
        if (const double l = lua_seconds(lua_chunk); l > 0 && (lua == 0 || l < lua)) lua = l;
    }
    if (expected != 0 && c.member(0) != expected) state.SkipWithError("wrong result");
    state.counters["vm_ns"] = best / per * 1e9;
    if (lua > 0) {
        state.counters["lua_ns"] = lua / per * 1e9;
        state.counters["vs_lua"] = best / lua;
    }
}

constexpr std::uint32_t kLoopSum = std::uint32_t(std::uint64_t(kRounds) * (kRounds - 1) / 2 * 3);

void CompiledLoopYield(benchmark::State& state) {
    Compiled c(loop_class("int i; int s = 0; int c = 0;\n"
                          "for (i = 0; i < 10000000; i++) {\n"
                          "    s = s + i * 3;\n"
                          "    if (++c == 50000) { c = 0; exEndFrame(); }\n"
                          "}\n"
                          "result = s;\n"));
    report(state, c, lua_for_loop_chunk(), kRounds, kLoopSum);
}
BENCHMARK(CompiledLoopYield)->Unit(benchmark::kMillisecond)->Iterations(5);

void CompiledLoopPlain(benchmark::State& state) {
    Compiled c(loop_class("int i; int j; int s = 0;\n"
                          "for (j = 0; j < 100; j++) {\n"
                          "    for (i = 0; i < 100000; i++) s = s + i * 3;\n"
                          "    exEndFrame();\n"
                          "}\n"
                          "result = s;\n"));
    report(state, c, lua_timed("local s = 0 for j = 0, 99 do for i = 0, 99999 do s = s + i * 3 end end"), kRounds,
           std::uint32_t(100u * (100000ull * 99999 / 2 * 3)));
}
BENCHMARK(CompiledLoopPlain)->Unit(benchmark::kMillisecond)->Iterations(5);

vm::VMClass hand_loop() {
    VmAssembler a;
    a.enter(64).load_u32(20, 3).load_u32(24, kRounds);
    a.label("outer").load_u32(32, 100'000);
    a.label("loop")
        .op(Op::Move, {16, 8})
        .op(Op::Multiply, {16, 20})
        .op(Op::Add, {12, 16})
        .op(Op::Increment, {8})
        .op(Op::Move, {28, 8})
        .op(Op::LessSigned, {28, 24})
        .op(Op::JumpIfZero, {28, at("done")})
        .op(Op::Decrement, {32})
        .op(Op::JumpIfZero, {32, at("pause")})
        .op(Op::Jump, {at("loop")});
    a.label("pause").op(Op::Yield).op(Op::Jump, {at("outer")});
    a.label("done").op(Op::Return);
    return testkit::ClassBuilder().method(testkit::make_method("B:Loop()", a.code(), 64, false)).build();
}

void HandLoop(benchmark::State& state) {
    testkit::VmRig rig(hand_loop());
    vm::Executor& e = *rig.executor;
    double best = 1e9;
    for (auto _ : state) {
        const double begin = cpu_now();
        e.start(rig.method("B:Loop()"));
        while (!e.pulse()) {
        }
        best = std::min(best, cpu_now() - begin);
    }
    if (rig.u32_at(12) != kLoopSum) state.SkipWithError("wrong sum");
    state.counters["vm_ns"] = best / kRounds * 1e9;
    if (const double lua = lua_for_loop(); lua > 0) {
        state.counters["lua_ns"] = lua / kRounds * 1e9;
        state.counters["vs_lua"] = best / lua;
    }
}
BENCHMARK(HandLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string counted_loop(const std::string& statement) {
    return "int i; int s = 0; int c = 0;\n"
           "for (i = 0; i < 10000000; i++) {\n"
           "    " + statement + "\n"
           "    if (++c == 50000) { c = 0; exEndFrame(); }\n"
           "}\n"
           "result = s;\n";
}

void NativeCall(benchmark::State& state) {
    Compiled with(loop_class(counted_loop("Ping(i);")));
    Compiled without(loop_class(counted_loop("")));
    double best_with = 1e9, best_without = 1e9;
    for (auto _ : state) {
        best_with = std::min(best_with, with.run("Loop()"));
        best_without = std::min(best_without, without.run("Loop()"));
    }
    static const double lua_with =
        lua_seconds(lua_timed("local f = math.abs for i = 0, 9999999 do f(i) end"));
    static const double lua_without = lua_seconds(lua_timed("local f = math.abs for i = 0, 9999999 do end"));
    const double vm = (best_with - best_without) / kRounds;
    const double lua = (lua_with - lua_without) / kRounds;
    state.counters["vm_ns"] = vm * 1e9;
    if (lua_with > 0) {
        state.counters["lua_ns"] = lua * 1e9;
        state.counters["vs_lua"] = vm / lua;
    }
}
BENCHMARK(NativeCall)->Unit(benchmark::kMillisecond)->Iterations(3);

void AbsSum(benchmark::State& state) {
    Compiled c(loop_class(counted_loop("s = s + Abs(i);")));
    report(state, c, lua_timed("local s = 0 for i = 0, 9999999 do s = s + math.abs(i) end"), kRounds, std::uint32_t(std::uint64_t(kRounds) * (kRounds - 1) / 2));
}
BENCHMARK(AbsSum)->Unit(benchmark::kMillisecond)->Iterations(3);

// 2,000 rounds of: 200 calls of a function that calls two more, a state
// entered and left (its body yields), and a sleep of one pulse.
void CallHeavy(benchmark::State& state) {
    testkit::ClassSource s;
    testkit::ScriptBehavior& b = s.behavior("B");
    b.members = "int result; int visits;";
    s.add_element(b, "Twice", "param int x; rparam int r; return x + x;", false);
    s.add_element(b, "Mix", "param int a; param int b; rparam int r; return Twice(a) - Twice(b & 255) + 1;", false);
    s.add_element(b, "Visit", "visits++; exEndFrame();", true);
    s.add_element(b, "Loop",
                  "int round; int i; int s = 0;\n"
                  "for (round = 0; round < 2000; round++) {\n"
                  "    for (i = 0; i < 200; i++) s = s + Mix(i, s);\n"
                  "    Visit();\n"
                  "    exSleep(1);\n"
                  "}\n"
                  "result = s;\n",
                  true);
    Compiled c(s);
    // The same shape in Lua: the brain is a coroutine resumed once a pulse.
    const std::string lua = lua_timed(
        "local visits = 0 "
        "local function twice(x) return x + x end "
        "local function mix(a, b) return twice(a) - twice(b & 255) + 1 end "
        "local function visit() visits = visits + 1 coroutine.yield() end "
        "local brain = coroutine.wrap(function() local s = 0 "
        "  for round = 0, 1999 do for i = 0, 199 do s = (s + mix(i, s)) & 0xFFFFFFFF end "
        "  visit() coroutine.yield() coroutine.yield() end return s end) "
        "local r repeat r = brain() until r");
    report(state, c, lua, 2000.0 * 200, 0);
}
BENCHMARK(CallHeavy)->Unit(benchmark::kMillisecond)->Iterations(3);

// fib(20) by recursion, 100 times, one pulse each: 2.2 million script calls.
void Fib(benchmark::State& state) {
    testkit::ClassSource s;
    testkit::ScriptBehavior& b = s.behavior("B");
    b.members = "int result;";
    s.add_element(b, "Fib", "param int n; rparam int r; if (n < 2) return n; return Fib(n - 1) + Fib(n - 2);", false);
    s.add_element(b, "Loop",
                  "int k; int s = 0;\n"
                  "for (k = 0; k < 100; k++) { s = s + Fib(20); exEndFrame(); }\n"
                  "result = s;\n",
                  true);
    Compiled c(s);
    const std::string chunk = lua_timed(
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
        "local s = 0 for k = 0, 99 do s = s + fib(20) end");
    static const double luajit = peer_seconds("luajit -joff", chunk);
    constexpr double kCalls = 100.0 * 21891;  // calls of fib(20), the first included
    report(state, c, chunk, kCalls, 100 * 6765);
    if (luajit > 0) {
        state.counters["luajit_ns"] = luajit / kCalls * 1e9;
        state.counters["vs_luajit"] = state.counters["vm_ns"] / (luajit / kCalls * 1e9);
    }
}
BENCHMARK(Fib)->Unit(benchmark::kMillisecond)->Iterations(3);

// The class of compiler_bench's CompileClass/20000, loaded (translation
// included) against compiled.
testkit::ClassSource large_class() {
    testkit::ClassSource s;
    s.natives = {{"CObject::CActor", "Move(float,float,float)", ""},
                 {"CObject::CActor", "float Dist(float,float,float)", ""},
                 {"CObject::CActor", "int Pick(int,int,int,int)", ""}};
    for (int b = 0; b < 4; ++b) {
        testkit::ScriptBehavior& behavior = s.behavior("Part" + std::to_string(b));
        behavior.members = "int count; float speed;";
        for (int m = 0; m < 50; ++m) {
            std::string t = "param int a; param float b; rparam int r;\nint i; int n = a; float x = b; float y = 0;\n";
            for (int k = 0; k < 98; ++k) {
                const std::string c = std::to_string((b * 100 + m * 7 + k) % 97);
                switch (k % 4) {
                case 0: t += "Move(x + " + c + ", y * 2, Dist(x, y, " + c + ".5));\n"; break;
                case 1: t += "if (n > " + c + " && x < y) n = n * 3 + " + c + "; else y += x / 2;\n"; break;
                case 2: t += "for (i = 0; i < " + c + "; i++) x = x + Dist(i, x, y);\n"; break;
                case 3: t += "n = Pick(n, i, " + c + ", Pick(a, n, i, 1));\n"; break;
                }
            }
            s.add_element(behavior, "M" + std::to_string(m), t + "return n;\n", false);
        }
    }
    return s;
}

void ClassLoad(benchmark::State& state) {
    const testkit::SourceWorld world(large_class());
    world.compile();
    const qb::ObjectRef object = world.class_object();
    const auto header = object.file->object_data(object.info()).contents;
    double best_compile = 1e9, best_load = 1e9;
    for (auto _ : state) {
        double begin = cpu_now();
        vm::VMClass compiled = world.compile();
        best_compile = std::min(best_compile, cpu_now() - begin);
        vm::Memory memory(64 << 20);
        vm::ScriptClass cls;
        begin = cpu_now();
        vm::load_class(cls, memory, header, std::move(compiled));
        best_load = std::min(best_load, cpu_now() - begin);
    }
    state.counters["load_ms"] = best_load * 1e3;
    state.counters["compile_ms"] = best_compile * 1e3;
    state.counters["load_vs_compile"] = best_load / best_compile;
}
BENCHMARK(ClassLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
