/*
 * Checks how method code is described and read before it runs: the opcode table, the decoder that
 * uses it to cut bytes into instructions, and the text form of an instruction. It also covers
 * float truncation and the copying and moving of a class. The decoder tests assemble bytes, decode
 * them and compare operands and offsets; an instruction is a four-byte opcode followed by its
 * operands, so each expected offset is a sum of those widths. Malformed code is put together with
 * raw bytes or false lengths, and must raise a format error with the exact message. The tests
 * share no state and can run in any order.
 */
#include "vm/vmcode.h"

#include <gtest/gtest.h>

#include "data/float_int.h"

#include <cmath>
#include <limits>

#include "data/contents.h"
#include "testkit/expect.h"
#include "testkit/vm_assembler.h"
#include "vm/disasm.h"
#include "vm_test_support.h"

namespace {

using testkit::bytes;
using testkit::expect_error;
using vm::Op;
using vm::OperandKind;

TEST(OpTable, HoldsThe302OpcodesOfWhich132RunHere) {
    int known = 0, here = 0;
    // The range goes past both ends of the table on purpose: op_info and op_runs_here must answer
    // for a negative or too large number too, since the decoder passes on whatever four bytes it
    // finds.
    for (int op = -5; op < 400; ++op) {
        known += vm::op_info(op).known;
        here += vm::op_runs_here(op);
    }
    EXPECT_EQ(known, 302);
    EXPECT_EQ(here, 132);
    // The totals alone would not notice one opcode replacing another, so these pin down some of
    // the gaps, along with numbers outside the table.
    for (int op : {0, -1, 31, 33, 35, 40, 41, 43, 45, 46, 52, 120, 150, 164, 193, 219, 246, 257, 283, 320}) {
        SCOPED_TRACE(op);
        EXPECT_FALSE(vm::op_info(op).known);
        EXPECT_TRUE(vm::op_info(op).operands.empty());
    }
}

// The jump flag cannot be told from the name: JumpUnlessLiveMaster has it unset. The kinds fix
// both the width and the sign of each operand, so a wrong one shifts every instruction decoded
// after it.
TEST(OpTable, OperandKindsAndJumps) {
    const struct {
        vmtest::Opcode op;
        std::vector<OperandKind> kinds;
        bool jump;
    } cases[] = {
        {Op::Enter, {OperandKind::i32, OperandKind::i32}, false},
        {Op::LoadData, {OperandKind::i32, OperandKind::i32, OperandKind::inline_data}, false},
        {Op::ParamInstancesGrow, {OperandKind::u16}, false},
        {Op::ClassHandle, {OperandKind::u16, OperandKind::u32}, false},
        {Op::JumpIfZero, {OperandKind::u32, OperandKind::u32}, true},
        {Op::Jump, {OperandKind::u32}, true},
        {Op::JumpUnlessLiveMaster, {OperandKind::u32}, false},
        {244, {OperandKind::u32, OperandKind::imm32}, false},
        {270, {OperandKind::u32, OperandKind::i16}, false},
        {304, {OperandKind::u32, OperandKind::i8}, false},
        {Op::Yield, {}, false},
        {Op::VarParam, {OperandKind::u16, OperandKind::i32, OperandKind::u8, OperandKind::u16_if_10}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op.value);
        const vm::OpInfo& info = vm::op_info(c.op.value);
        EXPECT_TRUE(info.known);
        EXPECT_EQ(info.jump, c.jump);
        EXPECT_EQ(std::vector<OperandKind>(info.operands.begin(), info.operands.end()), c.kinds);
    }
}

TEST(Decode, EmptyCode) {
    EXPECT_TRUE(vm::decode({}).empty());
    std::uint64_t pos = 0;
    // decode() of no bytes is an empty list, but decode_at() is asked for an instruction and must
    // find an opcode, so the same input is an error there.
    expect_error<qb::FormatError>([&] { vm::decode_at({}, pos); }, "VM: operand past end of code at 0");
}

// The last operand is present only when the byte before it is 10. With 10 the two bytes 5, 0 are
// read as 5; with 3 the instruction ends after 4 + 2 + 4 + 1 = 11 bytes, where Yield begins.
TEST(Decode, OptionalOperandOfVarParam) {
    const auto var_param = std::uint32_t(Op::VarParam);
    auto with_extra = testkit::VmAssembler().raw_u32(var_param).raw(bytes({2, 0, 8, 0, 0, 0, 0x0A, 5, 0})).code();
    auto list = vm::decode(with_extra);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].operands, (std::vector<std::int64_t>{2, 8, 10, 5}));

    auto without = testkit::VmAssembler().raw_u32(var_param).raw(bytes({2, 0, 8, 0, 0, 0, 3})).op(Op::Yield).code();
    list = vm::decode(without);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].operands, (std::vector<std::int64_t>{2, 8, 3}));
    EXPECT_EQ(list[1].offset, 11u);
    EXPECT_EQ(list[1].opcode, int(Op::Yield));
}

