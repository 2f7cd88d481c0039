// The integer and float opcodes, as tables of cases: slot 8 holds A, slot 12
// holds B, and the opcode works in place on slot 8.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testkit/expect.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using vmtest::bits;

struct Case {
    int op;
    std::uint32_t a, b, result;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " a " + std::to_string(c.a) + " b " + std::to_string(c.b));
        const bool unary = vm::op_info(c.op).operands.size() == 1;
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
constexpr std::uint32_t neg(std::uint32_t v) { return 0u - v; }

TEST(IntegerOps, ThirtyTwoBit) {
    run_cases({
        {115, 0, 0, 1}, {115, 5, 0, 0},
        {118, 3, 3, 1}, {118, 3, 4, 0},
        {119, 3, 4, 1}, {119, 3, 3, 0},
        {121, 0xF0F0, 0xFF00, 0xF000}, {123, 0xF0F0, 0xFF00, 0xFFF0},
        {124, 2, 3, 1}, {124, 2, 0, 0}, {124, 0, 3, 0},
        {125, 0, 0, 0}, {125, 0, 3, 1}, {125, 5, 0, 1},
        {126, 0x7FFFFFFF, 0, kMinInt}, {127, 0, 0, 0xFFFFFFFF},
        {128, 0x10000, 0x10001, 0x10000}, {137, 0x10000, 0x10001, 0x10000}, {128, neg(3), 5, neg(15)},
        {129, neg(7), 2, 0x7FFFFFFC}, {129, 5, 0, 0},
        {131, 0xFFFFFFFF, 2, 1}, {140, 0xFFFFFFFF, 2, 1},
        {132, 1, 2, 0xFFFFFFFF}, {141, 1, 2, 0xFFFFFFFF},
        {135, 0xFFFFFFFF, 1, 1}, {136, 0xFFFFFFFF, 1, 0},
        {138, neg(7), 2, neg(3)}, {138, 5, 0, 0}, {138, 7, neg(1), neg(7)},
        {138, kMinInt, neg(1), kMinInt},  // does not fit: INT_MIN, no trap
        {142, neg(1), 1, 0}, {142, 1, 1, 1}, {143, neg(1), 1, 1}, {143, 2, 1, 0},
        {144, 0xFFFFFFFF, 1, 0}, {144, 2, 1, 1}, {145, neg(1), 1, 1}, {145, 1, 1, 0},
        {78, 0x12345678, 0, 0x5678}, {83, 0x12345678, 0, 0x5678},
        {80, 0x44332281, 0, 129}, {85, 0x44332281, 0, 129},
    });
}

TEST(IntegerOps, SixteenBitWriteTwoBytesOrAFullWordResult) {
    run_cases({
        {159, 0xAAAA0000, 0, 0xAAAAFFFF},
        {162, 0x11110005, 0x22220005, 1}, {162, 0x11110005, 0x22220006, 0},
        {168, 0xAAAA0100, 0x0100, 0xAAAA0000}, {168, 0xAAAA0003, 0x0005, 0xAAAA000F},
        {169, 0xAAAA0007, 2, 0xAAAA0003}, {169, 0xAAAA0007, 0xFFFF0000, 0xAAAA0000},
        {171, 0xAAAAFFFF, 1, 0xAAAA0000}, {172, 0xAAAA0000, 1, 0xAAAAFFFF},
        {175, 0xAAAA0005, 3, 1}, {175, 3, 5, 0},
    });
}

TEST(IntegerOps, EightBit) {
    run_cases({
        {186, 0x07070700, 0, 0x07070701}, {186, 0x07070705, 0, 0x07070700},
        {187, 0x070707FF, 0, 0x07070700}, {188, 0x07070700, 0, 0x070707FF},
        {191, 0x11000005, 0x22000005, 1}, {192, 0x11000005, 0x22000005, 0}, {192, 4, 5, 1},
        {194, 0x770000F0, 0x3C, 0x77000030},
        {200, 0x770000FF, 1, 0x77000000}, {201, 0x77000000, 1, 0x770000FF},
        {202, 5, 5, 1}, {202, 4, 5, 0}, {204, 0x80, 0x7F, 1}, {205, 0x80, 0x7F, 0},
    });
}

