// The integer and float opcodes, as tables of cases: slot 8 holds A, slot 12
// holds B, and the opcode works in place on slot 8.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testkit/expect.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using vm::Op;
using vmtest::bits;

// Operands and results are raw 32-bit patterns, also for floats. The result is the whole word of
// slot 8, so cases of narrow opcodes also check the bytes that must stay untouched.
struct Case {
    Op op;
    std::uint32_t a, b, result;
};

// Each case is assembled and run in a rig of its own, so nothing carries over from one to the
// next. The trace names opcode and operands, since a failure inside the loop would otherwise not
// tell which row it was.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("op " + std::to_string(int(c.op)) + " a " + std::to_string(c.a) + " b " + std::to_string(c.b));
        // The operand count comes from the opcode table, so a row needn't say whether it is unary.
        // Its b is still stored in slot 12 and must survive the run.
        const bool unary = vm::op_info(int(c.op)).operands.size() == 1;
        testkit::VmAssembler body = vmtest::body();
        if (unary)
            body.op(c.op, {8});
        else
            body.op(c.op, {8, 12});
        auto rig = vmtest::body_rig(body);
        vmtest::run_body(*rig, [&](testkit::VmRig& r) {
            r.set_u32(8, c.a);
            r.set_u32(12, c.b);
        });
        EXPECT_EQ(rig->u32_at(8), c.result);
        EXPECT_EQ(rig->u32_at(12), c.b);
    }
}

constexpr std::uint32_t kMinInt = 0x80000000u;
// Unsigned subtraction wraps by definition, so neg(3) is 0xFFFFFFFD, the two's complement pattern
// of -3.
constexpr std::uint32_t neg(std::uint32_t v) { return 0u - v; }

// Arithmetic keeps the low 32 bits: 0x10000 times 0x10001 leaves 0x10000. Division by zero gives
// 0, and signed division truncates towards zero, so -7 / 2 is -3, while the same bits divided
// unsigned give 0x7FFFFFFC. Logical opcodes give 0 or 1, never an operand, and widening fills with
// zeros, so 0x81 becomes 129.
TEST(IntegerOps, ThirtyTwoBit) {
    run_cases({
        {Op::Not, 0, 0, 1}, {Op::Not, 5, 0, 0},
        {Op::Equal, 3, 3, 1}, {Op::Equal, 3, 4, 0},
        {Op::NotEqual, 3, 4, 1}, {Op::NotEqual, 3, 3, 0},
        {Op::BitAnd, 0xF0F0, 0xFF00, 0xF000}, {Op::BitOr, 0xF0F0, 0xFF00, 0xFFF0},
        {Op::LogicalAnd, 2, 3, 1}, {Op::LogicalAnd, 2, 0, 0}, {Op::LogicalAnd, 0, 3, 0},
        {Op::LogicalOr, 0, 0, 0}, {Op::LogicalOr, 0, 3, 1}, {Op::LogicalOr, 5, 0, 1},
        {Op::Increment, 0x7FFFFFFF, 0, kMinInt}, {Op::Decrement, 0, 0, 0xFFFFFFFF},
        {Op::Multiply, 0x10000, 0x10001, 0x10000}, {Op::Multiply137, 0x10000, 0x10001, 0x10000},
        {Op::Multiply, neg(3), 5, neg(15)},
        {Op::DivideUnsigned, neg(7), 2, 0x7FFFFFFC}, {Op::DivideUnsigned, 5, 0, 0},
        {Op::Add, 0xFFFFFFFF, 2, 1}, {Op::Add140, 0xFFFFFFFF, 2, 1},
        {Op::Subtract, 1, 2, 0xFFFFFFFF}, {Op::Subtract141, 1, 2, 0xFFFFFFFF},
        {Op::GreaterUnsigned, 0xFFFFFFFF, 1, 1}, {Op::LessUnsigned, 0xFFFFFFFF, 1, 0},
        {Op::DivideSigned, neg(7), 2, neg(3)}, {Op::DivideSigned, 5, 0, 0}, {Op::DivideSigned, 7, neg(1), neg(7)},
        {Op::DivideSigned, kMinInt, neg(1), kMinInt},  // does not fit: INT_MIN, no trap
        {Op::GreaterEqualSigned, neg(1), 1, 0}, {Op::GreaterEqualSigned, 1, 1, 1}, {Op::LessEqualSigned, neg(1), 1, 1},
        {Op::LessEqualSigned, 2, 1, 0},
        {Op::GreaterSigned, 0xFFFFFFFF, 1, 0}, {Op::GreaterSigned, 2, 1, 1}, {Op::LessSigned, neg(1), 1, 1},
        {Op::LessSigned, 1, 1, 0},
        {Op::Widen16, 0x12345678, 0, 0x5678}, {Op::Widen16_83, 0x12345678, 0, 0x5678},
        {Op::Widen8, 0x44332281, 0, 129}, {Op::Widen8_85, 0x44332281, 0, 129},
    });
}

