// Method entry, calls, state changes, host calls, frames and snapshots.
#include "vm/executor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "data/contents.h"
#include "testkit/expect.h"
#include "vm_test_support.h"

namespace {

using testkit::at;
using testkit::ClassBuilder;
using testkit::expect_error;
using testkit::make_method;
using testkit::VmAssembler;
using vm::Op;

vm::CompiledMethod fn(const std::string& name, const VmAssembler& code, std::uint32_t frame = 32,
                      std::uint32_t params = 0, std::uint32_t result = 0) {
    auto m = make_method(name, code.code(), frame);
    m.param_size = params;
    m.result_size = result;
    return m;
}

vm::CompiledMethod st(const std::string& name, const VmAssembler& code, std::uint32_t frame = 32) {
    return make_method(name, code.code(), frame, false);
}

VmAssembler entry(std::uint32_t frame = 32) {
    VmAssembler a;
    a.enter(frame);
    return a;
}

TEST(Executor, TheSwitchChoosesTheInterpreter) {
    // ctest runs this binary three times: as it is, with TARNEK_VM_FAST set
    // and with TARNEK_VM_REFERENCE set.
    auto rig = vmtest::body_rig(vmtest::body());
    EXPECT_EQ(rig->executor->interpreter, std::getenv("TARNEK_VM_REFERENCE") ? vm::Executor::Interpreter::reference
                                          : std::getenv("TARNEK_VM_FAST")    ? vm::Executor::Interpreter::fast
                                                                             : vm::Executor::Interpreter::translated);
}

TEST(Executor, PulseOfAFreshExecutorFinishes) {
    testkit::VmRig rig(ClassBuilder().method(fn("B:F()", entry())).build());
    EXPECT_TRUE(rig.executor->pulse());
    EXPECT_EQ(rig.executor->instructions, 0u);
}

TEST(Executor, EntryClearsResultAndLocalsAndKeepsParameters) {
    auto m = fn("B:F()", entry(32).op(Op::Yield), 32, 8, 4);
    m.instances = {{7, 16, false, 0, {}}, {8, 20, true, 0, {}}, {9, 30, false, 0, {}}};
    testkit::VmRig rig(ClassBuilder().method(m).build());
    rig.executor->start(rig.method("B:F()"));
    for (std::uint32_t i = 0; i < 32; i += 4) rig.set_u32(i, 0x11111111 * (i / 4 + 1));
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.u32_at(0), 0u);
    EXPECT_EQ(rig.u32_at(4), 0x22222222u);
    EXPECT_EQ(rig.u32_at(8), 0x33333333u);
    EXPECT_EQ(rig.u32_at(12), 0u);
    EXPECT_NE(rig.u32_at(16), 0u) << "a new instance";
    EXPECT_EQ(rig.u32_at(20), 0u) << "borrowed slots are not filled";
    EXPECT_EQ(rig.u32_at(28), 0u) << "a slot past the frame is left alone";
    ASSERT_EQ(rig.host.log.size(), 1u);
    EXPECT_EQ(rig.host.log[0], "new_instance 7 0 -> " + std::to_string(rig.u32_at(16)));
}

TEST(Executor, EntryFrameMustFitTheStackBlock) {
    for (std::uint32_t frame : {64u, 65u}) {
        testkit::VmRig rig(ClassBuilder().method(fn("B:F()", entry(frame).op(Op::Yield), frame)).build(), 64);
        rig.executor->start(rig.method("B:F()"));
        if (frame == 64)
            EXPECT_FALSE(rig.executor->pulse());
        else
            expect_error<vm::VMError>([&] { rig.executor->pulse(); }, "vm: stack overflow");
    }
}

