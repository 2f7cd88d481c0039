// Frame slots, constants and block moves; jumps, yields, sleeps and returns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "data/byte_order.h"
#include "data/contents.h"
#include "testkit/expect.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using testkit::at;
using testkit::bytes;
using testkit::expect_error;
using testkit::VmAssembler;
using vm::Op;

TEST(FrameOps, InlineData) {
    auto rig = vmtest::body_rig(vmtest::body().op(Op::LoadData, {8, 3}, bytes("abc")).op(Op::Increment, {12}));
    vmtest::run_body(*rig, [](testkit::VmRig& r) { r.set_u32(8, 0xAAAAAAAA); });
    // Only three bytes are copied, in little-endian order, so the top byte keeps its 0xAA.
    EXPECT_EQ(rig->u32_at(8), 0xAA636261u);
    EXPECT_EQ(rig->u32_at(12), 1u) << "the next instruction follows the data";

    VmAssembler body = vmtest::body();
    body.op(Op::LoadDataAddress, {8, 3}, bytes("abc")).op(Op::Increment, {12});
    rig = vmtest::body_rig(body);
    vmtest::run_body(*rig);
    // The inline bytes start at offset 24: 12 bytes of entry, then the opcode and its two operands
    // at 4 bytes each. The slot gets the address within the code, not a copy of the data.
    const std::uint32_t data = rig->method("B:T()").code_address + 12 + 12;  // after entry and the operands
    EXPECT_EQ(rig->u32_at(8), data);
    EXPECT_EQ(std::memcmp(rig->memory.ptr(data, 3), "abc", 3), 0);
    EXPECT_EQ(rig->u32_at(12), 1u);
}