// The 0xAAAA in the upper half shows which opcodes write two bytes, as it survives arithmetic but
// not a comparison, whose result fills the word. Only the low halves are operands: a divisor of
// 0xFFFF0000 counts as zero and gives 0.
TEST(IntegerOps, SixteenBitWriteTwoBytesOrAFullWordResult) {
    run_cases({
        {Op::Decrement16, 0xAAAA0000, 0, 0xAAAAFFFF},
        {Op::Equal16, 0x11110005, 0x22220005, 1}, {Op::Equal16, 0x11110005, 0x22220006, 0},
        {Op::Multiply16, 0xAAAA0100, 0x0100, 0xAAAA0000}, {Op::Multiply16, 0xAAAA0003, 0x0005, 0xAAAA000F},
        {Op::DivideUnsigned16, 0xAAAA0007, 2, 0xAAAA0003}, {Op::DivideUnsigned16, 0xAAAA0007, 0xFFFF0000, 0xAAAA0000},
        {Op::Add16, 0xAAAAFFFF, 1, 0xAAAA0000}, {Op::Subtract16, 0xAAAA0000, 1, 0xAAAAFFFF},
        {Op::GreaterUnsigned16, 0xAAAA0005, 3, 1}, {Op::GreaterUnsigned16, 3, 5, 0},
    });
}

// Not8 and the arithmetic change one byte and don't carry into the next: 0xFF + 1 leaves 0x00 with
// the upper bytes as they were. Comparisons replace the whole word. 0x80 against 0x7F tells
// unsigned from signed order, since as a signed byte 0x80 would be the smaller.
TEST(IntegerOps, EightBit) {
    run_cases({
        {Op::Not8, 0x07070700, 0, 0x07070701}, {Op::Not8, 0x07070705, 0, 0x07070700},
        {Op::Increment8, 0x070707FF, 0, 0x07070700}, {Op::Decrement8, 0x07070700, 0, 0x070707FF},
        {Op::Equal8, 0x11000005, 0x22000005, 1}, {Op::NotEqual8, 0x11000005, 0x22000005, 0}, {Op::NotEqual8, 4, 5, 1},
        {Op::BitAnd8, 0x770000F0, 0x3C, 0x77000030},
        {Op::Add8, 0x770000FF, 1, 0x77000000}, {Op::Subtract8, 0x77000000, 1, 0x770000FF},
        {Op::GreaterEqualUnsigned8, 5, 5, 1}, {Op::GreaterEqualUnsigned8, 4, 5, 0},
        {Op::GreaterUnsigned8, 0x80, 0x7F, 1}, {Op::LessUnsigned8, 0x80, 0x7F, 0},
    });
}

// Comparing bits tells -0.0 from 0.0 and lets an expected NaN match. Negation flips the sign bit
// even of zero and NaN. A divisor of either zero gives +0.0, even under a NaN, while a NaN divisor
// passes through.
TEST(FloatOps, Arithmetic) {
    const std::uint32_t nan = bits(std::nanf(""));
    run_cases({
        {Op::FloatNegate, bits(0.0f), 0, 0x80000000}, {Op::FloatNegate, bits(1.5f), 0, bits(-1.5f)},
        {Op::FloatNegate, 0x7FC00000, 0, 0xFFC00000},
        {Op::FloatIncrement, bits(1.5f), 0, bits(2.5f)}, {Op::FloatDecrement, bits(1.5f), 0, bits(0.5f)},
        {Op::FloatMultiply, bits(1.5f), bits(2.0f), bits(3.0f)},
        {Op::FloatDivide, bits(3.0f), bits(2.0f), bits(1.5f)}, {Op::FloatDivide, nan, bits(0.0f), bits(0.0f)},
        {Op::FloatDivide, bits(5.0f), bits(-0.0f), bits(0.0f)}, {Op::FloatDivide, bits(5.0f), nan, nan},
        {Op::FloatAdd, bits(1.5f), bits(2.25f), bits(3.75f)},
        {Op::FloatSubtract, bits(1.5f), bits(2.25f), bits(-0.75f)},
    });
}

// With a NaN on either side each of these gives 1, where the C++ operators would give false.
// Writing a < b as a plain comparison would break this; !(a >= b) has the wanted result.
TEST(FloatOps, ComparisonsAreTrueWhenUnordered) {
    const std::uint32_t nan = bits(std::nanf("")), one = bits(1.0f), two = bits(2.0f);
    run_cases({
        {Op::FloatGreaterEqual, one, one, 1}, {Op::FloatLessEqual, one, one, 1}, {Op::FloatGreater, one, one, 0},
        {Op::FloatLess, one, one, 0},
        {Op::FloatGreaterEqual, two, one, 1}, {Op::FloatLessEqual, two, one, 0}, {Op::FloatGreater, two, one, 1},
        {Op::FloatLess, two, one, 0},
        {Op::FloatGreaterEqual, nan, one, 1}, {Op::FloatLessEqual, one, nan, 1}, {Op::FloatGreater, nan, one, 1},
        {Op::FloatLess, one, nan, 1},
    });
}

