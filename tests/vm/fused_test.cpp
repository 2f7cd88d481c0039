// The fast loop runs the compiler's fixed idioms (a compare with a constant
// and a branch, an operation with a constant operand, an operation stored
// back, the step of a loop, two copies or a copy and a constant, a compare
// and its branch) as one handler each. Here each idiom runs on
// both interpreters, whole and broken at every instruction of it: by a slot
// outside the stack block, a jump past the code, code that ends inside it,
// and the runaway limit falling on each of its instructions. All must end
// alike: the same error, position, counts and stack bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/byte_order.h"
#include "vm/elements.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using testkit::at;
using testkit::VmAssembler;
using vm::Op;

constexpr std::uint32_t kFar = 0x7FFFFFF0;  // a slot outside any stack block

// Everything a run can show, as text.
// With `members`, the instance has 16 bytes of members holding 11, 22, 33, 44.
std::string outcome(const std::vector<std::uint8_t>& code, vm::Executor::Interpreter interpreter,
                    bool members = false) {
    testkit::VmRig rig(testkit::ClassBuilder().method(testkit::make_method("B:T()", code, vmtest::kFrame, false)).build());
    rig.executor->interpreter = interpreter;
    if (members) {
        rig.instance.members = rig.memory.alloc(16, 8);
        rig.instance.members_size = 16;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t v = 11 * (i + 1);
            std::memcpy(rig.memory.ptr(rig.instance.members + 4 * i, 4), &v, 4);
        }
    }
    vm::Executor& e = *rig.executor;
    std::string out;
    try {
        e.start(rig.method("B:T()"));
        for (int i = 0; i < 3 && !e.pulse(); ++i) out += "pulse; ";
        out += "end; ";
    } catch (const std::exception& x) {
        out += std::string("error ") + x.what() + "; ";
    }
    out += "instructions " + std::to_string(e.instructions) + " steps " + std::to_string(e.steps());
    for (const auto& s : e.status()) out += " at " + std::to_string(s.offset);
    out += " stack";
    for (std::uint32_t i = 0; i < 64; i += 4) out += " " + std::to_string(rig.u32_at(i));
    return out;
}

void expect_alike(const std::string& name, const VmAssembler& code, bool members = false) {
    SCOPED_TRACE(name);
    const auto bytes = code.code();
    const std::string reference = outcome(bytes, vm::Executor::Interpreter::reference, members);
    EXPECT_EQ(outcome(bytes, vm::Executor::Interpreter::fast, members), reference);
    EXPECT_EQ(outcome(bytes, vm::Executor::Interpreter::translated, members), reference);
}

// Each idiom with its slot operands given: {copy to, copy from, constant
// slot, compare left, compare right, tested slot} and so on.
VmAssembler& compare_branch(VmAssembler& a, Op compare, std::vector<std::uint32_t> s, std::uint32_t k,
                            testkit::Operand target) {
    return a.op(Op::CopySlots, {s[0], s[1], 4})
        .load_u32(s[2], k)
        .op(compare, {s[3], s[4]})
        .op(Op::JumpIfZero, {s[5], target});
}

VmAssembler& constant_operand(VmAssembler& a, Op op, std::vector<std::uint32_t> s, std::uint32_t k) {
    return a.load_u32(s[0], k).op(op, {s[1], s[2]});
}

VmAssembler& store_back(VmAssembler& a, Op op, std::vector<std::uint32_t> s) {
    return a.op(op, {s[0], s[1]}).op(Op::CopySlots, {s[2], s[3], 4});
}

TEST(Fused, CompareAndBranch) {
    const Op compares[] = {Op::Equal,        Op::NotEqual,      Op::GreaterUnsigned, Op::LessUnsigned,
                           Op::GreaterEqualSigned, Op::LessEqualSigned, Op::GreaterSigned,   Op::LessSigned};
    for (Op compare : compares) {
        for (std::uint32_t k : {0u, 5u, 0x80000000u}) {
            VmAssembler a = vmtest::body();
            a.load_u32(0, 5);
            compare_branch(a, compare, {12, 0, 20, 12, 20, 12}, k, at("taken")).load_u32(40, 1).op(Op::Yield);
            a.label("taken").load_u32(44, 2).op(Op::Yield);
            expect_alike("compare " + std::to_string(int(compare)) + " with " + std::to_string(k), a);
        }
    }
    // Slots that overlap, and a slot outside the block at each position.
    VmAssembler overlap = vmtest::body();
    compare_branch(overlap.load_u32(0, 7), Op::LessSigned, {20, 0, 20, 20, 20, 20}, 9, at("end")).label("end").op(Op::Yield);
    expect_alike("overlapping slots", overlap);
    for (std::size_t i = 0; i < 6; ++i) {
        std::vector<std::uint32_t> s = {12, 0, 20, 12, 20, 12};
        s[i] = kFar;
        VmAssembler a = vmtest::body();
        compare_branch(a, Op::LessSigned, s, 3, at("end")).label("end").op(Op::Yield);
        expect_alike("far slot " + std::to_string(i), a);
    }
    // The compare and the branch alone.
    for (Op compare : compares) {
        VmAssembler a = vmtest::body();
        a.load_u32(0, 5).load_u32(4, 7).op(compare, {0, 4}).op(Op::JumpIfZero, {0, at("taken")}).load_u32(40, 1);
        a.label("taken").op(Op::Yield);
        expect_alike("compare " + std::to_string(int(compare)) + ", branch", a);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<std::uint32_t> s = {0, 4, 0};
        s[i] = kFar;
        VmAssembler a = vmtest::body();
        a.op(Op::LessSigned, {s[0], s[1]}).op(Op::JumpIfZero, {s[2], at("end")}).label("end").op(Op::Yield);
        expect_alike("compare, branch, far slot " + std::to_string(i), a);
    }
    VmAssembler far_jump = vmtest::body();
    compare_branch(far_jump, Op::Equal, {12, 0, 20, 12, 20, 12}, 3, 0x10000).op(Op::Yield);
    expect_alike("a jump past the code", far_jump);
}