// Inline data lies in the method's marked code range, so a script that writes to it changes its
// own code. Both store opcodes must go through the counting access, or such a change would go
// unnoticed.
TEST(FrameOps, StoresIntoTheMethodsOwnInlineDataAreCodeWrites) {
    struct Case {
        const char* name;
        std::function<void(VmAssembler&)> store;
    };
    // Slot 8: the address of the inline data; slot 12: the value stored.
    const Case cases[] = {
        {"StoreTo", [](VmAssembler& a) { a.op(Op::StoreTo, {12, 8, 4}); }},
        {"StoreThrough", [](VmAssembler& a) { a.op(Op::StoreThrough, {8, 0, 4, 12}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmAssembler code = vmtest::body();
        code.op(Op::LoadDataAddress, {8, 4}, bytes("abcd")).load_u32(12, 0x11223344);
        c.store(code);
        auto rig = vmtest::body_rig(code);
        rig->start("B:T()");
        // Starting the method must not count by itself, so the 1 below belongs to the store.
        EXPECT_EQ(rig->memory.code_writes(), 0u);
        rig->executor->pulse();
        const std::uint32_t data = rig->u32_at(8);
        // Uses read, because ptr would add a code write and spoil the count checked next.
        EXPECT_EQ(qb::load_le<std::uint32_t>(rig->memory.read(data, 4)), 0x11223344u);
        EXPECT_EQ(rig->memory.code_writes(), 1u);
    }
}

// A length beyond the end of the code is refused before anything is copied. The length -1 takes
// the two bytes that are left, after which the code ends and the method returns.
TEST(FrameOps, InlineDataMustLieInsideTheCode) {
    auto rig = vmtest::body_rig(vmtest::body().op(Op::LoadData, {8, 0x7FFFFFF0}).op(Op::Yield));
    rig->start("B:T()");
    expect_error<qb::FormatError>([&] { rig->executor->pulse(); }, "VM: inline data past end of code");
    rig = vmtest::body_rig(vmtest::body().op(Op::LoadData, {8, -1}, bytes({1, 2})));
    vmtest::run_body(*rig);
    EXPECT_EQ(rig->u32_at(8), 0x0201u) << "-1: the rest of the code";
}

// One program covers the address opcodes, each with slots of its own. Slots 48, 56 and 64 are
// never set and act as null pointers: the load gives 0, the store does nothing and the offset
// leaves 0, whereas slot 60 goes from 100 to 108.
TEST(FrameOps, MovesAndStoresThroughAddresses) {
    auto rig = vmtest::body_rig(vmtest::body()
                                    .op(Op::CopySlots, {8, 4, 8})       // overlapping move
                                    .op(Op::Clear, {20})
                                    .op(Op::Move, {24, 28})
                                    .op(Op::StoreTo, {32, 36, 4})       // slot 32 -> address in 36
                                    .op(Op::LoadThrough, {44, 4})       // p in 44: word at p + 4
                                    .op(Op::LoadThrough, {48, 4})       // p = 0: nothing
                                    .op(Op::StoreThrough, {52, 4, 4, 32})
                                    .op(Op::StoreThrough, {56, 4, 4, 0x100000})  // p = 0: nothing read
                                    .op(Op::OffsetAddress, {60, 8})
                                    .op(Op::OffsetAddress, {64, 8}));
    std::uint32_t stack = 0;
    vmtest::run_body(*rig, [&](testkit::VmRig& r) {
        // The stack address is known only once the method has started, so the pointers into it are
        // made here.
        stack = r.executor->stack;
        r.set_u32(4, 0x04030201);
        r.set_u32(8, 0x08070605);
        r.set_u32(20, 77);
        r.set_u32(28, 99);
        r.set_u32(32, 0xC0FFEE);
        r.set_u32(36, stack + 200);
        r.set_u32(44, stack + 300);
        // Slot 44 points at offset 300 and the load adds 4, so the word has to lie at 304. In the
        // same way the store through slot 52 lands at 400 + 4.
        r.set_u32(304, 1234);
        r.set_u32(52, stack + 400);
        r.set_u32(60, 100);
    });
    EXPECT_EQ(rig->u32_at(8), 0x04030201u);
    // The copy from 4 to 8 overlaps itself. Moving word by word from the front would have
    // overwritten slot 8 first and left 0x04030201 here as well.
    EXPECT_EQ(rig->u32_at(12), 0x08070605u);
    EXPECT_EQ(rig->u32_at(20), 0u);
    EXPECT_EQ(rig->u32_at(24), 99u);
    EXPECT_EQ(rig->u32_at(200), 0xC0FFEEu);
    EXPECT_EQ(rig->u32_at(44), 1234u);
    EXPECT_EQ(rig->u32_at(48), 0u);
    EXPECT_EQ(rig->u32_at(404), 0xC0FFEEu);
    EXPECT_EQ(rig->u32_at(60), 108u);
    EXPECT_EQ(rig->u32_at(64), 0u);
}

TEST(FrameOps, AMoveTestsItsSourceBeforeItsDestination) {
    // Both slots lie outside the stack block: the error names the source.
    auto rig = vmtest::body_rig(vmtest::body().op(Op::Move, {0x100000, 0x200000}));
    rig->start("B:T()");
    // The second operand of Move is its source, so the expected address uses 0x200000.
    const std::uint32_t source = rig->executor->stack + 0x200000;
    expect_error<vm::MemoryError>([&] { rig->executor->pulse(); }, "vm: bad address " + std::to_string(source));
}

TEST(FrameOps, StoreThroughABadAddressFails) {
    auto rig = vmtest::body_rig(vmtest::body().op(Op::StoreTo, {8, 12, 4}));
    rig->start("B:T()");
    // This pointer is 4294967040 in decimal, the address in the message.
    rig->set_u32(12, 0xFFFFFF00);
    expect_error<vm::MemoryError>([&] { rig->executor->pulse(); }, "vm: bad address 4294967040");
}

// Growing by 2 and then by 0 leaves two entries. Setting index 5 extends the table to six, with
// zeros in between, while getting index 9 gives 0 and leaves the size alone. The nops take an
// operand but change nothing.
TEST(FrameOps, ParameterInstanceTable) {
    auto rig = vmtest::body_rig(vmtest::body()
                                    .op(Op::ParamInstancesGrow, {2})
                                    .op(Op::ParamInstancesGrow, {0})
                                    .op(Op::ParamInstanceSet, {5, 8})
                                    .op(Op::ParamInstanceGet, {5, 12})
                                    .op(Op::ParamInstanceGet, {9, 16})
                                    .op(Op::Nop89, {1})
                                    .op(Op::Nop90, {1})
                                    .op(Op::Nop94, {1})
                                    .op(Op::Nop99, {1})
                                    .op(Op::Nop100, {1})
                                    .op(Op::Yield));
    vmtest::run_body(*rig, [](testkit::VmRig& r) {
        r.set_u32(8, 42);
        // Starts at 7 so that the 0 found afterwards must have been written by the get.
        r.set_u32(16, 7);
    });
    // The closing Yield keeps the frame alive. After a return there would be no frame left to take
    // the table from.
    const auto& table = rig->executor->frames.back().param_instances();
    EXPECT_EQ(table, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 42}));
    EXPECT_EQ(rig->u32_at(12), 42u);
    EXPECT_EQ(rig->u32_at(16), 0u) << "past the table: 0, and no growth";
}

TEST(FrameOps, ParameterInstanceTableIsCapped) {
    VmAssembler body = vmtest::body();
    // Each round adds another 65535 entries to the same frame's table, so the cap stops the loop
    // long before the run limit could.
    body.label("again").op(Op::ParamInstancesGrow, {0xFFFF}).op(Op::Jump, {at("again")});
    auto rig = vmtest::body_rig(body);
    rig->start("B:T()");
    expect_error<vm::VMError>([&] { rig->executor->pulse(); }, "vm: too many parameter instances in B:T()");
}

// The caller's frame is still live during the call, so its 32768 entries are added to the callee's
// 32769, 65537 in all. The error names the method whose growth went over.
TEST(FrameOps, ParameterInstanceTablesAreCappedAcrossFrames) {
    // Each frame's table stays below the per-table bound; together they pass it.
    auto main = testkit::make_method("B:Main()", vmtest::body().op(Op::ParamInstancesGrow, {0x8000}).op(Op::Call, {1, 64}).code(),
                                     vmtest::kFrame, false);
    auto sub = testkit::make_method("B:Sub()", VmAssembler().enter(8).op(Op::ParamInstancesGrow, {0x8001}).code(), 8, false);
    testkit::VmRig rig(testkit::ClassBuilder().method(main).method(sub).build());
    rig.start("B:Main()");
    expect_error<vm::VMError>([&] { rig.executor->pulse(); }, "vm: too many parameter instances in B:Sub()");
}

TEST(FrameOps, LargeTableGrowthsCountAgainstTheRunLimit) {
    // Each call grows a fresh 65535-entry table (found by fuzzing: a loop of
    // such calls did work out of all proportion to its instruction count).
    auto main = testkit::make_method(
        "B:Main()", vmtest::body().label("again").op(Op::Call, {1, 64}).op(Op::Jump, {at("again")}).code(),
        vmtest::kFrame, false);
    // The frame goes away when the method returns, and its table with it, so the cap on live
    // entries is never reached here. Only charging the growth as work ends the loop.
    auto grow = testkit::make_method("B:grow()", VmAssembler().enter(8).op(Op::ParamInstancesGrow, {0xFFFF}).code(), 8);
    testkit::VmRig rig(testkit::ClassBuilder().method(main).method(grow).build());
    rig.start("B:Main()");
    expect_error<vm::VMError>([&] { rig.executor->pulse(); },
                              "vm: runaway script (no yield after 8M instructions in nested calls) in B:grow()");
}

TEST(FrameOps, LargeMovesCountAgainstTheRunLimit) {
    VmAssembler body = vmtest::body();
    // Copies the lower half of the 0x1000-byte block onto the upper half, so both ranges just fit.
    body.label("again").op(Op::CopySlots, {0x800, 0, 0x800}).op(Op::Jump, {at("again")});
    auto rig = vmtest::body_rig(body, 0x1000);
    rig->start("B:T()");
    expect_error<vm::VMError>([&] { rig->executor->pulse(); },
                              "vm: runaway script (no yield after 2M instructions) in B:T()");
    // Each round is two instructions and eight steps of copying.
    EXPECT_LT(rig->executor->instructions, 2000000u / 4);
}

// The narrow forms look only at the low two bytes or the low byte: 0x10000 is zero for the 16-bit
// test and 0x100 for the 8-bit one.
TEST(FlowOps, ConditionalJumps) {
    const struct {
        Op op;
        std::uint32_t value;
        bool jumps;
    } cases[] = {
        {Op::JumpIfZero, 0, true}, {Op::JumpIfZero, 0x10000, false}, {Op::JumpIfZero, 1, false},
        {Op::JumpIfZero16, 0x10000, true}, {Op::JumpIfZero16, 0x00001, false},
        {Op::JumpIfZero8, 0x100, true}, {Op::JumpIfZero8, 0x1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.op)) + " on " + std::to_string(c.value));
        VmAssembler body = vmtest::body();
        // The Return keeps the untaken path from falling into the taken one, so exactly one of
        // slots 12 and 16 is incremented.
        body.op(c.op, {8, at("taken")}).op(Op::Increment, {12}).op(Op::Return).label("taken").op(Op::Increment, {16});
        auto rig = vmtest::body_rig(body);
        EXPECT_TRUE(vmtest::run_body(*rig, [&](testkit::VmRig& r) { r.set_u32(8, c.value); }));
        EXPECT_EQ(rig->u32_at(12), c.jumps ? 0u : 1u);
        EXPECT_EQ(rig->u32_at(16), c.jumps ? 1u : 0u);
    }
}