TEST(Executor, AnEmptyFrameMayBeginAtTheEndOfTheStackBlock) {
    // Main's frame fills the 64-byte stack; E has no result, parameters or
    // locals, so its frame begins and ends right at the block's end. Called
    // by the script, by a host call and rebuilt by restore, it fits.
    auto main = st("B:Main()", entry(64).op(Op::Call, {1, 64}).op(Op::CallNative, {0, 0}).op(Op::Increment, {8}), 64);
    testkit::VmRig rig(ClassBuilder().method(main).method(fn("B:E()", entry(0), 0)).build(), 64);
    int calls = 0;
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t) {
        e.call(rig.method("B:E()"), {});
        ++calls;
    };
    rig.start("B:Main()");
    EXPECT_TRUE(rig.executor->pulse());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.u32_at(8), 1u);

    EXPECT_EQ(rig.executor->restore({{&rig.method("B:Main()"), 0}, {&rig.method("B:E()"), 0}}, [](auto&&...) {}), "");
    ASSERT_EQ(rig.executor->frames.size(), 2u);
    EXPECT_EQ(rig.executor->frame_base, 64u);
}

TEST(Calls, FunctionReturnsIntoTheCallerInTheSameRun) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:Main()", entry(32).op(Op::Call, {1, 16}).op(Op::Move, {8, 16}).op(Op::Yield)))
                           .method(fn("B:Get()", entry(8).load_u32(0, 42), 8, 0, 4))
                           .build());
    rig.start("B:Main()");
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.u32_at(8), 42u);
    EXPECT_EQ(rig.executor->frames.size(), 1u);
}

TEST(Calls, MissingMethodIndex) {
    testkit::VmRig rig(ClassBuilder().method(st("B:Main()", entry().op(Op::Call, {1, 16}))).build());
    rig.start("B:Main()");
    expect_error<vm::VMError>([&] { rig.executor->pulse(); }, "vm: call to missing method index 1");
    testkit::VmRig virt(ClassBuilder().method(st("B:Main()", entry().op(Op::CallVirtual, {3, 16}))).build());
    virt.start("B:Main()");
    expect_error<vm::VMError>([&] { virt.executor->pulse(); }, "vm: call to missing method index 3");
}

TEST(Calls, VirtualCallResolvesThroughTheCallingState) {
    auto main = st("B:Main()", entry().op(Op::CallVirtual, {0, 16}).op(Op::Yield));
    main.event_table = {1};
    testkit::VmRig rig(ClassBuilder().method(main).method(fn("B:Handler()", entry(8).op(Op::Increment, {0}), 8)).build());
    rig.start("B:Main()");
    rig.executor->pulse();
    EXPECT_EQ(rig.u32_at(16), 1u);
}

TEST(Calls, AVirtualCallThatRestartsCountsItsWalkDownTheFrames) {
    // f calls itself until 70 of its frames lie above Main, then makes a
    // virtual call that resolves, through Main, to a state: the executor
    // restarts, and the walk past 70 frames was one step of work.
    auto main = st("B:Main()", entry().op(Op::Call, {1, 16}).op(Op::Yield));
    main.event_table = {2};
    VmAssembler f = entry(8);
    f.op(Op::MemberIncrement, {0})
        .op(Op::MemberRead, {0, 0, 4})
        .load_u32(4, 70)
        .op(Op::LessUnsigned, {0, 4})
        .op(Op::JumpIfZero, {0, at("deep")})
        .op(Op::Call, {1, 0})
        .label("deep")
        .op(Op::CallVirtual, {0, 0});
    testkit::VmRig rig(
        ClassBuilder().method(main).method(fn("B:f()", f, 8)).method(st("B:Next()", entry(16).op(Op::Yield), 16)).build());
    rig.instance.members = rig.memory.alloc(16, 8);
    rig.instance.members_size = 16;
    rig.start("B:Main()");
    const std::uint64_t before = rig.executor->instructions;
    rig.executor->pulse();
    EXPECT_EQ(rig.executor->steps() - (rig.executor->instructions - before), 1u);
}