TEST(Fused, ConstantOperandAndStoreBack) {
    const Op ops[] = {Op::BitAnd, Op::BitOr, Op::Multiply, Op::Multiply137, Op::Add, Op::Add140, Op::Subtract,
                      Op::Subtract141};
    for (Op op : ops) {
        VmAssembler a = vmtest::body();
        a.load_u32(0, 6).load_u32(4, 0xFFFFFFF0);
        constant_operand(a, op, {8, 0, 8}, 7);
        store_back(a, op, {4, 0, 12, 4});
        store_back(a, op, {16, 16, 16, 16});
        a.op(Op::Yield);
        expect_alike("operation " + std::to_string(int(op)), a);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<std::uint32_t> s = {8, 0, 8};
        s[i] = kFar;
        VmAssembler a = vmtest::body();
        constant_operand(a, Op::Add, s, 1).op(Op::Yield);
        expect_alike("constant operand, far slot " + std::to_string(i), a);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        std::vector<std::uint32_t> s = {4, 0, 12, 4};
        s[i] = kFar;
        VmAssembler a = vmtest::body();
        store_back(a, Op::Multiply137, s).op(Op::Yield);
        expect_alike("store back, far slot " + std::to_string(i), a);
    }
}

TEST(Fused, CopyPairs) {
    for (const bool load : {false, true}) {
        const auto pair = [&](VmAssembler& a, std::vector<std::uint32_t> s) -> VmAssembler& {
            a.op(Op::CopySlots, {s[0], s[1], 4});
            return load ? a.load_u32(s[2], 77) : a.op(Op::CopySlots, {s[2], s[3], 4});
        };
        VmAssembler whole = vmtest::body();
        whole.load_u32(0, 5).load_u32(4, 6);
        pair(whole, {8, 0, 12, 4});
        pair(whole, {20, 4, 24, 0});
        pair(whole, {16, 16, 16, 16}).op(Op::Yield);
        expect_alike(load ? "copy, load" : "copy, copy", whole);
        for (std::size_t i = 0; i < 4; ++i) {
            std::vector<std::uint32_t> s = {8, 0, 12, 4};
            s[i] = kFar;
            VmAssembler a = vmtest::body();
            pair(a, s).op(Op::Yield);
            expect_alike(std::string(load ? "copy, load" : "copy, copy") + ", far slot " + std::to_string(i), a);
        }
    }
}

TEST(Fused, ACopyOfAnotherSizeIsNotPaired) {
    // The second copy's source slot (4) and size sit where a paired copy
    // of 4 bytes would have them the other way round.
    for (const std::uint32_t size : {0u, 1u, 8u, 1000u}) {
        VmAssembler a = vmtest::body();
        a.load_u32(0, 5).load_u32(4, 6).load_u32(8, 7);
        a.op(Op::CopySlots, {12, 0, 4}).op(Op::CopySlots, {20, 4, size}).op(Op::Yield);
        expect_alike("a copy of " + std::to_string(size) + " bytes", a);
    }
}

TEST(Fused, LoopStep) {
    VmAssembler a = vmtest::body();
    a.load_u32(4, 3).label("top").op(Op::Decrement, {4}).op(Op::JumpIfZero, {4, at("done")});
    a.op(Op::Increment, {0}).op(Op::Jump, {at("top")});
    a.label("done").op(Op::Yield);
    expect_alike("a loop", a);
    VmAssembler far = vmtest::body();
    far.op(Op::Increment, {kFar}).op(Op::Jump, {0});
    expect_alike("a far slot", far);
    VmAssembler past = vmtest::body();
    past.op(Op::Increment, {0}).op(Op::Jump, {0x10000});
    expect_alike("a jump past the code", past);
}

