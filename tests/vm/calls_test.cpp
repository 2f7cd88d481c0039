// Script calls run inside the calling loop on the translated records and the
// instruction loop, and as nested runs on the reference interpreter. Each
// program here calls deep, past the nesting limit, into a runaway or past
// the limit of nested runs, yields inside a callee, enters states, and fails
// inside a callee; every loop must end alike: the same pulses and error, the
// same counts, frames and stack bytes, the same error lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "testkit/expect.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using testkit::at;
using testkit::VmAssembler;
using vm::Op;

// Code written into a method where it stands (its labels are the method's).
using Part = std::function<void(VmAssembler&)>;

// Method 1, "B:f(int)": f(n) calls f(n - 1) until n is 0, where it runs
// `bottom`; each level also runs `each` before its call. Each level's frame
// is `frame` bytes, the callee's at `offset` in it. A virtual call names
// event 0, which Main's event table leads to method 1.
// With `argument`, n - 1 is made by a copy, a constant and that operation
// (Subtract or Add of -1), as the compiler writes f(n - 1). `after` runs
// at each level once its call has returned.
VmAssembler recursive(const Part& bottom = {}, const Part& each = {}, std::uint32_t frame = 32,
                      std::uint32_t offset = 16, Op call = Op::Call, Op argument = Op::Nop89,
                      const Part& after = {}) {
    VmAssembler f;
    f.enter(frame).op(Op::Move, {8, 0});
    if (each) each(f);
    f.op(Op::JumpIfZero, {8, at("bottom")});
    if (argument == Op::Nop89)
        f.op(Op::Move, {offset, 0}).op(Op::Decrement, {offset});
    else
        f.op(Op::CopySlots, {offset, 0, 4})
            .load_u32(offset + 8, argument == Op::Subtract141 ? 1u : 0xFFFFFFFFu)
            .op(argument, {offset, offset + 8});
    f.op(call, {call == Op::Call ? 1 : 0, offset});
    if (after) after(f);
    f.op(Op::Return);
    f.label("bottom");
    if (bottom) bottom(f);
    f.op(Op::Return);
    return f;
}

vm::CompiledMethod function(const std::string& name, const VmAssembler& code, std::uint32_t params = 4) {
    vm::CompiledMethod m = testkit::make_method(name, code.code(), 32);
    m.param_size = params;
    return m;
}

// Main calls method 1 with n in its argument, once a pulse `times` times.
VmAssembler caller(std::uint32_t n, int times = 1) {
    VmAssembler main;
    main.enter(32).load_u32(8, std::uint32_t(times));
    main.label("again").load_u32(16, n).op(Op::Call, {1, 16}).op(Op::Yield).op(Op::Decrement, {8});
    main.op(Op::JumpIfZero, {8, at("done")}).op(Op::Jump, {at("again")});
    main.label("done").op(Op::Return);
    return main;
}

struct Program {
    const char* name;
    std::vector<vm::CompiledMethod> methods;  // the first is the state "B:Main()"
};

std::string outcome(const Program& p, vm::Executor::Interpreter interpreter, bool error_lines = false) {
    testkit::ClassBuilder b;
    for (const vm::CompiledMethod& m : p.methods) b.method(m);
    testkit::VmRig rig(b.build(), 0x4000);
    vm::Options options;
    options.interpreter = interpreter;
    options.error_lines = error_lines;
    rig.reopen(options);
    vm::Executor& e = *rig.executor;
    std::string out;
    const auto note = [&](const std::string& what) {
        out += what + " instructions " + std::to_string(e.instructions) + " steps " + std::to_string(e.steps()) +
               " running " + std::to_string(e.running) + " frames";
        for (const auto& s : e.status()) out += " " + s.method->name() + "+" + std::to_string(s.offset);
        out += "; ";
    };
    // A native sees the frames as they stand.
    rig.host.on_intrinsic = [&](vm::Executor&, std::uint32_t, std::uint32_t) { note("native"); };
    try {
        e.start(rig.method("B:Main()"));
        for (int i = 0; i < 12; ++i) {
            const bool finished = e.pulse();
            note(finished ? "finished" : "pulse");
            if (finished) break;
        }
    } catch (const std::exception& x) {
        note(std::string("error ") + x.what());
    }
    out += "stack";
    std::uint64_t digest = 1469598103934665603ull;
    for (std::uint32_t i = 0; i < e.stack_size; i += 4) digest = (digest ^ rig.u32_at(i)) * 1099511628211ull;
    return out + " " + std::to_string(digest);
}

