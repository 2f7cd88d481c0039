// What the translator makes of code: which instructions become one record,
// where it refuses to fuse, and the positions and targets records keep.
// What records do when run is checked against the reference interpreter in
// fused_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/translate.h"
#include "vm_test_support.h"

namespace {

using testkit::at;
using testkit::VmAssembler;
using vm::Op;
using K = vm::RecordKind;

// The address the code is said to be loaded at. Record positions do not include it: the end
// record's pc equals the code size.
constexpr std::uint32_t kAddress = 0x1000;

// n is the number of instructions a record stands for. It is compared along with the kind, so a
// record that takes in one instruction too many or too few fails the test.
struct Made {
    K kind;
    std::uint32_t n;
    bool operator==(const Made&) const = default;
};

// Lets a failed comparison print kinds and counts in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Made& m) {
    return out << "{kind " << int(m.kind) << ", n " << m.n << "}";
}

// Keeps the closing end record, so expected lists have to finish with {K::end, 0}.
std::vector<Made> kinds(const vm::Translation& t) {
    std::vector<Made> out;
    for (const vm::Record& r : t.records) out.push_back({r.kind, r.n});
    return out;
}

std::unique_ptr<vm::Translation> translated(const VmAssembler& a) {
    const auto code = a.code();
    return vm::translate(code, kAddress, 0);
}