// `if (++c == K)`: an increment, then the test of the incremented slot
// against a constant, with each compare, at the constant and one short of
// it; with the copy's or the constant's slot the incremented one; with the
// instruction after the branch a jump; and in a loop that yields when the
// test is met, as a yield counter does.
TEST(Fused, AnIncrementTestedAgainstAConstant) {
    const Op compares[] = {Op::Equal,        Op::NotEqual,      Op::GreaterUnsigned, Op::LessUnsigned,
                           Op::GreaterEqualSigned, Op::LessEqualSigned, Op::GreaterSigned,   Op::LessSigned};
    for (Op compare : compares) {
        for (std::uint32_t start : {4u, 5u, 0xFFFFFFFFu}) {
            VmAssembler a = vmtest::body();
            a.load_u32(0, start).op(Op::Increment, {0});
            compare_branch(a, compare, {12, 0, 20, 12, 20, 12}, 5, at("taken")).load_u32(40, 1).op(Op::Yield);
            a.label("taken").load_u32(44, 2).op(Op::Yield);
            expect_alike("compare " + std::to_string(int(compare)) + " after " + std::to_string(start), a);
        }
    }
    const struct {
        const char* name;
        std::vector<std::uint32_t> slots;
    } shapes[] = {
        {"the copy to the incremented slot", {0, 0, 20, 0, 20, 0}},
        {"the constant to the incremented slot", {12, 0, 0, 12, 0, 12}},
        {"the constant to the copy's slot", {12, 0, 12, 12, 12, 12}},
    };
    for (const auto& shape : shapes) {
        VmAssembler a = vmtest::body();
        a.load_u32(0, 6).op(Op::Increment, {0});
        compare_branch(a, Op::Equal, shape.slots, 7, at("taken")).load_u32(40, 1).op(Op::Yield);
        a.label("taken").load_u32(44, 2).op(Op::Yield);
        expect_alike(shape.name, a);
    }
    VmAssembler jump = vmtest::body();
    jump.op(Op::Increment, {0});
    compare_branch(jump, Op::NotEqual, {12, 0, 20, 12, 20, 12}, 1, at("other")).op(Op::Jump, {at("end")});
    jump.label("other").load_u32(40, 1).label("end").op(Op::Yield);
    expect_alike("a branch with a jump after it", jump);
    VmAssembler loop = vmtest::body();
    loop.label("top").op(Op::Increment, {4});
    compare_branch(loop, Op::Equal, {12, 4, 20, 12, 20, 12}, 3, at("next")).op(Op::Clear, {4}).op(Op::Yield);
    loop.label("next").op(Op::Increment, {0}).op(Op::CopySlots, {16, 0, 4}).load_u32(24, 10);
    loop.op(Op::LessSigned, {16, 24}).op(Op::JumpIfZero, {16, at("out")}).op(Op::Jump, {at("top")});
    loop.label("out").op(Op::Yield);
    expect_alike("a yield counter in a loop", loop);
}

TEST(Fused, CodeThatEndsInsideAnIdiom) {
    VmAssembler whole = vmtest::body();
    compare_branch(whole, Op::LessSigned, {12, 0, 20, 12, 20, 12}, 3, 0);
    constant_operand(whole, Op::Add, {8, 0, 8}, 1);
    store_back(whole, Op::Add, {4, 0, 12, 4});
    whole.op(Op::CopySlots, {4, 0, 4}).op(Op::CopySlots, {8, 0, 4}).op(Op::CopySlots, {4, 0, 4}).load_u32(8, 1);
    whole.op(Op::Equal, {4, 8}).op(Op::JumpIfZero, {4, 0});
    whole.op(Op::Increment, {0}).op(Op::Jump, {0});
    const auto bytes = whole.code();
    for (std::size_t cut = 13; cut < bytes.size(); cut += 2) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<std::uint8_t> code(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
        const std::string reference = outcome(code, vm::Executor::Interpreter::reference);
        EXPECT_EQ(outcome(code, vm::Executor::Interpreter::fast), reference);
        EXPECT_EQ(outcome(code, vm::Executor::Interpreter::translated), reference);
    }
}

TEST(Fused, TheRunawayLimitFallsOnEveryInstructionOfAnIdiom) {
    // Loops of the idioms that never yield; the instructions before the
    // loop move the limit across each instruction of each idiom.
    for (int pad = 0; pad < 16; ++pad) {
        VmAssembler a = vmtest::body();
        for (int i = 0; i < pad; ++i) a.op(Op::Nop89, {0});
        a.label("top");
        compare_branch(a, Op::LessSigned, {12, 0, 20, 12, 20, 12}, 0x7FFFFFFF, at("out"));
        constant_operand(a, Op::Add, {8, 8, 24}, 1);
        store_back(a, Op::Add, {4, 0, 28, 4});
        a.op(Op::CopySlots, {32, 0, 4}).op(Op::CopySlots, {36, 0, 4}).op(Op::CopySlots, {40, 0, 4}).load_u32(44, 1);
        a.op(Op::GreaterSigned, {48, 52}).op(Op::JumpIfZero, {48, at("next")}).label("next");
        a.op(Op::Increment, {0}).op(Op::Jump, {at("top")});
        a.label("out").op(Op::Yield);
        expect_alike("padding " + std::to_string(pad), a);
    }
}

TEST(Fused, TheRunawayLimitFallsOnEveryRecordOfAStraightRun) {
    // A run of records counted at its first; the limit falls on each of
    // them, and on the branch that ends the run and the jump back.
    for (int pad = 0; pad < 16; ++pad) {
        VmAssembler a = vmtest::body();
        for (int i = 0; i < pad; ++i) a.op(Op::Nop89, {0});
        a.label("top");
        for (std::uint32_t slot = 4; slot < 48; slot += 4) a.op(Op::Increment, {slot});
        a.op(Op::Decrement, {48}).op(Op::JumpIfZero, {48, at("out")}).op(Op::Jump, {at("top")});
        a.label("out").op(Op::Yield);
        expect_alike("padding " + std::to_string(pad), a);
    }
}