TEST(Decode, InlineData) {
    auto code = testkit::VmAssembler().op(Op::LoadData, {8, 3}, bytes({'a', 'b', 'c'})).op(Op::Yield).code();
    auto list = vm::decode(code);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].operands, (std::vector<std::int64_t>{8, 3}));
    EXPECT_EQ(std::vector<std::uint8_t>(list[0].data.begin(), list[0].data.end()), bytes("abc"));
    // Opcode, two operands of four bytes and three bytes of data: 4 + 4 + 4 + 3 = 15.
    EXPECT_EQ(list[1].offset, 15u);

    // A length of -1 takes all the bytes up to the end of the code, so no instruction can follow
    // it.
    auto rest = testkit::VmAssembler().op(Op::LoadData, {8, -1}, bytes({1, 2, 3, 4, 5})).code();
    list = vm::decode(rest);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].data.size(), 5u);
}

// Operands are widened to 64 bits, which is where the sign shows: the same four bytes 0xFFFFFFFF
// become -1 as i32 but 4294967295 as u32 or imm32.
TEST(Decode, SignednessOfOperandKinds) {
    auto code = testkit::VmAssembler()
                    .op(Op::Enter, {-1, 0})     // i32
                    .op(Op::Clear, {0xFFFFFFFF})  // i32
                    .op(Op::LoadThrough, {0xFFFFFFFF, 0})  // u32
                    .op(244, {0, 0xFFFFFFFF})  // imm32
                    .op(279, {0, 0xFF})     // u8
                    .op(296, {0, 0xFF})     // i8
                    .op(270, {0, 0xFFFF})   // i16
                    .op(253, {0, 0xFFFF})   // u16
                    .code();
    auto list = vm::decode(code);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].operands[0], -1);
    EXPECT_EQ(list[1].operands[0], -1);
    EXPECT_EQ(list[2].operands[0], 4294967295);
    EXPECT_EQ(list[3].operands[1], 4294967295);
    EXPECT_EQ(list[4].operands[1], 255);
    EXPECT_EQ(list[5].operands[1], -1);
    EXPECT_EQ(list[6].operands[1], -1);
    EXPECT_EQ(list[7].operands[1], 65535);
}

// The offset in a message is that of the piece that could not be read: the opcode after three
// Yields is at 3 * 4 = 12, while the second operand of Equal is at 4 + 4 = 8 although its
// instruction begins at 0. Inline data is reported without an offset, and -1 is the only negative
// length with a meaning.
TEST(Decode, RejectsMalformedCode) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> code;
        std::string message;
    } cases[] = {
        {"unknown opcode after others",
         testkit::VmAssembler().op(Op::Yield).op(Op::Yield).op(Op::Yield).raw_u32(31).code(),
         "VM: unknown opcode 31 at 12"},
        {"negative opcode", testkit::VmAssembler().raw_u32(0xFFFFFFFB).code(), "VM: unknown opcode -5 at 0"},
        {"second operand cut short",
         testkit::VmAssembler().raw_u32(std::uint32_t(Op::Equal)).raw(bytes({1, 0, 0, 0, 2, 0})).code(),
         "VM: operand past end of code at 8"},
        {"three bytes left", testkit::VmAssembler().op(Op::Yield).raw(bytes({1, 2, 3})).code(),
         "VM: operand past end of code at 4"},
        {"inline data past the end", testkit::VmAssembler().op(Op::LoadData, {8, 4}, bytes({1, 2})).code(),
         "VM: inline data past end of code"},
        {"inline length below -1", testkit::VmAssembler().op(Op::LoadData, {8, -2}, bytes({1, 2})).code(),
         "VM: inline data past end of code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<qb::FormatError>([&] { vm::decode(c.code); }, c.message);
    }
}