// The label stands after the last instruction, so its offset equals the code size. Arriving there
// ends the method like a return, while an offset beyond it is an error that names the target.
TEST(FlowOps, JumpToTheEndReturnsAndPastItFails) {
    VmAssembler body = vmtest::body();
    body.op(Op::Jump, {at("end")}).op(Op::Yield).label("end");
    auto rig = vmtest::body_rig(body);
    EXPECT_TRUE(vmtest::run_body(*rig));
    EXPECT_TRUE(rig->executor->frames.empty());

    rig = vmtest::body_rig(vmtest::body().op(Op::Jump, {200}));
    rig->start("B:T()");
    expect_error<vm::VMError>([&] { rig->executor->pulse(); }, "vm: jump to 200 past end of code in B:T()");
}

// Execution goes on only when the instance is both master and live; the other three combinations
// skip the increment.
TEST(FlowOps, JumpUnlessLiveMaster) {
    const struct {
        bool master, live, jumps;
    } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        VmAssembler body = vmtest::body();
        body.op(Op::JumpUnlessLiveMaster, {at("skip")}).op(Op::Increment, {8}).label("skip");
        auto rig = vmtest::body_rig(body);
        rig->instance.master = c.master;
        rig->instance.live = c.live;
        vmtest::run_body(*rig);
        EXPECT_EQ(rig->u32_at(8), c.jumps ? 0u : 1u);
    }
}