// The shapes that only the translated records fuse: an operation after one
// or two copies, floats, stores back after copies, branches on a negation or
// a decrement, a loop test of two slots, and the instance's members.
TEST(Fused, TranslatedShapes) {
    const Op floats[] = {Op::FloatAdd,          Op::FloatSubtract,  Op::FloatMultiply, Op::FloatGreaterEqual,
                         Op::FloatLessEqual,    Op::FloatGreater,   Op::FloatLess};
    for (Op op : floats) {
        for (const float y : {2.25f, -0.0f, std::nanf("")}) {
            VmAssembler a = vmtest::body();
            a.load_f32(0, 1.5f).load_f32(4, y);
            a.op(Op::CopySlots, {8, 0, 4}).op(op, {8, 4});                               // copy, operation
            a.op(Op::CopySlots, {12, 4, 4}).op(Op::CopySlots, {16, 0, 4}).op(op, {12, 16});  // two copies
            a.op(Op::CopySlots, {20, 0, 4}).load_f32(24, y).op(op, {20, 24});             // copy, constant
            a.load_f32(28, y).op(op, {0, 28}).op(Op::CopySlots, {32, 0, 4});             // constant, store back
            a.op(Op::CopySlots, {36, 4, 4}).op(op, {36, 0}).op(Op::JumpIfZero, {36, at("skip")}).load_u32(40, 1);
            a.label("skip").op(Op::Yield);
            expect_alike("float op " + std::to_string(int(op)) + " with " + std::to_string(y), a);
        }
    }
    for (Op op : {Op::LogicalAnd, Op::LogicalOr, Op::Add, Op::LessUnsigned}) {
        VmAssembler a = vmtest::body();
        a.load_u32(0, 0).load_u32(4, 9);
        a.op(Op::CopySlots, {8, 0, 4}).op(Op::CopySlots, {12, 4, 4}).op(op, {8, 12}).op(Op::CopySlots, {16, 8, 4});
        a.op(Op::CopySlots, {20, 4, 4}).op(Op::CopySlots, {20, 20, 4}).op(op, {20, 20}).op(Op::CopySlots, {20, 20, 4});
        a.op(Op::Yield);
        expect_alike("two copies, operation " + std::to_string(int(op)) + ", store back", a);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        std::vector<std::uint32_t> s = {8, 0, 12, 4, 16};
        s[i] = kFar;
        VmAssembler a = vmtest::body();
        a.op(Op::CopySlots, {s[0], s[1], 4}).op(Op::CopySlots, {s[2], s[3], 4}).op(Op::Add, {s[0], s[2]});
        a.op(Op::CopySlots, {s[4], s[0], 4}).op(Op::Yield);
        expect_alike("two copies, store back, far slot " + std::to_string(i), a);
    }

    VmAssembler branches = vmtest::body();
    branches.load_u32(4, 3).load_u32(8, 0);
    branches.label("down").op(Op::Increment, {12}).op(Op::Decrement, {4}).op(Op::JumpIfZero, {4, at("flip")});
    branches.op(Op::Jump, {at("down")});
    branches.label("flip").op(Op::Not, {8}).op(Op::JumpIfZero, {8, at("done")}).load_u32(16, 1);
    branches.label("done").op(Op::Not, {8}).op(Op::JumpIfZero, {8, at("end")}).load_u32(20, 1);
    branches.label("end").op(Op::Yield);
    expect_alike("branches on a decrement and a negation", branches);
    // Each branch also stands for the jump after it.
    VmAssembler jumps = vmtest::body();
    jumps.load_u32(4, 4).op(Op::Jump, {at("test")});
    jumps.label("top").op(Op::Add, {12, 4}).label("test").op(Op::Decrement, {4}).op(Op::JumpIfZero, {4, at("x")});
    jumps.op(Op::Jump, {at("top")}).label("x").load_u32(16, 1).op(Op::JumpIfZero, {16, at("y")}).op(Op::Jump, {at("z")});
    jumps.label("y").load_u32(20, 1).label("z").op(Op::CopySlots, {24, 4, 4}).op(Op::Equal, {24, 16});
    jumps.op(Op::JumpIfZero, {24, at("end")}).op(Op::Jump, {at("end")}).label("end").op(Op::Yield);
    expect_alike("branches that stand for the jump after them", jumps);

    // for (i = 0; i < n; i++) with the test on two slots, and on a moved slot.
    for (const bool moved : {false, true}) {
        VmAssembler a = vmtest::body();
        a.load_u32(4, 5).label("top");
        if (moved)
            a.op(Op::Move, {8, 0});
        else
            a.op(Op::CopySlots, {8, 0, 4}).op(Op::CopySlots, {12, 4, 4});
        a.op(Op::LessSigned, {8, moved ? 4u : 12u}).op(Op::JumpIfZero, {8, at("out")});
        a.op(Op::Add, {16, 0}).op(Op::Increment, {0}).op(Op::Jump, {at("top")});
        a.label("out").op(Op::Yield);
        expect_alike(moved ? "a loop tested on a moved slot" : "a loop tested on two slots", a);
    }

    // while (j <= n) j = j + i: the jump back runs the test, of each shape.
    for (int shape = 0; shape < 3; ++shape) {
        VmAssembler a = vmtest::body();
        a.load_u32(4, 3).load_u32(8, 20).label("top");
        if (shape == 0) a.op(Op::CopySlots, {12, 0, 4}).op(Op::CopySlots, {16, 8, 4}).op(Op::LessEqualSigned, {12, 16});
        if (shape == 1) a.op(Op::CopySlots, {12, 0, 4}).load_u32(16, 20).op(Op::LessEqualSigned, {12, 16});
        if (shape == 2) a.op(Op::CopySlots, {12, 0, 4}).op(Op::LessEqualSigned, {12, 8});
        a.op(Op::JumpIfZero, {12, at("out")}).op(Op::CopySlots, {12, 0, 4}).op(Op::Add, {12, 4});
        a.op(Op::CopySlots, {0, 12, 4}).op(Op::Increment, {24}).op(Op::Jump, {at("top")});
        a.label("out").op(Op::Yield);
        expect_alike("a jump back to a loop test of shape " + std::to_string(shape), a);
    }

    // Conversions, with values out of the int range, a NaN and a negative zero.
    VmAssembler conversions = vmtest::body();
    const float values[] = {2.75f, -2.75f, 3e9f, -3e9f, std::nanf(""), -0.0f};
    for (std::uint32_t i = 0; i < std::size(values); ++i)
        conversions.load_f32(4 * i, values[i]).op(Op::IntFromFloat87, {4 * i});
    const std::uint32_t ints[] = {16777217u, 0x80000000u, 0xFFFFFFFFu};
    for (std::uint32_t i = 0; i < std::size(ints); ++i) {
        conversions.load_u32(24 + 8 * i, ints[i]).op(Op::FloatFromInt, {24 + 8 * i});
        conversions.load_u32(28 + 8 * i, ints[i]).op(Op::FloatFromUnsigned, {28 + 8 * i});
    }
    conversions.op(Op::IntFromFloat, {kFar}).op(Op::Yield);
    expect_alike("conversions, the last of a far slot", conversions);

    VmAssembler members = vmtest::body();
    members.op(Op::MemberRead, {0, 4, 4}).op(Op::MemberRead, {4, 12, 4}).op(Op::ObjectHandle, {8});
    members.op(Op::InstanceHandle, {12}).op(Op::Yield).op(Op::MemberRead, {16, 13, 4}).op(Op::Yield);
    expect_alike("members, the last past the block", members, true);
    expect_alike("members of an instance without any", members);
}

