// The traces an executor writes to standard error, as its options ask.
#include <gtest/gtest.h>

#include <vector>
#include <functional>
#include <string>

#include "testkit/recording_host.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using testkit::ClassBuilder;
using testkit::VmAssembler;
using vm::Op;

// What running the rig wrote to standard error.
std::string traced(const std::function<void()>& run) {
    // The run has to return normally or the capture is never closed. Callers therefore catch the
    // expected errors inside the function they pass.
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// Starts from the loop options and changes what the caller names, so a test differs from the
// others by the options it sets.
vm::Options with(const std::function<void(vm::Options&)>& set) {
    vm::Options o = testkit::loop_options();
    set(o);
    return o;
}

// Main calls f, then runs an opcode the host refuses.
std::string calls_and_fails(const vm::Options& options, bool trace_calls = false) {
    VmAssembler main, f;
    // Each instruction takes 4 bytes plus 4 per operand, so Call stands at +12 and the host's
    // opcode at +24. Call {1, 16} runs method 1 on a frame 16 above Main's. f has no Return;
    // reaching the end of its code goes back to Main.
    main.enter(32).op(Op::Call, {1, 16}).op(vmtest::kHostOpcode, {0, 0, 0});
    f.enter(8);
    testkit::VmRig rig(ClassBuilder()
                           .method(testkit::make_method("B:Main()", main.code(), 32, false))
                           .method(testkit::make_method("B:f()", f.code(), 8))
                           .build());
    rig.reopen(options);
    rig.instance.trace_calls = trace_calls;
    return traced([&] {
        rig.start("B:Main()");
        EXPECT_THROW(rig.executor->pulse(), vm::VMError);
    });
}

// trace_calls is set on the instance here, yet nothing is written while the options leave call
// lines off.
TEST(Trace, NothingWithoutOptions) {
    EXPECT_EQ(calls_and_fails(testkit::loop_options(), true), "");
}

TEST(Trace, Instructions) {
    // Each line is written before its instruction runs, so the failing op6 still appears. During
    // f, base rises to 16 and frames to 2, and both drop back afterwards.
    const std::string every =
        "[vm] B:Main() +0 op1 base=0 frames=1\n"
        "[vm] B:Main() +12 op34 base=0 frames=1\n"
        "[vm] B:f() +0 op1 base=16 frames=2\n"
        "[vm] B:Main() +24 op6 base=0 frames=1\n";
    // The value is searched for inside the method name: "f(" occurs in "B:f()" but not in
    // "B:Main()".
    const struct {
        const char* value;
        std::string expected;
    } cases[] = {
        {"1", every},
        {"", every},  // an empty value is part of every name
        {"f(", "[vm] B:f() +0 op1 base=16 frames=2\n"},
        {"nowhere", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(calls_and_fails(with([&](vm::Options& o) { o.trace = vm::trace_for(c.value); })), c.expected);
    }
    // A null value turns the trace off, unlike the empty string, which traces every method.
    EXPECT_FALSE(vm::trace_for(nullptr).on);
}

TEST(Trace, ErrorLine) {
    EXPECT_EQ(calls_and_fails(with([](vm::Options& o) { o.error_lines = true; })), "[vm error] B:Main() +24 op6\n");
}

// A body that the translated records run whole, ending where closing the
// frame fails.
TEST(Trace, AnErrorAsAMethodEndsNamesTheInstructionRunLast) {
    VmAssembler main;
    // Enter takes 12 bytes and the load with its inline value 16, which puts Increment at +28.
    main.enter(32).load_u32(8, 5).op(Op::Increment, {8});
    vm::CompiledMethod m = testkit::make_method("B:Main()", main.code(), 32, false);
    vm::ClassInstance local;
    local.offset = 4;
    // The local instance gives the frame something to close, and closing it is what calls the
    // throwing hook below.
    m.instances.push_back(local);
    testkit::VmRig rig(ClassBuilder().method(m).build());
    rig.reopen(with([](vm::Options& o) { o.error_lines = true; }));
    rig.host.on_close_instance = [](vm::Executor&, std::uint32_t) { throw vm::VMError("vm: closing failed"); };
    // The error comes after Increment has finished, when the code has run out at +36. The line
    // must still name +28, the last instruction run.
    EXPECT_EQ(traced([&] {
                  rig.start("B:Main()");
                  EXPECT_THROW(rig.executor->pulse(), vm::VMError);
              }),
              "[vm error] B:Main() +28 op126\n");
}

// A call line needs both the option and the instance's flag. Main, which is started and not
// called, gets no line.
TEST(Trace, CallsOfTracedInstances) {
    const vm::Options calls = with([](vm::Options& o) { o.call_lines = true; });
    EXPECT_EQ(calls_and_fails(calls, true), "[call]     B:f()\n");
    EXPECT_EQ(calls_and_fails(calls, false), "") << "the instance's trace_calls is clear";
}

// A trace and a message of one value, and then a trace whose list holds a
// slot outside the stack.
TEST(Trace, ScriptTraces) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        VmAssembler main;
        // The flag true marks a message as a trace. The last one names slot 0x100000, far outside
        // the stack, and so fails if its values are read at all.
        main.enter(32).load_u32(8, 42).message({{8, 6}}, true).message({{8, 6}}).message({{0x100000, 6}}, true);
        testkit::VmRig rig(ClassBuilder().method(testkit::make_method("B:Main()", main.code(), 32, false)).build());
        rig.reopen(with([&](vm::Options& o) { o.script_traces = on; }));
        rig.start("B:Main()");
        std::string error;
        // The pulse throws in one of the two rounds only, so the error is caught by hand and left
        // empty in the other.
        try {
            rig.executor->pulse();
        } catch (const vm::MemoryError& e) {
            error = e.what();
        }
        if (on) {
            // Compares the 15 characters of "vm: bad address" and leaves out the address that
            // follows.
            EXPECT_EQ(error.substr(0, 15), "vm: bad address");
            EXPECT_EQ(rig.host.messages, (std::vector<std::string>{"TRACE 42", "42"}));
        } else {
            EXPECT_EQ(error, "") << "without the option a trace formats nothing, so its bad slot raises nothing";
            EXPECT_EQ(rig.host.messages, std::vector<std::string>{"42"});
        }
    }
}

}  // namespace