// A pulse gives false while the method has more to do and true once it has finished. Pulsing again
// with no frames left still gives true, so a caller may repeat it.
TEST(FlowOps, YieldThenReturn) {
    auto rig = vmtest::body_rig(vmtest::body().op(Op::Yield).op(Op::Return).op(Op::Yield));
    EXPECT_FALSE(vmtest::run_body(*rig));
    // The pc already points past the Yield, 12 bytes of entry plus its 4, so that the next pulse
    // goes on with the Return instead of yielding again.
    EXPECT_EQ(rig->executor->pc, rig->method("B:T()").code_address + 12 + 4);
    EXPECT_TRUE(rig->executor->pulse());
    EXPECT_TRUE(rig->executor->frames.empty());
    EXPECT_TRUE(rig->executor->pulse());
}

TEST(FlowOps, SleepWakeAndStop) {
    auto rig = vmtest::body_rig(vmtest::body().op(Op::Sleep, {8}).op(Op::Increment, {12}).op(Op::Yield));
    EXPECT_FALSE(vmtest::run_body(*rig, [](testkit::VmRig& r) { r.set_u32(8, 3); }));
    // A sleep of 3 uses up three whole pulses without running anything. The fourth resumes behind
    // the Sleep.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig->executor->pulse());
    EXPECT_EQ(rig->u32_at(12), 0u);
    EXPECT_FALSE(rig->executor->pulse());
    EXPECT_EQ(rig->u32_at(12), 1u);

    rig = vmtest::body_rig(vmtest::body().op(Op::Sleep, {8}).op(Op::Increment, {12}).op(Op::Yield));
    // Read as a signed number this is -1.
    vmtest::run_body(*rig, [](testkit::VmRig& r) { r.set_u32(8, 0xFFFFFFFF); });
    rig->executor->pulse();
    EXPECT_EQ(rig->u32_at(12), 1u) << "a negative sleep resumes at the next pulse";

    rig = vmtest::body_rig(vmtest::body().op(Op::SleepForever));
    vmtest::run_body(*rig);
    // Sleeping forever is stored as a very large count, not as a separate state.
    EXPECT_EQ(rig->instance.sleep, 0x0FFFFFFF);

    rig = vmtest::body_rig(vmtest::body().op(Op::SleepForever).op(Op::Wake));
    rig->start("B:T()");
    rig->instance.sleep = 5;
    rig->executor->pc = rig->method("B:T()").code_address + 12 + 4;  // at the 308
    rig->instance.sleep = 0;
    rig->executor->pulse();
    EXPECT_EQ(rig->instance.sleep, 0);

    // Stop ends the run at once but keeps the frame. Later pulses report completion and never
    // reach the second increment, so slot 8 stays at 1.
    rig = vmtest::body_rig(vmtest::body().op(Op::Wake).op(Op::Increment, {8}).op(Op::Stop).op(Op::Increment, {8}));
    EXPECT_FALSE(vmtest::run_body(*rig));
    EXPECT_EQ(rig->u32_at(8), 1u) << "308 goes on in the same run";
    EXPECT_TRUE(rig->instance.stop);
    EXPECT_TRUE(rig->executor->pulse());
    EXPECT_EQ(rig->u32_at(8), 1u);
    EXPECT_FALSE(rig->executor->frames.empty());
}