TEST(Translate, IdiomsBecomeOneRecordEach) {
    struct Case {
        const char* name;
        VmAssembler code;
        std::vector<Made> made;  // after the entry's record
    };
    // Each call returns a fresh body that already holds Enter, so the cases share no assembler
    // state.
    const auto code = [] { return vmtest::body(); };
    // Operands name the destination first, then the source: CopySlots {12, 0, 4} copies 4 bytes
    // from slot 0 to slot 12. Instructions fuse when their slots line up. A compare into 8
    // followed by a branch on 8 makes one record, while a branch on 16 leaves two. Width counts as
    // well: 4-byte copies, loads, member reads and stores have records of their own, while the 8-
    // and 2-byte forms here stay original, which means they are left to the interpreter's loop.
    const Case cases[] = {
        {"copy, constant, compare, branch",
         code().op(Op::CopySlots, {12, 0, 4}).load_u32(20, 3).op(Op::LessSigned, {12, 20}).op(Op::JumpIfZero, {12, 0}),
         {{K::ck_less_signed_branch, 4}}},
        {"two copies, add, store back",
         code().op(Op::CopySlots, {8, 0, 4}).op(Op::CopySlots, {12, 4, 4}).op(Op::Add140, {8, 12}).op(Op::CopySlots, {4, 8, 4}),
         {{K::cc_add_store, 4}}},
        {"constant, multiply", code().load_u32(8, 3).op(Op::Multiply137, {4, 8}), {{K::k_multiply, 2}}},
        {"move, float add", code().op(Op::Move, {8, 0}).op(Op::FloatAdd, {8, 4}), {{K::cx_float_add, 2}}},
        {"a compare of another temporary is not branched on",
         code().op(Op::Equal, {8, 12}).op(Op::JumpIfZero, {16, 0}), {{K::equal, 1}, {K::jump_if_zero, 1}}},
        {"a store back from another slot is a copy",
         code().op(Op::Subtract, {8, 12}).op(Op::CopySlots, {4, 16, 4}), {{K::subtract, 1}, {K::copy, 1}}},
        {"a copy of 8 bytes is not fused",
         code().op(Op::CopySlots, {8, 0, 8}).op(Op::Add, {8, 4}), {{K::original, 1}, {K::add, 1}}},
        {"negation, branch", code().op(Op::Not, {8}).op(Op::JumpIfZero, {8, 0}), {{K::not_branch, 2}}},
        {"decrement, branch", code().op(Op::Decrement, {8}).op(Op::JumpIfZero, {8, 0}), {{K::decrement_branch, 2}}},
        {"natives and members",
         code().op(Op::ObjectHandle, {0}).op(Op::CallNative, {3, 0}).op(Op::MemberRead, {4, 8, 4}).op(Op::MemberRead, {4, 8, 2}),
         {{K::object_handle, 1}, {K::call_native, 1}, {K::member_read, 1}, {K::original, 1}}},
        {"conversions",
         code().op(Op::FloatFromInt, {8}).op(Op::IntFromFloat87, {8}).op(Op::FloatFromUnsigned, {8}).op(Op::Int16FromFloat, {8}),
         {{K::float_from_int, 1}, {K::int_from_float, 1}, {K::float_from_unsigned, 1}, {K::original, 1}}},
        {"a call and a return", code().op(Op::Call, {0, 16}).op(Op::Return), {{K::call, 1}, {K::ret, 1}}},
        {"a result copied, then the return",
         code().op(Op::CopySlots, {8, 0, 4}).op(Op::CopySlots, {4, 8, 4}).op(Op::Return).op(Op::Move, {4, 8}).op(Op::Return),
         {{K::copy, 1}, {K::copy_ret, 2}, {K::copy_ret, 2}}},
        {"an argument's subtract, then a call",
         code().op(Op::CopySlots, {20, 0, 4}).load_u32(28, 1).op(Op::Subtract141, {20, 28}).op(Op::Call, {1, 16})
             .op(Op::CopySlots, {20, 0, 4}).load_u32(28, 1).op(Op::Add140, {20, 28}).op(Op::Call, {1, 16}),
         {{K::ck_subtract_call, 4}, {K::ck_add_call, 4}}},
        {"an argument's multiply, a virtual call",
         code().op(Op::CopySlots, {20, 0, 4}).load_u32(28, 2).op(Op::Multiply, {20, 28}).op(Op::Call, {1, 16})
             .op(Op::CopySlots, {20, 0, 4}).load_u32(28, 1).op(Op::Subtract, {20, 28}).op(Op::CallVirtual, {0, 16}),
         {{K::ck_multiply, 3}, {K::call, 1}, {K::ck_subtract, 3}, {K::call, 1}}},
        {"a copy of 8 bytes before a return", code().op(Op::CopySlots, {4, 8, 8}).op(Op::Return),
         {{K::original, 1}, {K::ret, 1}}},
        {"stores through an address: 4 bytes, then 8",
         code().op(Op::StoreTo, {8, 12, 4}).op(Op::StoreTo, {8, 12, 8}), {{K::store_to, 1}, {K::original, 1}}},
        {"a member array's element read, branched on",
         code().op(Op::MemberRead, {20, 8, 4}).op(Op::CopySlots, {24, 0, 4}).op(Op::CallNative, {1, 20})
             .op(Op::JumpIfZero, {20, 0}),
         {{K::member_element_branch, 4}}},
        {"a constant stored to a member array's element",
         code().load_u32(12, 1).op(Op::MemberRead, {20, 8, 4}).op(Op::CopySlots, {24, 0, 4})
             .op(Op::CallNative, {1, 20}).op(Op::StoreTo, {12, 20, 4}),
         {{K::k_member_element_store, 5}}},
        {"a slot stored to a member array's element, then one read",
         code().op(Op::MemberRead, {20, 8, 4}).op(Op::CopySlots, {24, 0, 4}).op(Op::CallNative, {1, 20})
             .op(Op::StoreTo, {12, 20, 4}).op(Op::MemberRead, {20, 8, 4}).op(Op::CopySlots, {24, 0, 4})
             .op(Op::CallNative, {1, 20}),
         {{K::member_element_store, 4}, {K::member_element, 3}}},
        {"a constant stored elsewhere, an index moved, a native called on another frame",
         code().load_u32(12, 1).op(Op::MemberRead, {20, 8, 4}).op(Op::CopySlots, {24, 0, 4})
             .op(Op::CallNative, {1, 20}).op(Op::StoreTo, {16, 20, 4}).op(Op::MemberRead, {20, 8, 4})
             .op(Op::Move, {24, 0}).op(Op::CallNative, {1, 20}).op(Op::MemberRead, {20, 8, 4})
             .op(Op::CopySlots, {24, 0, 4}).op(Op::CallNative, {1, 16}),
         {{K::load, 1}, {K::member_element_store, 4}, {K::member_read, 1}, {K::copy, 1}, {K::call_native, 1},
          {K::member_read, 1}, {K::copy, 1}, {K::call_native, 1}}},
        {"a load of 2 bytes, an address of text",
         code().load(8, {1, 2}).load_text(12, "hi"), {{K::original, 1}, {K::load_address, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = translated(c.code);
        // The cases list what follows Enter, so its record is put in front here and the end record
        // is added after them.
        std::vector<Made> want = {{K::original, 1}};  // Enter
        want.insert(want.end(), c.made.begin(), c.made.end());
        want.push_back({K::end, 0});
        EXPECT_EQ(kinds(*t), want);
    }
}

// Without the label these four instructions would make one ck_less_signed_branch. A jump into the
// middle needs a record to land on, so the copy and the load stay apart and fusion begins again at
// the compare.
TEST(Translate, AJumpTargetStartsARecord) {
    VmAssembler a = vmtest::body();
    a.op(Op::CopySlots, {12, 0, 4}).load_u32(20, 3).label("in").op(Op::LessSigned, {12, 20});
    a.op(Op::JumpIfZero, {12, at("in")});
    const auto t = translated(a);
    EXPECT_EQ(kinds(*t), (std::vector<Made>{{K::original, 1}, {K::copy, 1}, {K::load, 1},
                                            {K::less_signed_branch, 2}, {K::end, 0}}));
    // The branch leads back to its own record.
    EXPECT_EQ(t->records[3].f, 3u);
    // pc is the offset of the record's first instruction, and record_at maps that offset back to
    // the record's index.
    EXPECT_EQ(t->records[3].pc, a.offset_of("in"));
    EXPECT_EQ(t->record_at(a.offset_of("in")), 3);
}

// The step takes in Increment, the Jump to the top and the four instructions of the test there: 1
// + 1 + 4 = 6. The test also keeps its own record, because the loop is first entered through it.
TEST(Translate, TheLoopStepRunsTheTestItJumpsTo) {
    VmAssembler a = vmtest::body();
    a.label("top").op(Op::CopySlots, {12, 0, 4}).load_u32(20, 10).op(Op::LessSigned, {12, 20});
    a.op(Op::JumpIfZero, {12, at("out")}).op(Op::Add, {4, 0}).label("step").op(Op::Increment, {0});
    a.op(Op::Jump, {at("top")}).label("out").op(Op::Yield);
    const auto t = translated(a);
    // Indexes used below: 0 Enter, 1 the test, 2 the Add, 3 the step, 4 Yield, 5 the end.
    ASSERT_EQ(kinds(*t), (std::vector<Made>{{K::original, 1}, {K::ck_less_signed_branch, 4}, {K::add, 1},
                                            {K::step_ck_less_signed, 6}, {K::original, 1}, {K::end, 0}}));
    const vm::Record& step = t->records[3];
    EXPECT_EQ(step.pc, a.offset_of("step"));
    // What g holds depends on the kind of record. In this one it is the slot being incremented; in
    // a plain branch it tells whether a following jump was taken in.
    EXPECT_EQ(step.g, 0u) << "the counter";
    EXPECT_EQ(step.e, 2u) << "after the test";
    EXPECT_EQ(step.f, 4u) << "out of the loop";
    // The highest slot used is 20 and it is 4 bytes wide, so the code reaches up to 20 + 4 = 24.
    EXPECT_EQ(t->extent, 24u);
}

TEST(Translate, AJumpToALoopTestRunsIt) {
    // while (j <= n) j = j + i, and a jump to a test that stands for the
    // jump after it, which stays a jump.
    VmAssembler a = vmtest::body();
    a.label("top").op(Op::CopySlots, {12, 0, 4}).op(Op::CopySlots, {16, 8, 4}).op(Op::LessEqualSigned, {12, 16});
    a.op(Op::JumpIfZero, {12, at("out")}).op(Op::CopySlots, {12, 0, 4}).op(Op::Add, {12, 4});
    // No jump leads to "back", so the label just gives an offset and the copy after it still fuses
    // with the Add before it.
    a.label("back").op(Op::CopySlots, {0, 12, 4}).op(Op::Jump, {at("top")});
    // The test at "other" is followed by a Jump, which its branch takes in, making 4 instructions.
    // The Jump that leads to it therefore stays a plain jump.
    a.label("out").op(Op::Jump, {at("other")}).label("other").op(Op::CopySlots, {12, 0, 4}).op(Op::Equal, {12, 8});
    a.op(Op::JumpIfZero, {12, at("end")}).op(Op::Jump, {at("end")}).label("end").op(Op::Yield);
    const auto t = translated(a);
    ASSERT_EQ(kinds(*t), (std::vector<Made>{{K::original, 1}, {K::cc_less_equal_signed_branch, 4},
                                            {K::cx_add_store, 3}, {K::jump_cc_less_equal_signed, 5}, {K::jump, 1},
                                            {K::cx_equal_branch, 4}, {K::original, 1}, {K::end, 0}}));
    const vm::Record& jump = t->records[3];
    // The copy at "back" takes 4 + 3 * 4 = 16 bytes and belongs to the record before. This record
    // begins at the Jump after it.
    EXPECT_EQ(jump.pc, a.offset_of("back") + 16);
    EXPECT_EQ(jump.e, 2u) << "after the test";
    EXPECT_EQ(jump.f, 4u) << "out of the loop";
}

// When a branch falls through onto a Jump, both go into one record: Decrement, JumpIfZero and Jump
// count as 3. The loop then goes from the branch straight back to its top.
TEST(Translate, ABranchStandsForTheJumpAfterIt) {
    VmAssembler a = vmtest::body();
    a.label("top").op(Op::Increment, {4}).op(Op::Decrement, {0}).op(Op::JumpIfZero, {0, at("out")});
    a.op(Op::Jump, {at("top")}).label("out").op(Op::Yield);
    const auto t = translated(a);
    ASSERT_EQ(kinds(*t), (std::vector<Made>{{K::original, 1}, {K::increment, 1}, {K::decrement_branch, 3},
                                            {K::original, 1}, {K::end, 0}}));
    EXPECT_EQ(t->records[2].f, 3u) << "taken";
    // e is the record to go on with when the branch is not taken. Here that is record 1, the
    // Increment at "top", and not the record that follows.
    EXPECT_EQ(t->records[2].e, 1u) << "not taken: the jump's target";
    // Set to 1 because the not-taken path also stands for a Jump; the branch without one, below,
    // has 0.
    EXPECT_EQ(t->records[2].g, 1u);
    // Without a jump after it, a branch goes on at the next record.
    VmAssembler b = vmtest::body();
    // Both ways lead to a Yield, but to different records: not taken goes to record 2, taken to
    // record 3.
    b.op(Op::JumpIfZero, {0, at("out")}).op(Op::Yield).label("out").op(Op::Yield);
    EXPECT_EQ(translated(b)->records[1].e, 2u);
    EXPECT_EQ(translated(b)->records[1].g, 0u);
}

// The first record of a run carries the step count for the whole run, and the rest carry 0. A
// change in where runs begin must move the counts with it, or steps would be counted twice or
// missed.
TEST(Translate, AStraightRunCountsItsStepsAtItsFirstRecord) {
    // Two runs, the second begun by a jump target and ended by its branch;
    // what follows a branch, or an instruction left to the loop, begins its own.
    VmAssembler a = vmtest::body();
    a.op(Op::Increment, {4}).op(Op::Decrement, {8}).label("in").op(Op::Clear, {12}).op(Op::Increment, {16});
    a.op(Op::JumpIfZero, {16, at("in")}).op(Op::Increment, {20}).op(Op::Yield).op(Op::Increment, {24});
    const auto t = translated(a);
    ASSERT_EQ(kinds(*t), (std::vector<Made>{{K::original, 1}, {K::increment, 1}, {K::decrement, 1}, {K::clear, 1},
                                            {K::increment, 1}, {K::jump_if_zero, 1}, {K::increment, 1},
                                            {K::original, 1}, {K::increment, 1}, {K::end, 0}}));
    std::vector<std::uint32_t> steps;
    for (const vm::Record& r : t->records) steps.push_back(r.steps);
    // The runs are Enter 1, Increment and Decrement 2, Clear to the branch 3, then three runs of
    // 1. They add up to 9, the number of instructions, and the end record adds nothing.
    EXPECT_EQ(steps, (std::vector<std::uint32_t>{1, 2, 0, 3, 0, 0, 1, 1, 1, 0}));
    // A record with 0 steps cannot be looked up by offset: entering there would skip the count
    // held by the first record of its run. The end record is left out of the loop.
    for (std::size_t i = 0; i + 1 < t->records.size(); ++i)
        EXPECT_EQ(t->record_at(t->records[i].pc), steps[i] != 0 ? std::int32_t(i) : vm::Translation::kNone)
            << "record " << i;
    // The records in ends carry no steps either, so reaching the end of the code adds nothing to
    // the count.
    for (const vm::Record& e : t->ends) EXPECT_EQ(e.steps, 0u);
}

// Bad code does not make translation fail. The part that cannot be decoded becomes a single
// original record, and what comes before it is translated as usual.
TEST(Translate, CodeThatDoesNotDecodeIsLeftToTheLoop) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> code;
        std::vector<Made> made;
    };
    // Takes the assembler by value and drops the last cut bytes, which leaves the final
    // instruction or its inline data incomplete.
    const auto bytes = [](VmAssembler a, std::size_t cut) {
        auto c = a.code();
        c.resize(c.size() - cut);
        return c;
    };
    // Enter fills bytes 0 to 11 and the Jump 12 to 19. A target of 14 falls inside the Jump itself
    // and is left to the loop, as is 0x10000. A target of 20 is exactly the end of the code and is
    // allowed.
    const Case cases[] = {
        {"an instruction cut short", bytes(vmtest::body().op(Op::Add, {0, 4}), 2), {{K::original, 1}, {K::original, 1}}},
        {"two stray bytes", bytes(vmtest::body().op(Op::Add, {0, 4}).raw({1, 2}), 0),
         {{K::original, 1}, {K::add, 1}, {K::original, 1}}},
        {"inline data past the end", bytes(vmtest::body().load_u32(0, 1), 1), {{K::original, 1}, {K::original, 1}}},
        {"a jump past the code", vmtest::body().op(Op::Jump, {0x10000}).code(), {{K::original, 1}, {K::original, 1}}},
        {"a jump into an instruction", vmtest::body().op(Op::Jump, {14}).code(), {{K::original, 1}, {K::original, 1}}},
        {"a jump to the end", vmtest::body().op(Op::Jump, {20}).code(), {{K::original, 1}, {K::jump, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = vm::translate(c.code, kAddress, 0);
        std::vector<Made> want = c.made;
        want.push_back({K::end, 0});
        EXPECT_EQ(kinds(*t), want);
        // The end record stands at the code size even when the last instruction is cut short or
        // followed by stray bytes.
        EXPECT_EQ(t->records.back().pc, c.code.size());
    }
}

TEST(Translate, EachRecordIsFoundAtTheOffsetItStartsAt) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> code;
        // States what the case is meant to cover. It is checked below, so a change in the
        // assembler's layout cannot quietly turn the odd case into an aligned one.
        bool off_words = false;  // whether some record starts off a 4-byte word
    };
    const Case cases[] = {
        {"every record on a 4-byte word",
         vmtest::body().op(Op::CopySlots, {12, 0, 4}).load_u32(20, 3).op(Op::Add, {12, 20}).op(Op::Jump, {8}).code()},
        // Inline text of an odd length puts what follows it off the words.
        {"records after odd inline data",
         vmtest::body().load_text(12, "ab").op(Op::Increment, {12}).op(Op::Clear, {16}).code(), true},
        {"stray bytes at the end", vmtest::body().op(Op::Add, {0, 4}).raw({1, 2, 3}).code()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = vm::translate(c.code, kAddress, 0);
        // Starts with no record at any offset, including 8 offsets past the end, so that offsets
        // inside instructions are checked as well as the starts.
        std::vector<std::int32_t> want(c.code.size() + 8, vm::Translation::kNone);
        bool off_words = false;
        // Stops before the last record, the end, since its offset must not be found.
        for (std::size_t i = 0; i + 1 < t->records.size(); ++i) {
            // One that the first of its run counts for is entered only
            // from the record before it.
            if (!t->records[i].counted_before()) want[t->records[i].pc] = std::int32_t(i);
            off_words = off_words || t->records[i].pc % 4 != 0;
        }
        EXPECT_EQ(off_words, c.off_words);
        for (std::uint32_t offset = 0; offset < want.size(); ++offset)
            EXPECT_EQ(t->record_at(offset), want[offset]) << "at " << offset;
        // The end of the code has no record to go on with.
        EXPECT_EQ(t->record_at(c.code.size()), vm::Translation::kNone);
        // The largest 32-bit offset must give kNone too, so the lookup has to test the range
        // without letting the offset wrap round to a valid one.
        EXPECT_EQ(t->record_at(0xFFFFFFFFu), vm::Translation::kNone);
        EXPECT_EQ(t->records.capacity(), t->records.size()) << "no room kept past the records";
    }
}

}  // namespace
