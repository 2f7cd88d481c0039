// The trace switches are read once per process, so each case runs this test
// binary again with the variables set and reads what the child wrote to
// standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testkit/child_test.h"
#include "testkit/temp_dir.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using testkit::ClassBuilder;
using testkit::VmAssembler;
using vm::Op;

// The child's script: Main calls f, then runs an opcode the host refuses.
TEST(TraceChild, DISABLED_Run) {
    VmAssembler main, f;
    main.enter(32).op(Op::Call, {1, 16}).op(vmtest::kHostOpcode, {0, 0, 0});
    f.enter(8);
    testkit::VmRig rig(ClassBuilder()
                           .method(testkit::make_method("B:Main()", main.code(), 32, false))
                           .method(testkit::make_method("B:f()", f.code(), 8))
                           .build());
    rig.instance.trace_calls = std::getenv("CHILD_TRACE_CALLS") != nullptr;
    rig.start("B:Main()");
    try {
        rig.executor->pulse();
    } catch (const vm::VMError&) {
    }
}

// The second child's script: a trace and a message of one value, and then a
// trace whose list holds a slot outside the stack. Messages go to standard error.
TEST(ScriptTraceChild, DISABLED_Run) {
    VmAssembler main;
    main.enter(32).load_u32(8, 42).message({{8, 6}}, true).message({{8, 6}}).message({{0x100000, 6}}, true);
    testkit::VmRig rig(ClassBuilder().method(testkit::make_method("B:Main()", main.code(), 32, false)).build());
    rig.start("B:Main()");
    try {
        rig.executor->pulse();
    } catch (const vm::MemoryError& e) {
        std::fprintf(stderr, "%s\n", std::string(e.what()).substr(0, 15).c_str());
    }
    for (const std::string& m : rig.host.messages) std::fprintf(stderr, "message: %s\n", m.c_str());
}

// The third child's script: a body that the translated records run whole,
// ending where closing the frame fails.
TEST(EndErrorChild, DISABLED_Run) {
    VmAssembler main;
    main.enter(32).load_u32(8, 5).op(Op::Increment, {8});
    vm::CompiledMethod m = testkit::make_method("B:Main()", main.code(), 32, false);
    vm::ClassInstance local;
    local.offset = 4;
    m.instances.push_back(local);
    testkit::VmRig rig(ClassBuilder().method(m).build());
    rig.host.on_close_instance = [](vm::Executor&, std::uint32_t) { throw vm::VMError("vm: closing failed"); };
    rig.start("B:Main()");
    try {
        rig.executor->pulse();
    } catch (const vm::VMError&) {
    }
}

std::string run_child(const std::string& environment, const std::string& child = "TraceChild") {
    return testkit::run_child_test(environment, child);
}

TEST(Trace, NothingWithoutSwitches) {
    EXPECT_EQ(run_child("-u TARNEK_TRACE -u TARNEK_CALLS -u TARNEK_DEBUG_VM_ERRORS"), "");
}

TEST(Trace, EveryInstruction) {
    const std::string expected =
        "[vm] B:Main() +0 op1 base=0 frames=1\n"
        "[vm] B:Main() +12 op34 base=0 frames=1\n"
        "[vm] B:f() +0 op1 base=16 frames=2\n"
        "[vm] B:Main() +24 op6 base=0 frames=1\n";
    EXPECT_EQ(run_child("TARNEK_TRACE=1"), expected);
    EXPECT_EQ(run_child("TARNEK_TRACE="), expected) << "an empty value is part of every name";
}

TEST(Trace, InstructionsOfMatchingMethods) {
    EXPECT_EQ(run_child("TARNEK_TRACE='f('"), "[vm] B:f() +0 op1 base=16 frames=2\n");
}

TEST(Trace, ErrorLine) {
    EXPECT_EQ(run_child("TARNEK_DEBUG_VM_ERRORS=1"), "[vm error] B:Main() +24 op6\n");
}

TEST(Trace, AnErrorAsAMethodEndsNamesTheInstructionRunLast) {
    EXPECT_EQ(run_child("TARNEK_DEBUG_VM_ERRORS=1", "EndErrorChild"), "[vm error] B:Main() +28 op126\n");
}

TEST(Trace, CallsOfTracedInstances) {
    EXPECT_EQ(run_child("TARNEK_CALLS=1 CHILD_TRACE_CALLS=1"), "[call]     B:f()\n");
    EXPECT_EQ(run_child("TARNEK_CALLS=1"), "") << "the instance's trace_calls is clear";
}

TEST(Trace, ScriptTraces) {
    EXPECT_EQ(run_child("-u TARNEK_SCRIPT_TRACE", "ScriptTraceChild"), "message: 42\n")
        << "without the switch a trace formats nothing, so its bad slot raises nothing";
    EXPECT_EQ(run_child("TARNEK_SCRIPT_TRACE=", "ScriptTraceChild"),
              "vm: bad address\nmessage: TRACE 42\nmessage: 42\n");
}

}  // namespace