TEST(FlowOps, RunawayLimitIsTwoMillionInstructionsPerRun) {
    // Two nops, then 666,666 rounds of (decrement, test, jump) less the last
    // jump, then the yield: exactly 2,000,000 instructions.
    const auto program = [](int nops) {
        VmAssembler body = vmtest::body();
        for (int i = 0; i < nops; ++i) body.op(Op::Nop89, {0});
        // A round is three instructions, and the last one leaves through JumpIfZero without the
        // Jump: 3 * 666,666 - 1 is 1,999,997. Two nops and the Yield bring it to the limit.
        body.label("loop").op(Op::Decrement, {8}).op(Op::JumpIfZero, {8, at("done")}).op(Op::Jump, {at("loop")});
        body.label("done").op(Op::Yield);
        return body;
    };
    auto rig = vmtest::body_rig(program(2));
    EXPECT_FALSE(vmtest::run_body(*rig, [](testkit::VmRig& r) { r.set_u32(8, 666666); }));
    // The added 1 is the method's entry instruction, which runs before the counted two million.
    EXPECT_EQ(rig->executor->instructions, 1u + 2000000u);

    rig = vmtest::body_rig(program(3));
    rig->start("B:T()");
    rig->set_u32(8, 666666);
    expect_error<vm::VMError>([&] { rig->executor->pulse(); },
                              "vm: runaway script (no yield after 2M instructions) in B:T()");
    // The instruction that goes over the limit is itself counted before the error is raised.
    EXPECT_EQ(rig->executor->instructions, 1u + 2000001u);
}

TEST(FlowOps, NestedRunsShareALimit) {
    // Each call of f runs 1.8M instructions, below its own run's limit; a
    // loop of such calls would never yield without the shared limit.
    VmAssembler f;
    // 600,000 rounds of three instructions make the 1.8M. Four calls come to about 7.2M, so the
    // shared limit runs out inside the fifth, which is why the error names f and not its caller.
    f.enter(16).load_u32(8, 600000);
    f.label("loop").op(Op::Decrement, {8}).op(Op::JumpIfZero, {8, at("done")}).op(Op::Jump, {at("loop")});
    f.label("done");
    VmAssembler main = vmtest::body();
    main.label("again").op(Op::Call, {1, 16}).op(Op::Jump, {at("again")});
    testkit::VmRig rig(testkit::ClassBuilder()
                           .method(testkit::make_method("B:T()", main.code(), vmtest::kFrame, false))
                           .method(testkit::make_method("B:f()", f.code(), 16))
                           .build());
    rig.start("B:T()");
    expect_error<vm::VMError>([&] { rig.executor->pulse(); },
                              "vm: runaway script (no yield after 8M instructions in nested calls) in B:f()");
    // Allows for the entry instruction of the outer method and for the one that goes over the
    // limit.
    EXPECT_LE(rig.executor->instructions, 1 + vm::Executor::kNestedRunLimit + 1);
}

// After 12 bytes of entry come a 4-byte opcode and a complete first operand, so the second operand
// starts at offset 20, the number in the message. Only one of its four bytes is there, and the
// fetch must fail instead of taking the rest from whatever follows the code.
TEST(FlowOps, TruncatedInstructionFailsInsteadOfReadingPastTheCode) {
    auto rig = vmtest::body_rig(vmtest::body().raw_u32(131).raw(bytes({8, 0, 0, 0, 12})));
    rig->start("B:T()");
    expect_error<qb::FormatError>([&] { rig->executor->pulse(); }, "VM: operand past end of code at 20");
}

}  // namespace