// Member arrays, as a host keeps them (vm/elements.h), indexed through two
// natives: 0 reads an element (0 past the length), 1 answers an element's
// address, growing the length within the capacity, 0 past it, and raises
// for index 99. The host runs them through its generic call only, through
// direct forms it says nothing of, or through direct forms it declares.
enum class Natives { generic, direct, declared };

void element_native(vm::Executor& e, std::uint32_t index, std::uint32_t frame) {
    vm::Memory& m = e.memory;
    const std::uint32_t self = qb::load_le<std::uint32_t>(m.read(frame, 4));
    const std::uint32_t i = qb::load_le<std::uint32_t>(m.read(frame + 4, 4));
    std::uint32_t answer = 0;
    if (self != 0 && std::int32_t(i) >= 0) {
        const std::uint32_t data = qb::load_le<std::uint32_t>(m.read(self, 4));
        const std::uint32_t length = qb::load_le<std::uint32_t>(m.read(self + 4, 4));
        const std::uint32_t capacity = qb::load_le<std::uint32_t>(m.read(self + 8, 4));
        if (index == 0) {
            if (i < length) answer = qb::load_le<std::uint32_t>(m.read(data + 4 * i, 4));
        } else {
            if (i == 99) throw vm::VMError("test: no element 99");
            if (i < capacity) {
                if (i >= length) qb::store_le(m.ptr(self + 4, 4), i + 1);
                answer = data + 4 * i;
            }
        }
    }
    qb::store_le(m.ptr(frame, 4), answer);
}

struct ElementHost : testkit::RecordingHost {
    Natives natives = Natives::generic;
    void intrinsic(vm::Executor& e, std::uint32_t index, std::uint32_t frame) override {
        element_native(e, index, frame);
    }
    vm::DirectNative direct_native(const vm::ScriptClass&, std::uint32_t index) override {
        if (natives == Natives::generic) return nullptr;
        return index == 0 ? [](vm::Executor& e, std::uint32_t f) { element_native(e, 0, f); }
                          : [](vm::Executor& e, std::uint32_t f) { element_native(e, 1, f); };
    }
    vm::NativeForm native_form(const vm::ScriptClass&, std::uint32_t index) override {
        if (natives != Natives::declared) return vm::NativeForm::opaque;
        return index == 0 ? vm::NativeForm::element_read : vm::NativeForm::element_position;
    }
};

// The instance's members: the array at 0, a null array at 4 (8 bytes). The
// array holds 5 and 6 of room for 4 unless `in_code` gives the address of
// 12 bytes of code to keep its value in; its elements may lie in code too.
struct ElementArrays {
    std::function<std::uint32_t(const vm::ScriptMethod&)> value_in_code, data_in_code;
};

