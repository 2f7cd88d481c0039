// Text comparison, variable-parameter lists and script messages. The trace
// opcode (310) reads its switch once per process: trace_test.cpp covers it.
#include <gtest/gtest.h>

#include <cstring>

#include "testkit/expect.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using testkit::at;
using testkit::expect_error;
using testkit::VmAssembler;
using testkit::VmRig;
using vm::Op;
using Params = std::vector<vm::Executor::VarParam>;

// Copies the text together with its terminating zero, hence the length plus 1, and returns its
// script address: "abc" takes 4 bytes. Tests that need a text without the zero call alloc_copy
// themselves.
std::uint32_t text_at(VmRig& rig, const char* text) {
    return rig.memory.alloc_copy(text, std::uint32_t(std::strlen(text) + 1));
}

// Sets the executor's list by hand, without running an opcode, and formats the entries from first
// up to, but not including, end. Both count from the start of params. An end of ~0ull stands for
// the length of the list; other values reach the executor as given, even one past the last record.
std::string format(vm::Executor& e, const Params& params, std::uint64_t first = 0, std::uint64_t end = ~0ull) {
    e.varparams = params;
    e.varparam_first = first;
    e.varparam_end = end == ~0ull ? params.size() : end;
    return e.format_varparams();
}

// Each record holds a stack slot, a type code and an extra value. The values are joined with no
// separator, so slot 12, read as signed and then as unsigned, gives -5 directly followed by
// 4294967291.
TEST(Messages, FormattingByTypeCode) {
    auto rig = vmtest::body_rig(vmtest::body());
    vm::Executor& e = *rig->executor;
    rig->set_u32(0, 42);
    rig->set_u32(4, text_at(*rig, "hello"));
    rig->set_u32(8, 1);
    rig->set_u32(12, std::uint32_t(-5));
    rig->set_u32(16, vmtest::bits(1.5f));
    rig->set_u32(20, 7);
    rig->set_u32(24, 0);
    // One word serves two widths: type 3 takes the low byte, 0x78 or 120, and type 5 the low 16
    // bits, 0x5678 or 22136, which join to "12022136".
    rig->set_u32(28, 0x12345678);
    const struct {
        const char* name;
        Params params;
        std::string text;
    } cases[] = {
        {"int, text, bool: simply joined", {{0, 6, 0}, {4, 1, 0}, {8, 9, 0}}, "42hellotrue"},
        {"a text address of 0", {{24, 1, 0}}, ""},
        {"signed, then unsigned", {{12, 6, 0}, {12, 7, 0}}, "-54294967291"},
        {"a float", {{16, 8, 0}}, "1.500000"},
        {"a false bool", {{24, 9, 0}}, "false"},
        {"a byte and 16 bits", {{28, 3, 0}, {28, 5, 0}}, "12022136"},
        {"codes without a rendering of their own", {{20, 2, 0}, {20, -1, 0}, {20, 0, 0}, {20, 10, 3}},
         "<t2:7><t-1:7><t0:7><t10:7>"},
        {"no records", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format(e, c.params), c.text);
    }
    // Starting at entry 1 skips the 42, and the end of 99 is cut back to the three entries there
    // are.
    EXPECT_EQ(format(e, {{0, 6, 0}, {20, 7, 0}, {8, 9, 0}}, 1, 99), "7true") << "a range past the end";
    // A start beyond the end gives an empty text, not an error.
    EXPECT_EQ(format(e, {{0, 6, 0}}, 1, 0), "");
}