// A loop of `rounds` rounds of three instructions.
Part spin(std::uint32_t rounds) {
    return [rounds](VmAssembler& a) {
        a.load_u32(24, rounds).label("spin").op(Op::Decrement, {24}).op(Op::JumpIfZero, {24, at("spun")});
        a.op(Op::Jump, {at("spin")}).label("spun");
    };
}

std::vector<Program> programs() {
    const auto main = [](const VmAssembler& a) {
        vm::CompiledMethod m = testkit::make_method("B:Main()", a.code(), 32, false);
        m.event_table = {1};
        return m;
    };
    const Part forever = [](VmAssembler& a) { a.label("loop").op(Op::Jump, {at("loop")}); };
    const Part yield = [](VmAssembler& a) { a.op(Op::Yield); };
    const Part host_op = [](VmAssembler& a) { a.op(vmtest::kHostOpcode, {0, 0, 0}); };
    VmAssembler no_entry;  // returns at once: its first run ends at the return
    no_entry.op(Op::Return);
    VmAssembler yield_first;  // yields before its entry
    yield_first.op(Op::Yield).enter(32).op(Op::Return);
    VmAssembler state_body;  // a state: entered, yields, returns
    state_body.enter(32).op(Op::Increment, {4}).op(Op::Yield).op(Op::Return);
    VmAssembler enter_state;  // a function that enters state 2
    enter_state.enter(32).op(Op::Call, {2, 16}).op(Op::Return);
    const auto state = [](const VmAssembler& a) { return testkit::make_method("B:S()", a.code(), 32, false); };
    // The bottom's result copied just before its return.
    const Part result = [](VmAssembler& a) { a.op(Op::CopySlots, {12, 8, 4}); };
    const Part drop = [](VmAssembler& a) { a.op(Op::DropCallerFrames); };
    const Part tables = [](VmAssembler& a) { a.op(Op::ParamInstancesGrow, {2}); };
    const Part native = [](VmAssembler& a) { a.op(Op::CallNative, {0, 24}); };
    // Writes four bytes of the method's own code (inline data that nothing
    // runs): every caller returns to code written since its call.
    // Stores through the null address in slot 24 (a local, so 0).
    const Part bad_store = [](VmAssembler& a) { a.op(Op::StoreTo, {8, 24, 4}); };
    // The result copied, then slot 8 tested: the returned value goes on.
    const Part copy_result = [](VmAssembler& a) { a.op(Op::CopySlots, {12, 16, 4}).op(Op::Increment, {12}); };
    const Part write_code = [](VmAssembler& a) {
        a.op(Op::LoadDataAddress, {24, 4}, testkit::bytes("abcd")).op(Op::StoreTo, {8, 24, 4});
    };

    return {
        {"deep recursion", {main(caller(150, 3)), function("B:f(int)", recursive())}},
        {"recursion past the nesting limit", {main(caller(400)), function("B:f(int)", recursive())}},
        {"a runaway at depth five", {main(caller(5)), function("B:f(int)", recursive(forever))}},
        {"levels under their own limit, together past the nested one", {main(caller(6)), function("B:f(int)", recursive({}, spin(600'000)))}},
        {"each level past its own limit", {main(caller(6)), function("B:f(int)", recursive({}, spin(700'000)))}},
        {"runs past the limit of nested runs", {main(caller(0, 10)), function("B:f(int)", recursive(spin(900'000)))}},
        {"a result copied as the bottom returns", {main(caller(40, 2)), function("B:f(int)", recursive(result))}},
        {"an argument's subtract with the call", {main(caller(150, 3)), function("B:f(int)", recursive({}, {}, 32, 16, Op::Call, Op::Subtract141))}},
        {"an argument's add with the call", {main(caller(400)), function("B:f(int)", recursive({}, {}, 32, 16, Op::Call, Op::Add140))}},
        {"an argument's subtract with the call, levels past their limit",
         {main(caller(6)), function("B:f(int)", recursive({}, spin(700'000), 32, 16, Op::Call, Op::Subtract141))}},
        {"an argument's subtract with the call, a yield at every depth",
         {main(caller(4, 2)), function("B:f(int)", recursive({}, yield, 32, 16, Op::Call, Op::Subtract141))}},
        {"an argument's subtract with the call, past the stack block",
         {main(caller(100)), function("B:f(int)", recursive({}, {}, 1024, 512, Op::Call, Op::Subtract141))}},
        {"an argument's subtract with a virtual call",
         {main(caller(100, 2)), function("B:f(int)", recursive({}, {}, 32, 16, Op::CallVirtual, Op::Subtract141))}},
        {"an error in the caller once its call has returned",
         {main(caller(5, 2)), function("B:f(int)", recursive({}, {}, 32, 16, Op::Call, Op::Subtract141, bad_store))}},
        {"an error as the caller goes on after a direct call",
         {main(caller(5, 2)), function("B:f(int)", recursive({}, {}, 32, 16, Op::Call, Op::Nop89, bad_store))}},
        {"a result used after the return, levels past their limit",
         {main(caller(6)), function("B:f(int)", recursive({}, spin(700'000), 32, 16, Op::Call, Op::Subtract141, copy_result))}},
        {"a result used after the return, a yield at the bottom",
         {main(caller(6, 2)), function("B:f(int)", recursive(yield, {}, 32, 16, Op::Call, Op::Subtract141, copy_result))}},
        {"a native at every depth", {main(caller(4, 2)), function("B:f(int)", recursive({}, native, 32, 16, Op::Call, Op::Subtract141))}},
        {"a native at the bottom and after every return",
         {main(caller(4, 2)), function("B:f(int)", recursive(native, {}, 32, 16, Op::Call, Op::Subtract141, native))}},
        {"a yield at depth three", {main(caller(3, 2)), function("B:f(int)", recursive(yield))}},
        {"a yield at every depth", {main(caller(4, 2)), function("B:f(int)", recursive({}, yield))}},
        {"a host opcode at depth four", {main(caller(4)), function("B:f(int)", recursive(host_op))}},
        {"recursion past the stack block", {main(caller(100)), function("B:f(int)", recursive({}, {}, 1024, 512))}},
        {"caller frames dropped at depth four", {main(caller(4, 2)), function("B:f(int)", recursive(drop))}},
        {"instance tables at every depth", {main(caller(5, 2)), function("B:f(int)", recursive({}, tables))}},
        {"virtual calls walking past 64 frames", {main(caller(100, 2)), function("B:f(int)", recursive({}, {}, 32, 16, Op::CallVirtual))}},
        {"code written at depth three", {main(caller(3, 3)), function("B:f(int)", recursive(write_code))}},
        {"a callee without an entry", {main(caller(0, 2)), function("B:f(int)", no_entry)}},
        {"a callee that yields before its entry", {main(caller(0, 2)), function("B:f(int)", yield_first)}},
        {"a state entered from a state", {main(caller(0, 2)), state(state_body)}},
        {"a state entered from a function", {main(caller(0, 2)), function("B:f(int)", enter_state), state(state_body)}},
    };
}

TEST(CallsInTheLoop, EveryLoopEndsAsTheReference) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const std::string reference = outcome(p, vm::Executor::Interpreter::reference);
        EXPECT_EQ(outcome(p, vm::Executor::Interpreter::translated), reference);
        EXPECT_EQ(outcome(p, vm::Executor::Interpreter::fast), reference);
    }
}

// The error lines of every program, as each loop writes them.
std::string error_lines(vm::Executor::Interpreter interpreter) {
    testing::internal::CaptureStderr();
    for (const Program& p : programs()) {
        std::fprintf(stderr, "%s\n", p.name);
        outcome(p, interpreter, true);
    }
    return testing::internal::GetCapturedStderr();
}

TEST(CallsInTheLoop, ErrorLinesAsTheReference) {
    const std::string reference = error_lines(vm::Executor::Interpreter::reference);
    EXPECT_NE(reference.find("[vm error] B:f(int) +"), std::string::npos);
    EXPECT_EQ(error_lines(vm::Executor::Interpreter::translated), reference);
    EXPECT_EQ(error_lines(vm::Executor::Interpreter::fast), reference);
}

}  // namespace