TEST(Calls, StateFromAFunctionRestartsTheExecutor) {
    testkit::VmRig rig(ClassBuilder()
                           .method(fn("B:f()", entry(32).op(Op::Call, {1, 16}).op(Op::Yield)))
                           .method(st("B:Next()", entry(16).op(Op::Increment, {4}).op(Op::Yield), 16))
                           .build());
    rig.start("B:f()");
    EXPECT_FALSE(rig.executor->pulse());
    ASSERT_EQ(rig.executor->frames.size(), 1u);
    EXPECT_EQ(rig.executor->frames[0].method, &rig.method("B:Next()"));
    EXPECT_EQ(rig.executor->state, &rig.method("B:Next()"));
    EXPECT_EQ(rig.executor->pc, rig.method("B:Next()").code_address);
    EXPECT_FALSE(rig.executor->pulse());  // the state's entry
    EXPECT_EQ(rig.u32_at(4), 0u);
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.u32_at(4), 1u);
}

TEST(Calls, StateFromAStateRunsNestedAndReturnsToTheCallerNextPulse) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:Main()", entry().op(Op::Call, {1, 16}).op(Op::Increment, {8}).op(Op::Yield)))
                           .method(st("B:Sub()", entry(8).op(Op::Increment, {4}), 8))
                           .build());
    rig.start("B:Main()");
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.u32_at(20), 1u) << "the state's body ran on in the calling run";
    EXPECT_EQ(rig.u32_at(8), 0u);
    EXPECT_EQ(rig.executor->frames.size(), 1u);
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.u32_at(8), 1u);
}

TEST(Calls, AYieldInACalledFunctionDoesNotEndThePulse) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:Main()", entry().op(Op::Call, {1, 16}).op(Op::Increment, {8}).op(Op::Yield)))
                           .method(fn("B:f()", entry(8).op(Op::Yield).op(Op::Increment, {4}), 8))
                           .build());
    rig.start("B:Main()");
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.u32_at(20), 1u) << "the function's body went on after its yield";
    // Its frame returned to the calling run, which then ends.
    EXPECT_EQ(rig.u32_at(8), 0u);
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.u32_at(8), 1u);
}

TEST(Calls, RecursionIsAStackOverflowNotACrash) {
    testkit::VmRig rig(ClassBuilder().method(fn("B:F()", entry(0).op(Op::Call, {0, 0}), 0)).build(), 0x40000);
    rig.start("B:F()");
    expect_error<vm::VMError>([&] { rig.executor->pulse(); }, "vm: stack overflow calling B:F()");
    EXPECT_EQ(rig.executor->running, 0);
    testkit::VmRig deep(ClassBuilder().method(fn("B:F()", entry(16).op(Op::Call, {0, 16}), 16)).build(), 1024);
    deep.start("B:F()");
    expect_error<vm::VMError>([&] { deep.executor->pulse(); }, "vm: stack overflow calling B:F()");
}

TEST(Calls, DropCallerFramesAndNextState) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:A()", entry().op(Op::Call, {1, 16})))
                           .method(st("B:B()", entry(16).op(Op::Call, {2, 8}), 16))
                           .method(st("B:C()", entry(8).op(Op::DropCallerFrames).op(Op::NextState, {3}).op(Op::Yield), 8))
                           .method(st("B:D()", entry(8).op(Op::Increment, {0}).op(Op::Yield), 8))
                           .build());
    rig.start("B:A()");
    EXPECT_FALSE(rig.executor->pulse());
    ASSERT_EQ(rig.executor->frames.size(), 1u);
    EXPECT_EQ(rig.executor->frames[0].method, &rig.method("B:C()"));
    EXPECT_EQ(rig.executor->next_state, &rig.method("B:D()"));
    // C ends: no caller above the floor, so D starts in the same run.
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.executor->frames[0].method, &rig.method("B:D()"));
    EXPECT_EQ(rig.executor->next_state, &rig.method("B:D()"));

    testkit::VmRig none(ClassBuilder().method(st("B:A()", entry().op(Op::NextState, {5}).op(Op::Yield))).build());
    none.executor->next_state = &none.method("B:A()");
    none.start("B:A()");
    none.executor->pulse();
    EXPECT_EQ(none.executor->next_state, nullptr);
}

TEST(Calls, StateWithEmptyCodeRestartingItselfIsARunaway) {
    testkit::VmRig rig(ClassBuilder().method(st("B:A()", VmAssembler())).build());
    rig.executor->start(rig.method("B:A()"));
    rig.executor->next_state = &rig.method("B:A()");
    expect_error<vm::VMError>([&] { rig.executor->pulse(); },
                              "vm: runaway script (no yield after 2M instructions) in B:A()");
}