TEST(FloatOps, Arithmetic) {
    const std::uint32_t nan = bits(std::nanf(""));
    run_cases({
        {67, bits(0.0f), 0, 0x80000000}, {67, bits(1.5f), 0, bits(-1.5f)}, {67, 0x7FC00000, 0, 0xFFC00000},
        {146, bits(1.5f), 0, bits(2.5f)}, {147, bits(1.5f), 0, bits(0.5f)},
        {148, bits(1.5f), bits(2.0f), bits(3.0f)},
        {149, bits(3.0f), bits(2.0f), bits(1.5f)}, {149, nan, bits(0.0f), bits(0.0f)},
        {149, bits(5.0f), bits(-0.0f), bits(0.0f)}, {149, bits(5.0f), nan, nan},
        {151, bits(1.5f), bits(2.25f), bits(3.75f)}, {152, bits(1.5f), bits(2.25f), bits(-0.75f)},
    });
}

TEST(FloatOps, ComparisonsAreTrueWhenUnordered) {
    const std::uint32_t nan = bits(std::nanf("")), one = bits(1.0f), two = bits(2.0f);
    run_cases({
        {153, one, one, 1}, {154, one, one, 1}, {155, one, one, 0}, {156, one, one, 0},
        {153, two, one, 1}, {154, two, one, 0}, {155, two, one, 1}, {156, two, one, 0},
        {153, nan, one, 1}, {154, one, nan, 1}, {155, nan, one, 1}, {156, one, nan, 1},
    });
}

TEST(FloatOps, Conversions) {
    run_cases({
        {72, neg(5), 0, bits(-5.0f)}, {72, 0xFFFFFFFF, 0, bits(-1.0f)},
        {73, 0xFFFFFFFF, 0, bits(4294967296.0f)},
        {74, 0xAAAAFFFF, 0, bits(65535.0f)}, {76, 0xAAAAAA81, 0, bits(129.0f)},
        {82, bits(2.9f), 0, 2}, {87, bits(-2.9f), 0, neg(2)}, {82, bits(3.0e9f), 0, kMinInt},
        {82, bits(std::nanf("")), 0, kMinInt},
        {93, bits(70000.0f), 0, (bits(70000.0f) & 0xFFFF0000) | 4464},
        {93, bits(-1.0e10f), 0, bits(-1.0e10f) & 0xFFFF0000},  // INT_MIN keeps its low zero bits
        {103, bits(300.0f), 0, (bits(300.0f) & 0xFFFFFF00) | 44},
    });
}

TEST(IntegerOps, ShortCircuitsAndZeroDivisorsLeaveTheOtherSlotUnread) {
    // Slot B far outside the stack block: never read.
    const struct {
        int op;
        std::uint32_t a, result;
    } cases[] = {{124, 0, 0}, {125, 5, 1}};
    for (const auto& c : cases) {
        auto rig = vmtest::body_rig(vmtest::body().op(c.op, {8, 0x100000}));
        vmtest::run_body(*rig, [&](testkit::VmRig& r) { r.set_u32(8, c.a); });
        EXPECT_EQ(rig->u32_at(8), c.result);
    }
    // A zero divisor: slot A is not read, only written.
    auto rig = vmtest::body_rig(vmtest::body().op(138, {8, 12}));
    vmtest::run_body(*rig, [](testkit::VmRig& r) { r.set_u32(8, 99); });
    EXPECT_EQ(rig->u32_at(8), 0u);
}

TEST(IntegerOps, SlotsOutsideTheStackBlockFailBeforeAnyWrite) {
    const std::uint32_t stack_size = 0x1000;
    const struct {
        const char* name;
        testkit::VmAssembler body = vmtest::body();
        std::uint32_t bad_offset;  // frame offset named in the message
    } cases[] = {
        {"slot A past the block", vmtest::body().op(131, {stack_size, 12}), stack_size},
        {"slot B past the block", vmtest::body().op(131, {8, stack_size - 2}), stack_size - 2},
        {"a wrapped offset", vmtest::body().op(126, {0xFFFFFFFC}), 0xFFFFFFFC},
        {"16-bit result word", vmtest::body().op(162, {stack_size - 2, 8}), stack_size - 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = vmtest::body_rig(c.body, stack_size);
        rig->start("B:T()");
        rig->set_u32(8, 0x1234);
        const std::uint32_t address = rig->executor->stack + c.bad_offset;
        testkit::expect_error<vm::MemoryError>([&] { rig->executor->pulse(); },
                                               "vm: bad address " + std::to_string(address));
        EXPECT_EQ(rig->u32_at(8), 0x1234u);
    }
}

}  // namespace