std::string element_outcome(const VmAssembler& code, vm::Executor::Interpreter interpreter, Natives natives,
                            const ElementArrays& arrays = {}) {
    testkit::VmRig rig(testkit::ClassBuilder()
                           .native("CObject", "Read(int)")
                           .native("CObject", "Position(int)")
                           .method(testkit::make_method("B:T()", code.code(), vmtest::kFrame, false))
                           .build());
    ElementHost host;
    host.natives = natives;
    vm::Executor e(rig.memory, host, rig.instance, 0x1000);
    e.interpreter = interpreter;
    vm::ScriptMethod& method = rig.method("B:T()");
    vm::Memory& m = rig.memory;
    const auto put = [&](std::uint32_t at, std::uint32_t v) { qb::store_le(m.ptr(at, 4), v); };
    const std::uint32_t data = arrays.data_in_code ? arrays.data_in_code(method) : m.alloc(16, 8);
    const std::uint32_t value = arrays.value_in_code ? arrays.value_in_code(method) : m.alloc(12, 8);
    if (!arrays.data_in_code) put(data, 5), put(data + 4, 6);
    put(value, data), put(value + 4, 2), put(value + 8, 4);
    rig.instance.members = m.alloc(8, 8);
    rig.instance.members_size = 8;
    put(rig.instance.members, value);
    const std::uint64_t writes = m.code_writes();
    std::string out;
    try {
        e.start(method);
        for (int i = 0; i < 3 && !e.pulse(); ++i) out += "pulse; ";
        out += "end; ";
    } catch (const std::exception& x) {
        out += std::string("error ") + x.what() + "; ";
    }
    out += "instructions " + std::to_string(e.instructions) + " steps " + std::to_string(e.steps());
    for (const auto& st : e.status()) out += " at " + std::to_string(st.offset);
    out += " stack";
    for (std::uint32_t i = 0; i < 64; i += 4) out += " " + std::to_string(qb::load_le<std::uint32_t>(m.read(e.stack + i, 4)));
    out += " array " + std::to_string(qb::load_le<std::uint32_t>(m.read(value + 4, 4)));
    if (!arrays.data_in_code)
        for (std::uint32_t i = 0; i < 4; ++i) out += " " + std::to_string(qb::load_le<std::uint32_t>(m.read(data + 4 * i, 4)));
    out += " code writes " + std::to_string(m.code_writes() - writes);
    return out;
}

void expect_elements_alike(const std::string& name, const VmAssembler& code, const ElementArrays& arrays = {}) {
    SCOPED_TRACE(name);
    using I = vm::Executor::Interpreter;
    const std::string reference = element_outcome(code, I::reference, Natives::generic, arrays);
    for (Natives natives : {Natives::generic, Natives::direct, Natives::declared}) {
        SCOPED_TRACE(int(natives));
        EXPECT_EQ(element_outcome(code, I::fast, natives, arrays), reference);
        EXPECT_EQ(element_outcome(code, I::translated, natives, arrays), reference);
    }
}

// The compiler's element idioms, on the member at `member` with the index
// in slot 0: `x[i] = 7` (slot 20 the value), `x[i] = slot 4`, `if (x[i])
// slot 40++` and `slot 44 = x[i]`.
VmAssembler& store_constant(VmAssembler& a, std::uint32_t member, std::uint32_t k = 7) {
    return a.load_u32(20, k).op(Op::MemberRead, {28, member, 4}).op(Op::CopySlots, {32, 0, 4})
        .op(Op::CallNative, {1, 28}).op(Op::StoreTo, {20, 28, 4});
}
VmAssembler& store_slot(VmAssembler& a, std::uint32_t member) {
    return a.op(Op::CopySlots, {20, 4, 4}).op(Op::MemberRead, {28, member, 4}).op(Op::CopySlots, {32, 0, 4})
        .op(Op::CallNative, {1, 28}).op(Op::StoreTo, {20, 28, 4});
}
VmAssembler& count_if(VmAssembler& a, std::uint32_t member, const std::string& skip) {
    return a.op(Op::MemberRead, {20, member, 4}).op(Op::CopySlots, {24, 0, 4}).op(Op::CallNative, {0, 20})
        .op(Op::JumpIfZero, {20, at(skip)}).op(Op::Increment, {40}).label(skip);
}
VmAssembler& read_to(VmAssembler& a, std::uint32_t member) {
    return a.op(Op::MemberRead, {44, member, 4}).op(Op::CopySlots, {48, 0, 4}).op(Op::CallNative, {0, 44});
}

TEST(Fused, MemberArrayElements) {
    // Every index the natives treat apart: held, a growth, past the
    // capacity (the store goes to address 0), negative, and the one that
    // raises; on the array, the null array and a member past the block.
    for (const std::uint32_t member : {0u, 4u, 8u})
        for (const std::uint32_t i : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu, 99u}) {
            const std::string at_i = "member " + std::to_string(member) + " index " + std::to_string(std::int32_t(i));
            VmAssembler reads = vmtest::body();
            reads.load_u32(0, i);
            count_if(reads, member, "a");
            read_to(reads, member).op(Op::Yield);
            expect_elements_alike("reads, " + at_i, reads);
            VmAssembler stores = vmtest::body();
            stores.load_u32(0, i).load_u32(4, 9);
            store_slot(store_constant(stores, member), member);
            count_if(stores, member, "a");
            read_to(stores, member).op(Op::Yield);
            expect_elements_alike("stores, " + at_i, stores);
        }
    // A branch that stands for the jump after it, in a loop over the array
    // that grows it, and slots that alias: the index read from the native's
    // own frame, the value stored from it.
    VmAssembler loop = vmtest::body();
    loop.label("top").op(Op::CopySlots, {8, 0, 4}).load_u32(12, 4).op(Op::LessSigned, {8, 12});
    loop.op(Op::JumpIfZero, {8, at("out")});
    store_constant(loop, 0, 3);
    loop.op(Op::MemberRead, {20, 0, 4}).op(Op::CopySlots, {24, 0, 4}).op(Op::CallNative, {0, 20});
    loop.op(Op::JumpIfZero, {20, at("next")}).op(Op::Jump, {at("counted")}).label("next").op(Op::Increment, {52});
    loop.label("counted").op(Op::Increment, {40}).op(Op::Increment, {0}).op(Op::Jump, {at("top")});
    loop.label("out").op(Op::MemberRead, {28, 0, 4}).op(Op::CopySlots, {32, 28, 4}).op(Op::CallNative, {1, 28});
    loop.op(Op::StoreTo, {28, 28, 4}).op(Op::Yield);
    expect_elements_alike("a loop that fills the array, and aliased slots", loop);
}