TEST(HandOver, OpcodesNotRunHereReachTheHost) {
    testkit::VmRig rig(
        ClassBuilder().method(st("B:A()", entry().op(vmtest::kHostOpcode, {1, -2, 3}).op(Op::Yield))).build());
    rig.start("B:A()");
    expect_error<vm::VMError>([&] { rig.executor->pulse(); }, "vm: opcode 6 needs the object model (in B:A())");
    EXPECT_EQ(rig.host.log.back(), "unhandled 6 1 -2 3");

    testkit::VmRig unknown(ClassBuilder().method(st("B:A()", entry().raw_u32(31))).build());
    unknown.start("B:A()");
    expect_error<qb::FormatError>([&] { unknown.executor->pulse(); }, "VM: unknown opcode 31 at 12");
}

TEST(HandOver, EveryOpcodeTheTableGivesTheHostGoesToUnhandled) {
    for (int op = 0; op < vm::kOpcodeLimit; ++op) {
        if (!vm::op_info(op).known || vm::op_runs_here(op)) continue;
        SCOPED_TRACE(op);
        VmAssembler code = entry();
        switch (vm::op_info(op).operands.size()) {
        case 0: code.op(op); break;
        case 1: code.op(op, {1}); break;
        case 2: code.op(op, {1, 2}); break;
        case 3: code.op(op, {1, 2, 3}); break;
        default: code.op(op, {1, 2, 3, 4}); break;
        }
        code.op(Op::Increment, {8}).op(Op::Yield);
        testkit::VmRig rig(ClassBuilder().method(st("B:A()", code)).build());
        rig.host.on_unhandled = [](vm::Executor&, std::int32_t, std::span<const std::int64_t>) {};
        rig.start("B:A()");
        EXPECT_FALSE(rig.executor->pulse());
        EXPECT_EQ(rig.host.log.back().rfind("unhandled " + std::to_string(op), 0), 0u);
        EXPECT_EQ(rig.u32_at(8), 1u) << "the loop goes on after the decoded instruction";
    }
}

TEST(HandOver, OpcodesRunHereNeverReachTheHost) {
    int checked = 0;
    for (int op = 0; op < vm::kOpcodeLimit; ++op) {
        if (!vm::op_runs_here(op)) continue;
        SCOPED_TRACE(op);
        VmAssembler code = entry();
        // Jump targets: the instruction after this one.
        const std::int64_t next = 12 + vm::op_fixed_size(op);
        switch (vm::op_info(op).operands.size()) {
        case 0: code.op(op); break;
        case 1: code.op(op, {op == int(Op::Jump) || op == int(Op::JumpUnlessLiveMaster) ? next : 4}); break;
        case 2: code.op(op, {4, vm::op_info(op).jump ? next : 8}); break;
        case 3: code.op(op, {4, 8, 0}); break;
        default: code.op(op, {4, 8, 0, 12}); break;
        }
        code.op(Op::Yield);
        testkit::VmRig rig(ClassBuilder().method(st("B:A()", code)).build());
        rig.host.on_unhandled = [](vm::Executor&, std::int32_t, std::span<const std::int64_t>) {};
        rig.start("B:A()");
        try {
            rig.executor->pulse();
        } catch (const std::exception&) {
            // Operands of zeros may name a missing method or the like.
        }
        const bool handed = !rig.host.log.empty() && rig.host.log.back().rfind("unhandled", 0) == 0;
        EXPECT_FALSE(handed);
        ++checked;
    }
    EXPECT_EQ(checked, 132);
}