// Conversion to an integer drops the fraction, and a value out of range or NaN gives INT_MIN. The
// narrow forms keep the low bits of that integer and leave the rest of the float's own pattern in
// the slot: 70000 - 65536 is 4464 and 300 - 256 is 44. 0xFFFFFFFF has too many digits for a float
// and rounds up to 4294967296.
TEST(FloatOps, Conversions) {
    run_cases({
        {Op::FloatFromInt, neg(5), 0, bits(-5.0f)}, {Op::FloatFromInt, 0xFFFFFFFF, 0, bits(-1.0f)},
        {Op::FloatFromUnsigned, 0xFFFFFFFF, 0, bits(4294967296.0f)},
        {Op::FloatFrom16, 0xAAAAFFFF, 0, bits(65535.0f)}, {Op::FloatFrom8, 0xAAAAAA81, 0, bits(129.0f)},
        {Op::IntFromFloat, bits(2.9f), 0, 2}, {Op::IntFromFloat87, bits(-2.9f), 0, neg(2)},
        {Op::IntFromFloat, bits(3.0e9f), 0, kMinInt},
        {Op::IntFromFloat, bits(std::nanf("")), 0, kMinInt},
        {Op::Int16FromFloat, bits(70000.0f), 0, (bits(70000.0f) & 0xFFFF0000) | 4464},
        {Op::Int16FromFloat, bits(-1.0e10f), 0, bits(-1.0e10f) & 0xFFFF0000},  // INT_MIN keeps its low zero bits
        {Op::Int8FromFloat, bits(300.0f), 0, (bits(300.0f) & 0xFFFFFF00) | 44},
    });
}

TEST(IntegerOps, ShortCircuitsAndZeroDivisorsLeaveTheOtherSlotUnread) {
    // Slot B far outside the stack block: never read.
    const struct {
        Op op;
        std::uint32_t a, result;
    } cases[] = {{Op::LogicalAnd, 0, 0}, {Op::LogicalOr, 5, 1}};
    for (const auto& c : cases) {
        // A read of this slot would raise a bad address error, so a run that completes shows that
        // the first operand alone decided.
        auto rig = vmtest::body_rig(vmtest::body().op(c.op, {8, 0x100000}));
        vmtest::run_body(*rig, [&](testkit::VmRig& r) { r.set_u32(8, c.a); });
        EXPECT_EQ(rig->u32_at(8), c.result);
    }
    // A zero divisor: slot A is not read, only written.
    auto rig = vmtest::body_rig(vmtest::body().op(Op::DivideSigned, {8, 12}));
    // Slot 12 is not set, so the zero divisor is the zero a fresh stack slot holds.
    vmtest::run_body(*rig, [](testkit::VmRig& r) { r.set_u32(8, 99); });
    EXPECT_EQ(rig->u32_at(8), 0u);
}

// A word at stack_size - 2 has its last two bytes outside the block. In the Equal16 case the
// two-byte operand there still fits, and only the four-byte result runs over, so the destination
// must be tested at its full width.
TEST(IntegerOps, SlotsOutsideTheStackBlockFailBeforeAnyWrite) {
    const std::uint32_t stack_size = 0x1000;
    const struct {
        const char* name;
        testkit::VmAssembler body = vmtest::body();
        std::uint32_t bad_offset;  // frame offset named in the message
    } cases[] = {
        {"slot A past the block", vmtest::body().op(Op::Add, {stack_size, 12}), stack_size},
        {"slot B past the block", vmtest::body().op(Op::Add, {8, stack_size - 2}), stack_size - 2},
        {"a wrapped offset", vmtest::body().op(Op::Increment, {0xFFFFFFFC}), 0xFFFFFFFC},
        {"16-bit result word", vmtest::body().op(Op::Equal16, {stack_size - 2, 8}), stack_size - 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = vmtest::body_rig(c.body, stack_size);
        rig->start("B:T()");
        rig->set_u32(8, 0x1234);
        // Unsigned addition wraps as the opcode's own address does: offset 0xFFFFFFFC names the
        // word four bytes below the stack block.
        const std::uint32_t address = rig->executor->stack + c.bad_offset;
        testkit::expect_error<vm::MemoryError>([&] { rig->executor->pulse(); },
                                               "vm: bad address " + std::to_string(address));
        // With slot B bad, slot 8 is also the destination of the Add, so its old value shows that
        // nothing was stored before the failure.
        EXPECT_EQ(rig->u32_at(8), 0x1234u);
    }
}

}  // namespace