TEST(Fused, TheRunawayLimitFallsOnEveryInstructionOfAnElement) {
    for (int pad = 0; pad < 12; ++pad) {
        VmAssembler a = vmtest::body();
        for (int i = 0; i < pad; ++i) a.op(Op::Nop89, {0});
        a.label("top").op(Op::CopySlots, {8, 52, 4}).load_u32(12, 1 << 30).op(Op::LessSigned, {8, 12});
        a.op(Op::JumpIfZero, {8, at("out")}).op(Op::Increment, {0}).op(Op::BitAnd, {0, 56}).load_u32(56, 3);
        store_constant(a, 0);
        count_if(a, 0, "a");
        // The jump back, apart from the increment, runs the loop's test.
        read_to(a, 0).op(Op::Increment, {52}).op(Op::Nop89, {0}).op(Op::Jump, {at("top")});
        a.label("out").op(Op::Yield);
        expect_elements_alike("padding " + std::to_string(pad), a);
    }
}

TEST(Fused, AnElementInTheCodeItRuns) {
    // The element stored is the constant of the load at "load", so each
    // round loads what the round before stored; then the array's value lies
    // in code, so that growing it writes code from inside the native.
    VmAssembler a = vmtest::body();
    a.label("load").load_u32(4, 100).op(Op::Add, {8, 4}).op(Op::Increment, {0});
    a.op(Op::CopySlots, {12, 0, 4}).load_u32(16, 5).op(Op::LessSigned, {12, 16}).op(Op::JumpIfZero, {12, at("out")});
    a.op(Op::CopySlots, {4, 0, 4}).op(Op::MemberRead, {28, 0, 4}).op(Op::CopySlots, {32, 56, 4}).op(Op::CallNative, {1, 28});
    a.op(Op::StoreTo, {0, 28, 4}).op(Op::Jump, {at("load")});
    a.label("out").op(Op::Yield);
    const std::uint32_t constant = a.offset_of("load") + 12;
    expect_elements_alike("elements in code",
                          a, {.value_in_code = {}, .data_in_code = [=](const vm::ScriptMethod& m) { return m.code_address + constant; }});
    VmAssembler grows = vmtest::body();
    grows.label("value").load(52, std::vector<std::uint8_t>(12, 0)).load_u32(0, 3);
    store_constant(grows, 0).op(Op::Yield);
    const std::uint32_t value = grows.offset_of("value") + 12;
    expect_elements_alike("an array value in code",
                          grows, {.value_in_code = [=](const vm::ScriptMethod& m) { return m.code_address + value; }, .data_in_code = {}});
}

// A loop that stores its counter, with `store` (the address in slot 0, the
// counter in slot 12), into the constant of its own load, through the
// address of the code after `here`: each round loads what the round before
// wrote.
VmAssembler writing_its_own_constant(void (*store)(VmAssembler&)) {
    const auto loop = [store](std::uint32_t constant_offset) {
        VmAssembler a = vmtest::body();
        a.op(Op::LoadDataAddress, {0, 0}).label("here").op(Op::Jump, {at("top")});
        a.label("load").load_u32(4, 100).op(Op::Add, {8, 4}).op(Op::Jump, {at("next")});
        a.label("top").op(Op::OffsetAddress, {0, constant_offset});
        a.label("next").op(Op::Increment, {12}).op(Op::CopySlots, {16, 12, 4}).load_u32(20, 5);
        a.op(Op::LessSigned, {16, 20}).op(Op::JumpIfZero, {16, at("out")});
        store(a);
        a.op(Op::Jump, {at("load")});
        a.label("out").op(Op::Yield);
        return a;
    };
    const VmAssembler layout = loop(0);
    return loop(layout.offset_of("load") + 12 - layout.offset_of("here"));
}

TEST(Fused, CodeWrittenWhileItRunsIsRunAsWritten) {
    const VmAssembler patched =
        writing_its_own_constant([](VmAssembler& a) { a.op(Op::StoreThrough, {0, 0, 4, 12}); });
    expect_alike("a loop that writes its own constant", patched);
    testkit::VmRig rig(testkit::ClassBuilder().method(testkit::make_method("B:T()", patched.code(), vmtest::kFrame, false)).build());
    rig.executor->start(rig.method("B:T()"));
    while (!rig.executor->pulse()) {
    }
    EXPECT_EQ(rig.u32_at(8), 1u + 2 + 3 + 4) << "each round adds the counter the round before stored";
}