TEST(HostCalls, CallRunsToTheReturnAndRestoresTheCaller) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:Main()", entry().op(Op::Yield).op(Op::Increment, {8}).op(Op::Yield)))
                           .method(fn("B:Add(int)", entry(16).op(Op::Move, {0, 4}).op(Op::Increment, {0}), 16, 4, 4))
                           .build());
    rig.start("B:Main()");
    vm::Executor& e = *rig.executor;
    e.pulse();  // to the first yield
    const std::uint32_t pc = e.pc;
    std::uint8_t args[12] = {0, 0, 0, 0, 41, 0, 0, 0, 9, 9, 9, 9};
    e.call(rig.method("B:Add(int)"), args);
    std::uint32_t result;
    std::memcpy(&result, args, 4);
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(args[8], 9) << "the rest of the block is unchanged";
    EXPECT_EQ(e.pc, pc);
    EXPECT_EQ(e.method, &rig.method("B:Main()"));
    EXPECT_EQ(e.call_floor, 0u);
    EXPECT_EQ(e.outer_call_floor, ~std::uint64_t(0));
    expect_error<vm::VMError>([&] { e.call(rig.method("B:Add(int)"), std::span<std::uint8_t>(args, 7)); },
                              "vm: argument block too small for B:Add(int)");
    EXPECT_FALSE(e.pulse());
    EXPECT_EQ(rig.u32_at(8), 1u);
}

TEST(HostCalls, AFailedCallLeavesTheExecutorWhereItWas) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:Main()", entry().op(Op::Yield).op(Op::Increment, {8}).op(Op::Yield)))
                           .method(fn("B:Bad()", entry(16).op(Op::Call, {2, 0}), 16))
                           .method(fn("B:Worse()", entry(16).op(vmtest::kHostOpcode, {0, 0, 0}), 16))
                           .build());
    rig.start("B:Main()");
    vm::Executor& e = *rig.executor;
    e.pulse();  // to the first yield
    const std::uint32_t pc = e.pc, base = e.frame_base, size = e.frame_size;
    expect_error<vm::VMError>([&] { e.call(rig.method("B:Bad()"), {}); },
                              "vm: opcode 6 needs the object model (in B:Worse())");
    EXPECT_EQ(e.frames.size(), 1u);
    EXPECT_EQ(e.pc, pc);
    EXPECT_EQ(e.frame_base, base);
    EXPECT_EQ(e.frame_size, size);
    EXPECT_EQ(e.method, &rig.method("B:Main()"));
    EXPECT_EQ(e.call_floor, 0u);
    EXPECT_FALSE(e.pulse());
    EXPECT_EQ(rig.u32_at(8), 1u) << "the next pulse resumes the caller";
}

TEST(HostCalls, ACalleeThatRestartsTheExecutorLeavesTheNewStateCurrent) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:Main()", entry().op(Op::Yield)))
                           .method(fn("B:f()", entry(8).load_u32(0, 5).op(Op::Call, {2, 0}), 8, 0, 4))
                           .method(st("B:Next()", entry(16).op(Op::Yield), 16))
                           .build());
    rig.start("B:Main()");
    vm::Executor& e = *rig.executor;
    std::uint8_t result[4] = {};
    e.call(rig.method("B:f()"), result);
    ASSERT_EQ(e.frames.size(), 1u);
    EXPECT_EQ(e.method, &rig.method("B:Next()"));
    EXPECT_EQ(e.pc, rig.method("B:Next()").code_address);
    EXPECT_EQ(e.call_floor, 0u);
    EXPECT_EQ(result[0], 5) << "the result comes from where the callee's frame was";
}

// A loop of natives that call the script back costs the script a few
// instructions a round and the host a call: past kMaxHostCalls calls in one
// pulse it is a runaway, and the next pulse may call back as often again.
TEST(HostCalls, CallsBackWithoutAYieldAreBoundedPerPulse) {
    auto main = st("B:Main()", entry(32).label("again").op(Op::CallNative, {0, 0}).op(Op::Jump, {at("again")}));
    testkit::VmRig rig(ClassBuilder().method(main).method(fn("B:E()", entry(0), 0)).build());
    std::uint64_t calls = 0;
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t) {
        ++calls;
        e.call(rig.method("B:E()"), {});
    };
    rig.start("B:Main()");
    const std::string message = "vm: runaway script (no yield after " + std::to_string(vm::Executor::kMaxHostCalls) +
                                " calls from the host) in B:Main()";
    expect_error<vm::VMError>([&] { rig.executor->pulse(); }, message);
    EXPECT_EQ(calls, vm::Executor::kMaxHostCalls + 1);
    EXPECT_LT(rig.executor->instructions, 4 * vm::Executor::kMaxHostCalls + 16) << "long before the step limits";
}

