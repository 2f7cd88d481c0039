// The interpreter's inner loop and the cost of host calls and native calls. The arithmetic
// loop is the hand-assembled form of
//   for (i = 0; i < 10000000; i++) s = s + i * 3;
// yielding every 100000 rounds (a run may execute at most 2M instructions).
// When lua5.4 is installed, the same loop runs in Lua in the same process run
// and the speed ratio is reported (x_lua > 1: the VM is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lua_peer.h"
#include "testkit/recording_host.h"
#include "testkit/vm_assembler.h"

namespace {

using testkit::at;
using testkit::VmAssembler;
using vm::Op;

constexpr std::uint32_t kRounds = std::uint32_t(bench::kLoopRounds);

vm::VMClass arithmetic_loop() {
    VmAssembler a;
    a.enter(64).load_u32(20, 3).load_u32(24, kRounds);
    a.label("outer").load_u32(32, 100'000);
    a.label("loop")
        .op(Op::Move, {16, 8})         // t = i
        .op(Op::Multiply, {16, 20})    // t = t * 3
        .op(Op::Add, {12, 16})         // s = s + t
        .op(Op::Increment, {8})        // i++
        .op(Op::Move, {28, 8})         // c = i
        .op(Op::LessSigned, {28, 24})  // c = i < n
        .op(Op::JumpIfZero, {28, at("done")})
        .op(Op::Decrement, {32})
        .op(Op::JumpIfZero, {32, at("pause")})
        .op(Op::Jump, {at("loop")});
    a.label("pause").op(Op::Yield).op(Op::Jump, {at("outer")});
    a.label("done").op(Op::Return);
    return testkit::ClassBuilder().method(testkit::make_method("B:Loop()", a.code(), 64, false)).build();
}

// The machine may be shared: the fastest of several repetitions is the
// figure to compare with the 50 ns target of a host call.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void ArithmeticLoop(benchmark::State& state) {
    testkit::VmRig rig(arithmetic_loop());
    bench::run_loop(state, rig, "B:Loop()", 12);
}
BENCHMARK(ArithmeticLoop)->Unit(benchmark::kMillisecond)->Repetitions(3);

// A host calling a script function that does nothing (its entry and return).
void HostCallNoop(benchmark::State& state) {
    testkit::VmRig rig(testkit::ClassBuilder()
                           .method(testkit::make_method("B:Main()", VmAssembler().enter(16).op(Op::Yield).code(), 16,
                                                        false))
                           .method(testkit::make_method("B:Noop()", VmAssembler().enter(8).code(), 8))
                           .build());
    rig.start("B:Main()");
    vm::ScriptMethod& noop = rig.method("B:Noop()");
    for (auto _ : state) rig.executor->call(noop, {});
}
BENCHMARK(HostCallNoop)->Repetitions(5)->ComputeStatistics("min", fastest)->ReportAggregatesOnly();

struct QuietHost : testkit::RecordingHost {
    void unhandled(vm::Executor&, std::int32_t, std::span<const std::int64_t>) override {}
    void intrinsic(vm::Executor&, std::uint32_t, std::uint32_t) override {}
};

// A script handing an opcode to a host that does nothing with it.
void HandOverNoop(benchmark::State& state) {
    VmAssembler a;
    a.enter(16).label("loop").op(6, {0, 0, 0}).op(Op::Yield).op(Op::Jump, {at("loop")});
    vm::Memory memory(1 << 20);
    QuietHost host;
    vm::ScriptClass cls;
    vm::load_class(cls, memory, testkit::class_header(2),
                   testkit::ClassBuilder().method(testkit::make_method("B:A()", a.code(), 16, false)).build());
    vm::Instance instance;
    vm::Executor e(memory, host, instance, 0x1000, testkit::loop_options());
    e.start(*cls.find("B:A()"));
    e.pulse();
    for (auto _ : state) e.pulse();
}
BENCHMARK(HandOverNoop)->Repetitions(5)->ComputeStatistics("min", fastest)->ReportAggregatesOnly();

// A script calling a native that does nothing, ten calls a pulse: per_call is
// the time of one call (opcode 30 to the host and back into the loop), to
// compare with the 50 ns target of a host call.
void NativeCallNoop(benchmark::State& state) {
    constexpr int kCalls = 10;
    VmAssembler a;
    a.enter(16).label("loop");
    for (int i = 0; i < kCalls; ++i) a.op(Op::CallNative, {0, 8});
    a.op(Op::Yield).op(Op::Jump, {at("loop")});
    vm::Memory memory(1 << 20);
    QuietHost host;
    vm::ScriptClass cls;
    vm::load_class(cls, memory, testkit::class_header(2),
                   testkit::ClassBuilder()
                       .native("CObject", "Nothing()")
                       .method(testkit::make_method("B:A()", a.code(), 16, false))
                       .build());
    vm::Instance instance;
    vm::Executor e(memory, host, instance, 0x1000, testkit::loop_options());
    e.start(*cls.find("B:A()"));
    e.pulse();
    for (auto _ : state) e.pulse();
    state.counters["per_call"] = benchmark::Counter(double(state.iterations()) * kCalls,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NativeCallNoop)->Repetitions(5)->ComputeStatistics("min", fastest)->ReportAggregatesOnly();

}  // namespace