TEST(Messages, FormattingReadsOnlyTheStackAndTheWrittenMemory) {
    auto rig = vmtest::body_rig(vmtest::body());
    vm::Executor& e = *rig->executor;
    const std::uint32_t stack = e.stack;
    // The slot itself is readable, so the type 1 record below fails on the address stored in it,
    // 0xFFFFFF00 or 4294967040. The two type 6 records fail earlier, on the slot's own address:
    // the stack plus 0x1000, and the stack minus 4.
    rig->set_u32(0, 0xFFFFFF00);
    expect_error<vm::MemoryError>([&] { format(e, {{0x1000, 6, 0}}); }, "vm: bad address " + std::to_string(stack + 0x1000));
    expect_error<vm::MemoryError>([&] { format(e, {{-4, 6, 0}}); }, "vm: bad address " + std::to_string(stack - 4));
    expect_error<vm::MemoryError>([&] { format(e, {{0, 1, 0}}); }, "vm: bad address 4294967040");

    // A text without a zero byte ends at the high-water mark.
    rig->set_u32(0, rig->memory.alloc_copy("abc", 3));
    // The three bytes must be the last allocation, or formatting would run on into whatever
    // follows them.
    ASSERT_EQ(rig->u32_at(0) + 3, rig->memory.top());
    EXPECT_EQ(format(e, {{0, 1, 0}}), "abc");
}

// A message of a million entries, or of texts that run on to the top of
// script memory, is cut at kMaxMessageBytes; the entries past the cut are
// still tested, so a bad one fails as before.
TEST(Messages, AMessageStopsAtItsLongestText) {
    auto rig = vmtest::body_rig(vmtest::body());
    vm::Executor& e = *rig->executor;
    const std::string long_text(100000, 'x');
    rig->set_u32(0, text_at(*rig, long_text.c_str()));
    rig->set_u32(4, 42);
    // Uncut, this would be 2 + 100000 + 100000 + 2 bytes. The size must equal the limit exactly,
    // so the text that crosses it is shortened and not dropped whole.
    const std::string cut = format(e, {{4, 6, 0}, {0, 1, 0}, {0, 1, 0}, {4, 6, 0}});
    EXPECT_EQ(cut.size(), vm::Executor::kMaxMessageBytes);
    EXPECT_EQ(cut.substr(0, 4), "42xx");
    Params many(1 << 20, {4, 6, 0});
    EXPECT_EQ(format(e, many).size(), vm::Executor::kMaxMessageBytes);
    // Only the last of 1048576 entries is bad, far behind the point where the text is full, and
    // the error must still come.
    many.back() = {0x1000, 6, 0};
    expect_error<vm::MemoryError>([&] { format(e, many); }, "vm: bad address " + std::to_string(e.stack + 0x1000));
    rig->set_u32(8, 0xFFFFFF00);
    // The same holds for a bad text address behind two long texts, not just for a bad slot.
    expect_error<vm::MemoryError>([&] { format(e, {{0, 1, 0}, {0, 1, 0}, {8, 1, 0}}); }, "vm: bad address 4294967040");
}

TEST(Messages, AMessageSendsItsFormattedList) {
    VmAssembler code = vmtest::body();
    code.load_u32(8, 42).load_text(12, " is ").load_u32(16, 1).message({{8, 6}, {12, 1}, {16, 9}});
    auto rig = vmtest::body_rig(code);
    vmtest::run_body(*rig);
    EXPECT_EQ(rig->host.messages, (std::vector<std::string>{"42 is true"}));
    // Closing the list removes its mark but leaves its range, 0 to 3, in place; that range is what
    // the message formats.
    EXPECT_TRUE(rig->executor->varparam_marks.empty());
    EXPECT_EQ(rig->executor->varparam_first, 0u);
    EXPECT_EQ(rig->executor->varparam_end, 3u);
}