TEST(HostCalls, EachPulseMayCallBackUpToTheBound) {
    constexpr auto kCalls = std::uint32_t(vm::Executor::kMaxHostCalls);
    auto main = st("B:Main()", entry(32)
                                   .load_u32(8, kCalls)
                                   .label("again")
                                   .op(Op::CallNative, {0, 0})
                                   .op(Op::Decrement, {8})
                                   .op(Op::JumpIfZero, {8, at("rest")})
                                   .op(Op::Jump, {at("again")})
                                   .label("rest")
                                   .load_u32(8, kCalls)
                                   .op(Op::Yield)
                                   .op(Op::Jump, {at("again")}));
    testkit::VmRig rig(ClassBuilder().method(main).method(fn("B:E()", entry(0), 0)).build());
    std::uint64_t calls = 0;
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t) {
        ++calls;
        e.call(rig.method("B:E()"), {});
    };
    rig.start("B:Main()");
    for (int pulse = 0; pulse < 3; ++pulse) EXPECT_NO_THROW(rig.executor->pulse());
    EXPECT_EQ(calls, 3 * std::uint64_t(kCalls));
}

TEST(HostCalls, CallOnAReleasedStack) {
    testkit::VmRig rig(ClassBuilder().method(fn("B:F(int)", entry(16), 16, 4, 0)).build());
    vm::Executor& e = *rig.executor;
    EXPECT_TRUE(e.release_stack());
    EXPECT_FALSE(e.release_stack());
    std::uint8_t args[4] = {};
    expect_error<vm::VMError>([&] { e.call(rig.method("B:F(int)"), args); }, "vm: stack overflow");
}

TEST(HostCalls, ReleaseStackRefusesWhileRunning) {
    vm::CompiledMethod m = fn("B:A()", entry(8).op(Op::CallNative, {0, 0}).op(Op::Yield), 8);
    testkit::VmRig rig(ClassBuilder().method(m).build());
    bool answer = true;
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t) { answer = e.release_stack(); };
    rig.start("B:A()");
    rig.executor->pulse();
    EXPECT_FALSE(answer);
    EXPECT_EQ(rig.executor->stack_size, 0x1000u);
}

TEST(Executor, StartClosesFramesTopFirstAndResetsSleep) {
    auto a = st("B:A()", entry().op(Op::Call, {1, 16}));
    a.instances = {{1, 8, false, 0, {}}};
    auto b = st("B:B()", entry(8).op(Op::Yield), 8);
    b.instances = {{2, 4, false, 0, {}}};
    testkit::VmRig rig(ClassBuilder().method(a).method(b).build());
    rig.start("B:A()");
    rig.executor->pulse();
    ASSERT_EQ(rig.executor->frames.size(), 2u);
    rig.executor->frames.back().owned_table() = {500, 600};
    rig.host.log.clear();
    rig.instance.sleep = 9;
    rig.executor->start(rig.method("B:B()"));
    ASSERT_EQ(rig.host.log.size(), 4u);
    EXPECT_EQ(rig.host.log[0], "close_instance " + std::to_string(rig.u32_at(20)));
    EXPECT_EQ(rig.host.log[1], "destroy_instance 600");
    EXPECT_EQ(rig.host.log[2], "destroy_instance 500");
    EXPECT_EQ(rig.host.log[3], "close_instance " + std::to_string(rig.u32_at(8)));
    EXPECT_EQ(rig.instance.sleep, 0);
    EXPECT_EQ(rig.executor->frames.size(), 1u);
    EXPECT_EQ(rig.executor->frame_base, 0u);
}