TEST(Format, ListsOffsetOpcodeOperandsAndData) {
    const struct {
        vm::Instruction ins;
        std::string line;
    } cases[] = {
        {{0, 1, {32, 8}, {}}, "0: op1 32 8"},
        {{12, 5, {8, 4, -4}, {}}, "12: op5 8 4 -4"},
        {{7, -3, {std::numeric_limits<std::int64_t>::min()}, {}}, "7: op-3 -9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(vm::format(c.ins), c.line);

    // Bytes outside printable ASCII become \x and two hex digits. Quotes and backslashes are
    // printed as they are, so the line is for reading and cannot be parsed back with certainty.
    const auto data = bytes({'a', 0x0A, '"', '\\', ' ', 0x7F, 0x1F});
    vm::Instruction ins{40, 2, {8, 2}, data};
    EXPECT_EQ(vm::format(ins), "40: op2 8 2 \"a\\x0a\"\\ \\x7f\\x1f\"");
}

// NaN and values outside the range give the smallest int32, as the x86 conversion instruction
// does; a plain C++ cast is undefined for them. 2147483520 is the largest float below 2^31 and
// still converts exactly, while 2147483648 is already out of range.
TEST(Convert, TruncatesWithX86Semantics) {
    const struct {
        float value;
        std::int32_t result;
    } cases[] = {
        {2.9f, 2},
        {-2.9f, -2},
        {3.0e9f, std::numeric_limits<std::int32_t>::min()},
        {-3.0e9f, std::numeric_limits<std::int32_t>::min()},
        {2147483648.0f, std::numeric_limits<std::int32_t>::min()},
        {-2147483648.0f, std::numeric_limits<std::int32_t>::min()},
        {2147483520.0f, 2147483520},
        {std::nanf(""), std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(qb::truncate_to_int32(c.value), c.result) << c.value;
}

TEST(ClassModel, CopiesAreIndependentAndMovesLeaveEmptyTables) {
    vm::VMClass cls = testkit::ClassBuilder()
                          .method(testkit::make_method("B:F()", {1, 2, 3}))
                          .empty_slot()
                          .method(testkit::make_method("B:G()", {4}), 0)
                          .build();
    cls.finals.push_back({1, {9, 9}});
    vm::VMClass copy;
    copy = cls;
    EXPECT_EQ(copy, cls);
    // Changes the copy at two depths, a method's code and a final's data, to show that neither is
    // shared with the source.
    copy.behaviors[0].methods[0]->code.push_back(7);
    copy.finals[0].data.clear();
    EXPECT_EQ(cls.behaviors[0].methods[0]->code.size(), 3u);
    EXPECT_EQ(cls.finals[0].data.size(), 2u);
    EXPECT_FALSE(cls.behaviors[0].methods[1].has_value());
    EXPECT_EQ(cls.behaviors[0].enclosing[2], 0u);

    vm::VMClass moved = std::move(cls);
    // Reads the moved-from class on purpose: its tables must be empty, and the assignment below
    // shows that it can be filled again.
    EXPECT_TRUE(cls.behaviors.empty());
    EXPECT_TRUE(cls.finals.empty());
    cls = moved;
    EXPECT_EQ(cls, moved);
}

}  // namespace