// Inner entries are appended behind the outer ones, and a position counts from the start of the
// innermost open list. With three outer entries, the inner position 1 is entry 3 + 1 = 4. Closing
// the inner list sets the range to 3 up to 5 and leaves the outer mark, 0, open.
TEST(Messages, ListsNest) {
    VmAssembler code = vmtest::body();
    code.load_u32(8, 5)
        .op(Op::OpenVarParams, {3})
        .op(Op::VarParam, {0, 8, 6})
        .op(Op::VarParam, {1, 8, 7})
        .op(Op::VarParam, {2, 8, 9})
        .op(Op::OpenVarParams, {2})   // a message sent while the outer list is built
        .op(Op::VarParam, {1, 8, 6})
        .op(Op::CloseVarParams, {0})
        .op(Op::ScriptMessage)
        .op(Op::Yield)
        .op(Op::CloseVarParams, {0})
        .op(Op::Yield)
        .op(Op::OpenVarParams, {2})   // a new outermost list keeps the first entries
        .op(Op::Yield);
    auto rig = vmtest::body_rig(code);
    vm::Executor& e = *rig->executor;
    rig->start("B:T()");
    // The entry that was never described has slot 0 and type 0, so it shows this 9 as "<t0:9>".
    rig->set_u32(0, 9);
    e.pulse();
    EXPECT_EQ(e.varparam_marks, (std::vector<std::int32_t>{0}));
    ASSERT_EQ(e.varparams.size(), 5u);
    EXPECT_EQ(e.varparams[3].type, 0) << "the inner list's entry 0 was never described";
    EXPECT_EQ(e.varparams[4].slot, 8);
    EXPECT_EQ(e.varparam_first, 3u);
    EXPECT_EQ(e.varparam_end, 5u);
    EXPECT_EQ(rig->host.messages, (std::vector<std::string>{"<t0:9>5"}));

    // Closing the outer list ends its range at the end of all entries, so it also covers the two
    // of the inner list: 0 to 5, not 0 to 3.
    e.pulse();
    EXPECT_TRUE(e.varparam_marks.empty());
    EXPECT_EQ(e.varparam_first, 0u);
    EXPECT_EQ(e.varparam_end, 5u);

    // With no list open, opening one of 2 entries shrinks the five to two instead of appending.
    // Entry 1 keeps the type 7 it was given in the first run.
    e.pulse();
    ASSERT_EQ(e.varparams.size(), 2u);
    EXPECT_EQ(e.varparams[1].type, 7);
    EXPECT_EQ(e.varparam_marks, (std::vector<std::int32_t>{0}));
}

TEST(Messages, TheExtraOperandOnlyWithTypeTen) {
    VmAssembler code = vmtest::body();
    const std::uint32_t start = code.here();
    // These 13 bytes are 4 for the opcode, 2 for the position, 4 for the slot, 1 for the type and
    // 2 for the extra. Type 9 below has no extra and takes 11, which makes 24 in all.
    code.op(Op::VarParam, {0, 8, 10, 0x1234});
    EXPECT_EQ(code.here() - start, 13u);
    code.op(Op::VarParam, {1, 12, 9});
    EXPECT_EQ(code.here() - start, 24u);
    // Runs only if both lengths were decoded correctly; otherwise the next opcode would be read
    // from the wrong byte.
    code.op(Op::Increment, {16});
    auto rig = vmtest::body_rig(code);
    vmtest::run_body(*rig);
    vm::Executor& e = *rig->executor;
    ASSERT_EQ(e.varparams.size(), 2u) << "no open list: positions count from 0";
    EXPECT_EQ(e.varparams[0].extra, 0x1234u);
    EXPECT_EQ(e.varparams[1].extra, 0u);
    EXPECT_EQ(rig->u32_at(16), 1u);

    // A type 10 whose extra is cut off by the end of the code.
    VmAssembler cut = vmtest::body();
    // Position, slot and type are complete here, but just one of the two bytes of the extra
    // follows.
    cut.raw_u32(313).raw({0, 0, 8, 0, 0, 0, 10, 0x34});
    rig = vmtest::body_rig(cut);
    rig->start("B:T()");
    expect_error<qb::FormatError>([&] { rig->executor->pulse(); }, "VM: operand past end of code at 23");
}

TEST(Messages, ListsThatNeverCloseAreCapped) {
    VmAssembler code = vmtest::body();
    // No list is closed, so each round adds 65535 entries. The size is still within the limit
    // after the error, so the limit is tested before the list grows.
    code.op(Op::OpenVarParams, {1}).label("top").op(Op::OpenVarParams, {0xFFFF}).op(Op::Jump, {at("top")});
    auto rig = vmtest::body_rig(code);
    rig->start("B:T()");
    expect_error<vm::VMError>([&] { rig->executor->pulse(); }, "vm: too many message parameters in B:T()");
    EXPECT_LE(rig->executor->varparams.size(), vm::Executor::kMaxVarParams);

    VmAssembler deep = vmtest::body();
    // Lists of no entries never reach the limit on entries, so the number of open lists has a
    // limit of its own, with the same message.
    deep.op(Op::OpenVarParams, {1}).label("top").op(Op::OpenVarParams, {0}).op(Op::Jump, {at("top")});
    rig = vmtest::body_rig(deep);
    rig->start("B:T()");
    expect_error<vm::VMError>([&] { rig->executor->pulse(); }, "vm: too many message parameters in B:T()");
    EXPECT_EQ(rig->executor->varparam_marks.size(), vm::Executor::kMaxVarParamLists);
}