TEST(Executor, ClosingAFrameThatNeverFittedTheStackNeverFails) {
    // start does not test the fit; the entry would fail, and the frame must
    // still close (found by fuzzing).
    auto m = fn("B:Big()", entry(0x2000), 0x2000);
    m.instances = {{1, 0x1800, false, 0, {}}};
    testkit::VmRig rig(ClassBuilder().method(m).build(), 0x1000);
    rig.executor->start(rig.method("B:Big()"));
    expect_error<vm::VMError>([&] { rig.executor->pulse(); }, "vm: stack overflow");
    EXPECT_TRUE(rig.executor->release_stack());
    EXPECT_TRUE(rig.executor->frames.empty());
}

TEST(Executor, SetStateCopiesOnlyTheArgumentBlock) {
    testkit::VmRig rig(ClassBuilder().method(fn("B:S(int)", entry(16).op(Op::Yield), 16, 4, 4)).build());
    rig.executor->frames.clear();
    std::uint8_t saved[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    rig.set_u32(8, 0xABCD);
    rig.executor->set_state(rig.method("B:S(int)"), saved);
    EXPECT_EQ(rig.u32_at(0), 0x01010101u);
    EXPECT_EQ(rig.u32_at(4), 0x02020202u);
    EXPECT_EQ(rig.u32_at(8), 0xABCDu);
    EXPECT_FALSE(rig.executor->restarted);
}

TEST(Snapshots, StatusDescribesTheFramesOfTheSuspendedScript) {
    testkit::VmRig rig(ClassBuilder()
                           .method(st("B:A()", entry().op(Op::Call, {1, 16})))
                           .method(st("B:B()", entry(16).op(Op::Call, {2, 8}), 16))
                           .method(st("B:C()", entry(8).op(Op::Yield).op(Op::CallNative, {0, 0}), 8))
                           .method(fn("B:f()", entry(8).op(vmtest::kHostOpcode, {0, 0, 0}), 8))
                           .build());
    EXPECT_TRUE(rig.executor->status().empty());
    rig.start("B:A()");
    rig.executor->pulse();
    auto status = rig.executor->status();
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[2].method, &rig.method("B:C()"));
    EXPECT_EQ(status[2].offset, 16u) << "the live position";
    EXPECT_EQ(status[1].offset, 24u) << "B's saved position after its call";
    EXPECT_EQ(status[2].frame_address, rig.executor->stack + 24);

    // A host call begun with three frames: only those are described, the
    // top one with its saved position (after the native call).
    std::vector<vm::Executor::FrameStatus> during;
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t) { e.call(rig.method("B:f()"), {}); };
    rig.host.on_unhandled = [&](vm::Executor& e, std::int32_t, std::span<const std::int64_t>) { during = e.status(); };
    rig.executor->pulse();
    ASSERT_EQ(during.size(), 3u);
    EXPECT_EQ(during[2].offset, 28u);
}

TEST(Snapshots, RestoreLaysFramesOutOneAfterAnother) {
    auto a = st("B:A()", entry(24).op(Op::Yield).op(Op::Increment, {8}).op(Op::Yield), 24);
    a.instances = {{4, 4, false, 0, {}}, {5, 8, true, 0, {}}};
    auto b = st("B:B()", entry(40).op(Op::Yield).op(Op::Increment, {12}).op(Op::Yield), 40);
    testkit::VmRig rig(ClassBuilder().method(a).method(b).build(), 80);
    vm::Executor& e = *rig.executor;
    const std::uint64_t starts = e.starts;
    std::vector<std::uint32_t> addresses;
    auto fill = [&](vm::ScriptMethod&, std::uint32_t address, std::vector<std::uint32_t>&) { addresses.push_back(address); };

    EXPECT_EQ(e.restore({}, fill), "");
    EXPECT_TRUE(e.frames.empty());
    EXPECT_EQ(e.pc, 0u);
    EXPECT_EQ(e.starts, starts + 1);

    for (bool params : {false, true}) {
        rig.host.restore_params = params;
        addresses.clear();
        EXPECT_EQ(e.restore({{&rig.method("B:A()"), 16}, {&rig.method("B:B()"), 16}, {&rig.method("B:A()"), 16}}, fill),
                  "");
        ASSERT_EQ(e.frames.size(), 2u) << "the third frame does not fit";
        EXPECT_EQ(addresses, (std::vector<std::uint32_t>{e.stack, e.stack + 24}));
        EXPECT_EQ(e.frame_base, 24u);
        EXPECT_EQ(e.state, &rig.method("B:B()"));
        EXPECT_NE(rig.u32_at(4), 0u);
        EXPECT_EQ(e.frames[0].param_instances().size(), params ? 1u : 0u);
        EXPECT_EQ(rig.u32_at(8) != 0, params);
    }
    EXPECT_FALSE(e.pulse());
    EXPECT_EQ(rig.u32_at(24 + 12), 1u) << "the top frame runs from its restored position";
}