TEST(Fused, ACopyAndTheReturnAfterIt) {
    // The result's copy and the return are one record; a return that a jump
    // leads to keeps its own, and a far slot ends as the copy would.
    VmAssembler plain = vmtest::body();
    plain.load_u32(8, 5).op(Op::CopySlots, {4, 8, 4}).op(Op::Return);
    expect_alike("a copy, then the return", plain);
    VmAssembler joined = vmtest::body();
    joined.load_u32(8, 0).op(Op::JumpIfZero, {8, at("ret")}).op(Op::Move, {4, 8}).label("ret").op(Op::Return);
    expect_alike("a return that a jump leads to", joined);
    for (const bool far_from : {false, true}) {
        VmAssembler far = vmtest::body();
        far.load_u32(8, 5).op(Op::CopySlots, {far_from ? 4 : kFar, far_from ? kFar : 8, 4}).op(Op::Return);
        expect_alike(far_from ? "a copy from a far slot" : "a copy to a far slot", far);
    }
    // The runaway limit falls on the copy, on the return, and past them.
    for (std::uint32_t rounds = 666'664; rounds <= 666'666; ++rounds) {
        for (int pad = 0; pad < 3; ++pad) {
            VmAssembler a = vmtest::body();
            for (int i = 0; i < pad; ++i) a.op(Op::Nop89, {0});
            a.load_u32(24, rounds).label("spin").op(Op::Decrement, {24}).op(Op::JumpIfZero, {24, at("spun")});
            a.op(Op::Jump, {at("spin")}).label("spun").op(Op::CopySlots, {4, 24, 4}).op(Op::Return);
            expect_alike("a runaway after " + std::to_string(rounds) + " rounds and " + std::to_string(pad) + " more", a);
        }
    }
}

TEST(Fused, AnArgumentMadeJustBeforeItsCall) {
    // B:T has no method 1: the call after the argument's record fails as the
    // instruction does, after the argument was made; a far slot ends as the
    // copy would.
    for (const std::uint32_t from : {0u, kFar}) {
        VmAssembler a = vmtest::body();
        a.load_u32(0, 7).op(Op::CopySlots, {20, from, 4}).load_u32(28, 1).op(Op::Subtract141, {20, 28});
        a.op(Op::Call, {1, 16}).op(Op::Yield);
        expect_alike(from ? "from a far slot" : "a call of no method", a);
    }
}

TEST(Fused, StoresToAnAddress) {
    // A 4-byte store to the address in a slot has a record of its own: what
    // it refuses, and a store that lands in the code it runs, end alike.
    VmAssembler zero = vmtest::body();
    zero.load_u32(4, 9).op(Op::StoreTo, {4, 0, 4}).op(Op::Yield);
    expect_alike("a store to address 0", zero);
    VmAssembler far = vmtest::body();
    far.load_u32(0, kFar).load_u32(4, 9).op(Op::StoreTo, {4, 0, 4}).op(Op::Yield);
    expect_alike("a store past the top", far);
    expect_alike("a loop that writes its own constant",
                 writing_its_own_constant([](VmAssembler& a) { a.op(Op::StoreTo, {12, 0, 4}); }));
}

TEST(Fused, RecordsWaitForTheRunsTheExecutorAsksFor) {
    VmAssembler t = vmtest::body();
    t.load_u32(4, 1).op(Op::Yield).load_u32(4, 2).op(Op::Yield).load_u32(4, 3).op(Op::Yield).load_u32(4, 4);
    testkit::VmRig rig(testkit::ClassBuilder().method(testkit::make_method("B:T()", t.code(), vmtest::kFrame, false)).build());
    rig.executor->interpreter = vm::Executor::Interpreter::translated;
    rig.executor->runs_before_translation = 2;
    vm::ScriptMethod& m = rig.method("B:T()");
    rig.executor->start(m);
    rig.executor->pulse();  // the entry
    rig.executor->pulse();
    EXPECT_EQ(m.translation.get(), nullptr) << "two runs instruction by instruction";
    EXPECT_EQ(rig.u32_at(4), 1u);
    rig.executor->pulse();
    EXPECT_NE(m.translation.get(), nullptr) << "records from the third run";
    EXPECT_EQ(rig.u32_at(4), 2u);
    rig.executor->pulse();
    EXPECT_EQ(rig.u32_at(4), 3u) << "and on through them";
    EXPECT_EQ(m.retranslations, 0u);
}

TEST(Fused, AWriteToOtherCodeKeepsTheRecords) {
    // B:T writes into the code of B:W; B:T's records stay, B:W's are made again.
    VmAssembler t = vmtest::body();
    t.op(Op::StoreThrough, {0, 0, 4, 4}).op(Op::Yield).op(Op::Yield);
    VmAssembler w = vmtest::body();
    w.load_u32(4, 1).op(Op::Yield);
    testkit::VmRig rig(testkit::ClassBuilder()
                           .method(testkit::make_method("B:T()", t.code(), vmtest::kFrame, false))
                           .method(testkit::make_method("B:W()", w.code(), vmtest::kFrame, false))
                           .build());
    rig.executor->interpreter = vm::Executor::Interpreter::translated;
    vm::ScriptMethod& writer = rig.method("B:T()");
    vm::ScriptMethod& written = rig.method("B:W()");
    rig.executor->start(writer);
    rig.executor->pulse();  // the entry
    const vm::Translation* kept = writer.translation.get();
    ASSERT_NE(kept, nullptr) << "records made when the method first runs";
    EXPECT_EQ(written.translation.get(), nullptr) << "no records for code that has not run";
    rig.set_u32(0, written.code_address + 12 + 12);
    rig.set_u32(4, 7);
    rig.executor->pulse();
    EXPECT_EQ(rig.memory.code_writes(), 1u);
    rig.executor->pulse();
    EXPECT_EQ(writer.translation.get(), kept);
    EXPECT_EQ(writer.translation->made_at, 1u);
    EXPECT_EQ(writer.retranslations, 0u);
    rig.executor->start(written);
    rig.executor->pulse();
    rig.executor->pulse();
    EXPECT_EQ(rig.u32_at(4), 7u) << "the constant as written";
    EXPECT_EQ(written.retranslations, 1u);
}

}  // namespace