TEST(Messages, LargeListsCountAgainstTheRunLimit) {
    // A list of 65,535 entries reopened and sent in a loop (a hostile
    // compiled class; the compiler never emits it): every entry formatted is
    // a step, so the loop ends as a runaway after a few dozen rounds.
    VmAssembler code = vmtest::body();
    // Each round closes its list, so the next one is outermost again and reuses the same 65535
    // entries. Neither limit on lists is reached, and only the count of steps can end the loop.
    code.label("top")
        .op(Op::OpenVarParams, {0xFFFF})
        .op(Op::CloseVarParams, {0})
        .op(Op::ScriptMessage)
        .op(Op::Jump, {at("top")});
    auto rig = vmtest::body_rig(code);
    rig->host.log_limit = 4;
    rig->start("B:T()");
    expect_error<vm::VMError>([&] { rig->executor->pulse(); },
                              "vm: runaway script (no yield after 2M instructions) in B:T()");
    // Each round is four instructions and 65,535 steps of entries, then the
    // fetch that fails.
    EXPECT_LE(rig->executor->instructions, 4 * (vm::Executor::kRunLimit / 0xFFFF + 1) + 1);
}

// The result, 1 or 0, replaces the address in the first slot of each pair. An address of 0 equals
// nothing, not even another 0, and "ab" does not equal the longer "abc".
TEST(TextEqual, ComparesContents) {
    auto rig = vmtest::body_rig(vmtest::body()
                                    .op(Op::TextEqual, {8, 12})
                                    .op(Op::TextEqual, {16, 20})
                                    .op(Op::TextEqual, {24, 28})
                                    .op(Op::TextEqual, {32, 36})
                                    .op(Op::TextEqual, {40, 44})
                                    .op(Op::TextEqual, {48, 52}));
    rig->start("B:T()");
    const std::uint32_t abc = text_at(*rig, "abc"), abc2 = text_at(*rig, "abc"), abd = text_at(*rig, "abd"),
                        ab = text_at(*rig, "ab");
    // Has to stay the last allocation, since its end is the high-water mark and not a zero byte.
    const std::uint32_t unterminated = rig->memory.alloc_copy("abc", 3);  // runs to the high-water mark
    const std::uint32_t pairs[][2] = {{abc, abc2}, {abc, 0}, {0, 0}, {abc, abd}, {ab, abc}, {unterminated, abc}};
    for (std::uint32_t i = 0; i < 6; ++i) {
        rig->set_u32(8 + 8 * i, pairs[i][0]);
        rig->set_u32(12 + 8 * i, pairs[i][1]);
    }
    rig->executor->pulse();
    const std::uint32_t expected[] = {1, 0, 0, 0, 0, 1};
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(rig->u32_at(8 + 8 * i), expected[i]) << "pair " << i;
}

// Both addresses are bad, and the error names the second, 0xFFFFFF10 or 4294967056.
TEST(TextEqual, TestsTheSecondTextFirst) {
    auto rig = vmtest::body_rig(vmtest::body().op(Op::TextEqual, {8, 12}));
    rig->start("B:T()");
    rig->set_u32(8, 0xFFFFFF00);
    rig->set_u32(12, 0xFFFFFF10);
    expect_error<vm::MemoryError>([&] { rig->executor->pulse(); }, "vm: bad address 4294967056");
    // A second address of 0 already settles the answer, yet the first is still tested, so its bad
    // address, 0xFFFFFF00 or 4294967040, is reported.
    rig->start("B:T()");
    rig->set_u32(8, 0xFFFFFF00);
    rig->set_u32(12, 0);
    expect_error<vm::MemoryError>([&] { rig->executor->pulse(); }, "vm: bad address 4294967040");
}

}  // namespace