TEST(Snapshots, ABadPositionChangesNothing) {
    auto a = st("B:A()", entry(24).op(Op::Yield).op(Op::Increment, {8}).op(Op::Yield), 24);
    testkit::VmRig rig(ClassBuilder().method(a).build(), 80);
    vm::Executor& e = *rig.executor;
    rig.start("B:A()");
    e.pulse();
    const auto before = e.status();
    const std::uint64_t starts = e.starts;
    int fills = 0;
    auto fill = [&](auto&&...) { ++fills; };
    const std::uint32_t size = rig.method("B:A()").code_size;
    const struct {
        const char* name;
        std::uint32_t offset;
        std::string fault;
    } cases[] = {
        {"past the end", size + 1, "vm: restored position " + std::to_string(size + 1) + " past end of B:A()"},
        {"inside the entry", 1, "vm: restored position 1 inside an instruction of B:A()"},
        {"inside the yield's successor", before[0].offset + 1,
         "vm: restored position " + std::to_string(before[0].offset + 1) + " inside an instruction of B:A()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.restore({{&rig.method("B:A()"), 0}, {&rig.method("B:A()"), c.offset}}, fill), c.fault);
        EXPECT_EQ(fills, 0);
        EXPECT_EQ(e.starts, starts);
        ASSERT_EQ(e.status().size(), before.size());
        EXPECT_EQ(e.status()[0].offset, before[0].offset);
    }
    EXPECT_EQ(e.restore({{&rig.method("B:A()"), size}}, fill), "") << "the end of the code is a position";
}

TEST(Snapshots, RestoresReuseInstances) {
    auto a = st("B:A()", entry(24).op(Op::Yield).op(Op::Yield), 24);
    a.instances = {{4, 4, false, 0, {}}};
    auto b = st("B:B()", entry(16).op(Op::Yield), 16);
    b.instances = {{5, 8, false, 0, {}}};
    testkit::VmRig rig(ClassBuilder().method(a).method(b).build(), 80);
    vm::Executor& e = *rig.executor;
    auto fill = [](auto&&...) {};
    const std::vector<vm::Executor::RestoreFrame> deep{{&rig.method("B:A()"), 16}, {&rig.method("B:B()"), 16}};
    const std::vector<vm::Executor::RestoreFrame> shallow{{&rig.method("B:A()"), 16}};
    ASSERT_EQ(e.restore(deep, fill), "");
    const std::uint32_t a_instance = rig.u32_at(4), b_instance = rig.u32_at(24 + 8);
    ASSERT_NE(a_instance, 0u);
    ASSERT_NE(b_instance, 0u);
    const std::uint32_t top = rig.memory.top();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(e.restore(i % 2 ? deep : shallow, fill), "");
        EXPECT_EQ(rig.u32_at(4), a_instance) << "the frame that stays keeps its instance";
        if (i % 2) {
            EXPECT_EQ(rig.u32_at(24 + 8), b_instance) << "the discarded frame's instance serves again";
        }
    }
    EXPECT_EQ(rig.memory.top(), top) << "restores never grow script memory";
    EXPECT_TRUE(e.spare_instances.empty());
    ASSERT_EQ(e.restore(shallow, fill), "");
    EXPECT_EQ(e.spare_instances.size(), 1u) << "B's instance waits for the next B";
}

}  // namespace
