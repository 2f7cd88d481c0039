// Instance data, globals, natives and interfaces: the opcodes that reach the
// instance and, through the host, the rest of the engine.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "data/byte_order.h"
#include "testkit/expect.h"
#include "vm/executor.h"
#include "vm_test_support.h"

namespace {

using testkit::expect_error;
using testkit::VmAssembler;
using testkit::VmRig;
using vm::Op;

// The offsets in the tests below are worked out from this size: 28 is the last whole word, and 8
// bytes from 25 end at 33, one past the end. Change them together.
constexpr std::uint32_t kMembers = 32;

// A rig for "B:T()" whose instance has a member block of kMembers bytes, the
// last block of script memory.
std::unique_ptr<VmRig> member_rig(const VmAssembler& code) {
    auto rig = vmtest::body_rig(code);
    // Being the last block matters to the tests of the block's end: an access that runs over it
    // leaves allocated memory and fails, instead of landing in another block.
    rig->instance.members = rig->memory.alloc(kMembers, 8);
    rig->instance.members_size = kMembers;
    rig->instance.object = 0x1234;
    rig->instance.instance_handle = 0x5678;
    return rig;
}

// Tests a single byte. The two helpers below copy 4 bytes through it, so their offset must be at
// most 28.
std::uint8_t* member(VmRig& rig, std::uint32_t offset) { return rig.memory.ptr(rig.instance.members + offset, 1); }

std::uint32_t member_u32(VmRig& rig, std::uint32_t offset) {
    std::uint32_t v;
    std::memcpy(&v, member(rig, offset), 4);
    return v;
}

void set_member_u32(VmRig& rig, std::uint32_t offset, std::uint32_t value) {
    std::memcpy(member(rig, offset), &value, 4);
}

TEST(ObjectOps, HostRequestsReadTheirOperandsAndWriteTheAnswer) {
    // The order of operands differs by opcode: GlobalEntry, BehaviorGlobalId and FinalInstance
    // name the result slot first, GlobalReference and ClassHandle name it last. InterfaceValid has
    // one slot and overwrites the interface in it with the answer.
    auto rig = member_rig(vmtest::body()
                              .op(Op::GlobalEntry, {8, 5})
                              .op(Op::BehaviorGlobalId, {12, 6})
                              .op(Op::GlobalReference, {7, 16})
                              .op(Op::FinalInstance, {20, 9})
                              .op(Op::ClassHandle, {3, 24})
                              .op(Op::ObjectHandle, {28})
                              .op(Op::InstanceHandle, {32})
                              .op(Op::InterfaceValidTo, {36, 40})
                              .op(Op::InterfaceValid, {44})
                              .op(Op::InterfaceOwner, {48, 52})
                              .op(Op::InterfaceOwner, {56, 60}));
    testkit::RecordingHost& host = rig->host;
    host.global_entries[5] = 111;
    host.behavior_global_ids[6] = 222;
    host.global_references[7] = 333;
    host.final_instances[9] = 444;
    host.class_handles[3] = 555;
    host.valid_interfaces = {77};
    host.interface_owners = {{77, 999}, {78, 888}};
    rig->start("B:T()");
    // Clears whatever starting the method logged, so that the list below holds only the requests
    // of this run. ObjectHandle and InstanceHandle add nothing to it, as they are answered from
    // the instance.
    rig->host.log.clear();
    rig->set_u32(36, 77);
    rig->set_u32(44, 78);
    rig->set_u32(48, 77);
    rig->set_u32(56, 78);
    // A value other than 0, to show that InterfaceOwner writes 0 for the invalid interface 78 and
    // does not just leave the slot alone.
    rig->set_u32(60, 5);
    EXPECT_TRUE(rig->executor->pulse());
    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "global_entry 5 -> 111", "behavior_global_id 6 -> 222", "global_reference 7 -> 333",
                            "final_instance 9 -> 444", "class_handle 3 -> 555", "interface_valid 77 -> 1",
                            "interface_valid 78 -> 0", "interface_valid 77 -> 1", "interface_owner 77 -> 999",
                            "interface_valid 78 -> 0"}))
        << "no owner is asked for an interface that is not valid";
    const std::uint32_t slots[][2] = {{8, 111},     {12, 222}, {16, 333}, {20, 444}, {24, 555}, {28, 0x1234},
                                      {32, 0x5678}, {40, 1},   {44, 0},   {52, 999}, {60, 0}};
    for (const auto& [at, value] : slots) EXPECT_EQ(rig->u32_at(at), value) << "slot " << at;
}

TEST(ObjectOps, NativeCallsGetTheirFrameAndMayCallBack) {
    // The native's frame begins at slot 16: its result goes there and its parameter is at slot 20,
    // 4 bytes on. The Increment afterwards works on the result, so it also shows that the caller
    // resumed.
    vm::CompiledMethod main = testkit::make_method(
        "B:Main()", vmtest::body().load_u32(20, 41).op(Op::CallNative, {0, 16}).op(Op::Increment, {16}).code(),
        vmtest::kFrame, false);
    // Slot 0 holds the result and slot 4 the parameter. The parameter is moved to the result and
    // then added to it, so 41 gives 82.
    auto twice = testkit::make_method("B:Twice(int)",
                                      VmAssembler().enter(16).op(Op::Move, {0, 4}).op(Op::Add, {0, 4}).code(), 16);
    twice.param_size = 4;
    twice.result_size = 4;
    VmRig rig(testkit::ClassBuilder().native("CObject", "Twice(int)").method(main).method(twice).build());
    std::uint32_t frame = 0;
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t at) {
        frame = at;
        // Laid out like the frame of the called method, result first and parameter at 4. The call
        // runs script inside the native, on the same executor, and leaves the result in the first
        // 4 bytes of this buffer.
        std::uint8_t args[8] = {};
        std::memcpy(args + 4, e.memory.ptr(at + 4, 4), 4);
        e.call(rig.method("B:Twice(int)"), args);
        std::memcpy(e.memory.ptr(at, 4), args, 4);  // the result goes to the frame's start
    };
    rig.start("B:Main()");
    EXPECT_TRUE(rig.executor->pulse());
    EXPECT_EQ(frame, rig.executor->stack + 16);
    EXPECT_EQ(rig.host.log[0], "intrinsic 0 " + std::to_string(frame));
    // 41 is doubled to 82 by the nested call, and the Increment makes it 83.
    EXPECT_EQ(rig.u32_at(16), 83u) << "the loop goes on after the native";
}

// Two hosts that run one class give their own direct forms of its native;
// each executor runs its host's, whichever ran the class last.
struct DirectHost : testkit::RecordingHost {
    vm::DirectNative form = nullptr;
    vm::DirectNative direct_native(const vm::ScriptClass&, std::uint32_t) override { return form; }
};

// The answer is a template parameter because a direct native is a plain function pointer and can
// carry no data of its own; each value makes a separate function. The answer goes to the start of
// the frame, where the script finds its result.
template <std::uint32_t kAnswer>
void answer_with(vm::Executor& e, std::uint32_t frame) {
    qb::store_le(e.memory.ptr(frame, 4), kAnswer);
}

TEST(ObjectOps, EachHostRunsItsOwnDirectNative) {
    VmAssembler code = vmtest::body();
    // One call and one yield in each round, so each pulse after the first runs the native exactly
    // once.
    code.label("top").op(Op::CallNative, {0, 16}).op(Op::Yield).op(Op::Jump, {testkit::at("top")});
    VmRig rig(testkit::ClassBuilder().native("CObject", "Answer()").method(testkit::make_method("B:Main()", code.code(), vmtest::kFrame, false)).build());
    DirectHost one, two;
    one.form = answer_with<1>;
    two.form = answer_with<2>;
    vm::Instance first, second;
    first.cls = second.cls = &rig.cls;
    first.master = first.live = second.master = second.live = true;
    // Both executors share the memory and the class, and so the same code; the host, the instance
    // and the stack are their own.
    vm::Executor a(rig.memory, one, first, 0x400), b(rig.memory, two, second, 0x400);
    for (vm::Executor* e : {&a, &b}) {
        e->interpreter = vm::Executor::Interpreter::translated;
        e->start(rig.method("B:Main()"));
    }
    // Clears the result slot before each pulse, so a 1 or 2 left by an earlier pulse can't pass
    // for a new answer. The pulse returns false because it ends at a yield.
    const auto answer = [&](vm::Executor& e) {
        qb::store_le(rig.memory.ptr(e.stack + 16, 4), 0u);
        EXPECT_FALSE(e.pulse());
        return qb::load_le<std::uint32_t>(rig.memory.read(e.stack + 16, 4));
    };
    // The two take turns so that each runs right after the other has used the same class. A direct
    // form kept with the class and not with the executor would give the first executor a 2 from
    // the second round on.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(answer(a), round == 0 ? 0u : 1u);  // the first pulse only enters
        EXPECT_EQ(answer(a), 1u);
        EXPECT_EQ(answer(b), round == 0 ? 0u : 2u);
        EXPECT_EQ(answer(b), 2u);
    }
    EXPECT_TRUE(one.log.empty() && two.log.empty()) << "no native went to a host's generic call";
}

TEST(ObjectOps, ANativeReadingTextInTheCodeWritesNoCode) {
    VmRig rig(testkit::ClassBuilder()
                  .method(testkit::make_method("B:Main()",
                                               vmtest::body()
                                                   .op(Op::LoadDataAddress, {20, 4}, testkit::bytes({'h', 'e', 'y', 0}))
                                                   .op(Op::CallNative, {0, 16})
                                                   .code(),
                                               vmtest::kFrame, false))
                  .build());
    std::string text;
    // The native finds the address of the text in its parameter, slot 20, and that address lies
    // inside the method's code. It goes through read() for the parameter and the text, and takes
    // ptr() only for its result on the stack, which is why the count of code writes stays 0.
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t at) {
        const std::uint32_t address = qb::load_le<std::uint32_t>(e.memory.read(at + 4, 4));
        text = reinterpret_cast<const char*>(e.memory.read(address, 4));
        qb::store_le(e.memory.ptr(at, 4), std::uint32_t(text.size()));
    };
    rig.start("B:Main()");
    rig.executor->pulse();
    EXPECT_EQ(text, "hey");
    EXPECT_EQ(rig.u32_at(16), 3u);
    EXPECT_EQ(rig.memory.code_writes(), 0u);
}

// The native replaces the running method while its caller is still in the middle of an
// instruction. The run goes straight on with the new method, up to its Yield, and the flag is
// still set afterwards. An interface call, tested next, clears it and yields at once.
TEST(ObjectOps, ANativeThatRestartsTheExecutorLeavesTheFlagForTheNextCall) {
    VmRig rig(testkit::ClassBuilder()
                  .method(testkit::make_method("B:Main()", vmtest::body().op(Op::CallNative, {0, 8}).code(),
                                               vmtest::kFrame, false))
                  .method(testkit::make_method("B:Next()", VmAssembler().enter(16).op(Op::Yield).code(), 16, false))
                  .build());
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t, std::uint32_t) {
        e.set_state(rig.method("B:Next()"), {});
    };
    rig.start("B:Main()");
    EXPECT_FALSE(rig.executor->pulse()) << "the new state's entry yields in the same run";
    EXPECT_EQ(rig.executor->method, &rig.method("B:Next()"));
    EXPECT_TRUE(rig.executor->restarted) << "opcode 30 does not take the flag up";
}

TEST(ObjectOps, InterfaceCallsPassSlotAddressesAndYieldAfterARestart) {
    // The operands are the slot that holds the interface, the number of the interface's method,
    // and the slot of the parameters. The host receives the value from the first slot, 77, and the
    // addresses of both slots.
    VmRig rig(testkit::ClassBuilder()
                  .method(testkit::make_method("B:Main()",
                                               vmtest::body()
                                                   .op(Op::InterfaceCall, {8, 3, 16})
                                                   .op(Op::Increment, {12})
                                                   .op(Op::InterfaceCall, {8, 4, 16})
                                                   .op(Op::Increment, {12})
                                                   .code(),
                                               vmtest::kFrame, false))
                  .method(testkit::make_method("B:Next()", VmAssembler().enter(16).op(Op::Yield).code(), 16, false))
                  .build());
    // Method 3 returns normally and method 4 changes the state, so one run shows both outcomes.
    // Just the first Increment is reached, which leaves slot 12 at 1.
    rig.host.on_interface_execute = [&](vm::Executor& e, std::uint32_t, std::uint32_t slot, std::uint32_t, std::uint32_t) {
        if (slot == 4) e.set_state(rig.method("B:Next()"), {});
    };
    rig.start("B:Main()");
    rig.set_u32(8, 77);
    const std::uint32_t stack = rig.executor->stack;
    EXPECT_FALSE(rig.executor->pulse());
    EXPECT_EQ(rig.host.log[0], "interface_execute 77 3 " + std::to_string(stack + 16) + " " + std::to_string(stack + 8));
    EXPECT_EQ(rig.host.log.size(), 2u);
    EXPECT_FALSE(rig.executor->restarted) << "opcode 37 takes the flag up and yields";
    EXPECT_EQ(rig.executor->pc, rig.method("B:Next()").code_address) << "the new state begins with the next run";
    EXPECT_EQ(rig.u32_at(12), 1u);
}

TEST(ObjectOps, MethodHandles) {
    auto rig = member_rig(vmtest::body().op(Op::MethodHandle, {0, 8}).op(Op::MethodHandle, {1, 12}));
    // The class has one method, so index 1 is past its table. The 7 shows that the slot is
    // overwritten with 0 and not left as it was.
    vmtest::run_body(*rig, [](VmRig& r) { r.set_u32(12, 7); });
    EXPECT_EQ(rig->u32_at(8), rig->method("B:T()").handle);
    EXPECT_EQ(rig->u32_at(12), 0u) << "an index past the method table";
}

// The slot is both input and output. A 0 in it asks for a fresh instance, and an address asks for
// a copy of the instance there; the new address then replaces it. When the method ends, its
// instances are destroyed in reverse order.
TEST(ObjectOps, LocalInstancesBelongToTheFrame) {
    auto rig = member_rig(vmtest::body().op(Op::NewLocalInstance, {4, 8}).op(Op::NewLocalInstance, {5, 12}));
    rig->start("B:T()");
    const std::uint32_t source = rig->memory.alloc(vm::kInstanceBlockSize, 8);
    // A marker in the first byte, looked for in the copy below.
    rig->memory.ptr(source, 1)[0] = 0xAB;
    rig->set_u32(12, source);
    rig->host.log.clear();
    EXPECT_TRUE(rig->executor->pulse());
    const std::uint32_t fresh = rig->u32_at(8), copy = rig->u32_at(12);
    ASSERT_EQ(rig->host.log.size(), 4u);
    EXPECT_EQ(rig->host.log[0], "new_local_instance 4 0 -> " + std::to_string(fresh));
    EXPECT_EQ(rig->host.log[1], "new_local_instance 5 " + std::to_string(source) + " -> " + std::to_string(copy));
    EXPECT_EQ(rig->memory.ptr(copy, 1)[0], 0xAB);
    EXPECT_EQ(rig->host.log[2], "destroy_instance " + std::to_string(copy)) << "destroyed last-made first";
    EXPECT_EQ(rig->host.log[3], "destroy_instance " + std::to_string(fresh));
}

TEST(ObjectOps, ALocalInstanceMadeAfterAHostClosedEveryFrameBelongsToNone) {
    auto rig = member_rig(vmtest::body().op(Op::CallNative, {0, 16}).op(Op::NewLocalInstance, {4, 8}));
    // Closes all frames, the caller's own included, before the script makes its instance. The
    // instance is still made and its address stored, but there is no frame left to record it in,
    // and the method still runs to its end.
    rig->host.on_intrinsic = [](vm::Executor& e, std::uint32_t, std::uint32_t) { e.close_frames(0); };
    rig->start("B:T()");
    EXPECT_TRUE(rig->executor->pulse());
    EXPECT_NE(rig->u32_at(8), 0u);
    EXPECT_TRUE(rig->executor->frames.empty());
}

// The order of the opcodes matters. The store puts 77 at member 28 and the first validity test
// reads it from there, before the 8-byte write covers members 24 to 31 and replaces it. The last
// read copies the block to slots 40 to 71, so member 24 shows up in slot 64. An offset of
// 0xFFFFFFFE plus 4 is 2 in 32 bits, which a test on the wrapped sum would let through.
TEST(ObjectOps, MemberStoresAndReadsStayInsideTheMemberBlock) {
    auto rig = member_rig(vmtest::body()
                              .op(Op::MemberStore, {28, 8})            // ends on the block's end
                              .op(Op::MemberStore, {29, 0x100000})     // one byte past: nothing, slot unread
                              .op(Op::MemberStore, {0xFFFFFFFE, 8})    // wraps in 32 bits: nothing
                              .op(Op::MemberInterfaceValid, {28, 12})
                              .op(Op::MemberInterfaceValid, {0xFFFFFFFE, 16})
                              .op(Op::MemberWrite, {24, 20, 8})        // 8 bytes, ending on the end
                              .op(Op::MemberRead, {40, 0, 32}));       // the whole block
    rig->host.valid_interfaces = {77};
    vmtest::run_body(*rig, [](VmRig& r) {
        r.set_u32(8, 77);
        r.set_u32(20, 0x01020304);
        r.set_u32(24, 0x05060708);
    });
    EXPECT_EQ(member_u32(*rig, 28), 0x05060708u) << "the member write came after the store";
    EXPECT_EQ(member_u32(*rig, 24), 0x01020304u);
    EXPECT_EQ(rig->u32_at(12), 1u);
    // The last request to the host comes from the offset outside the block: it asks about
    // interface 0 instead of failing.
    EXPECT_EQ(rig->host.log[rig->host.log.size() - 1], "interface_valid 0 -> 0") << "no member read";
    EXPECT_EQ(rig->u32_at(40 + 24), 0x01020304u);
    EXPECT_EQ(rig->u32_at(40 + 28), 0x05060708u);
}

TEST(ObjectOps, AMemberStoreTestsItsSlotBeforeTheMember) {
    // No member block at all (address 0) and a slot outside the stack block:
    // the error names the slot.
    auto rig = member_rig(vmtest::body().op(Op::MemberStore, {0, 0x100000}));
    // Only the address is cleared. The size stays at 32, so offset 0 still counts as inside the
    // block and the store goes on to its slot instead of being skipped.
    rig->instance.members = 0;
    rig->start("B:T()");
    const std::uint32_t source = rig->executor->stack + 0x100000;
    expect_error<vm::MemoryError>([&] { rig->executor->pulse(); }, "vm: bad address " + std::to_string(source));
}

// Unlike the single store, which ignores an offset outside the block, these two fail. The write
// takes the member offset first and the read takes it second, so 25 moves from a to b. The sum
// 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits and would look in range.
TEST(ObjectOps, MemberRangeErrors) {
    const struct {
        const char* name;
        Op op;
        std::int64_t a, b, n;
        std::string message;
    } cases[] = {
        {"write one byte past", Op::MemberWrite, 25, 8, 8, "vm: member write out of range"},
        {"write that wraps in 32 bits", Op::MemberWrite, 0xFFFFFFF0, 8, 0x20, "vm: member write out of range"},
        {"read one byte past", Op::MemberRead, 8, 25, 8, "vm: member read out of range"},
        {"read that wraps in 32 bits", Op::MemberRead, 8, 0xFFFFFFF0, 0x20, "vm: member read out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = member_rig(vmtest::body().op(c.op, {c.a, c.b, c.n}));
        rig->start("B:T()");
        expect_error<vm::VMError>([&] { rig->executor->pulse(); }, c.message);
        EXPECT_EQ(member_u32(*rig, 0), 0u);
    }
}

// The counters wrap within their own width and leave the bytes beside them alone. The members that
// are decremented are not set first: they start at 0, so taking 1 away fills exactly the 4, 2 or 1
// bytes the opcode works on.
TEST(ObjectOps, MemberIncrementsAndDecrements) {
    auto rig = member_rig(vmtest::body()
                              .op(Op::MemberIncrement, {0})
                              .op(Op::MemberDecrement, {4})
                              .op(Op::MemberIncrement16, {8})
                              .op(Op::MemberDecrement16, {12})
                              .op(Op::MemberIncrement8, {16})
                              .op(Op::MemberDecrement8, {20})
                              .op(Op::MemberIncrementFloat, {24}));
    rig->start("B:T()");
    // The largest signed value goes to 0x80000000 without an error.
    set_member_u32(*rig, 0, 0x7FFFFFFF);
    set_member_u32(*rig, 8, 0x1111FFFF);
    set_member_u32(*rig, 16, 0x222222FF);
    set_member_u32(*rig, 24, std::bit_cast<std::uint32_t>(1.5f));
    rig->executor->pulse();
    EXPECT_EQ(member_u32(*rig, 0), 0x80000000u);
    EXPECT_EQ(member_u32(*rig, 4), 0xFFFFFFFFu);
    EXPECT_EQ(member_u32(*rig, 8), 0x11110000u) << "16 bits only";
    EXPECT_EQ(member_u32(*rig, 12), 0x0000FFFFu);
    EXPECT_EQ(member_u32(*rig, 16), 0x22222200u) << "the next byte is untouched";
    EXPECT_EQ(member_u32(*rig, 20), 0x000000FFu);
    EXPECT_EQ(member_u32(*rig, 24), std::bit_cast<std::uint32_t>(2.5f));

    // Outside the member block, also by wrapping: a bad address, nothing changed.
    for (std::int64_t offset : {std::int64_t(30), std::int64_t(0xFFFFFFFC)}) {
        SCOPED_TRACE(offset);
        auto bad = member_rig(vmtest::body().op(Op::MemberIncrement, {offset}));
        bad->start("B:T()");
        // The sum wraps in 32 bits just as the address in the error does: 0xFFFFFFFC gives the
        // address 4 bytes before the block. Offset 30 starts inside the block, but its 4 bytes end
        // at 34.
        const std::uint32_t address = bad->instance.members + std::uint32_t(offset);
        expect_error<vm::MemoryError>([&] { bad->executor->pulse(); }, "vm: bad address " + std::to_string(address));
    }
}

// Reading index 9 of an empty list gives 0 and does not lengthen it. Setting index 3 lengthens it
// to four entries, with zeros before the new one, and the last read finds the 42 there.
TEST(ObjectOps, InstanceSlots) {
    auto rig = member_rig(vmtest::body()
                              .op(Op::InstanceSlotGet, {9, 8})
                              .op(Op::InstanceSlotSet, {3, 12})
                              .op(Op::InstanceSlotGet, {3, 16}));
    vmtest::run_body(*rig, [](VmRig& r) {
        r.set_u32(8, 5);
        r.set_u32(12, 42);
    });
    EXPECT_EQ(rig->u32_at(8), 0u) << "past the end: 0";
    EXPECT_EQ(rig->instance.slots, (std::vector<std::uint32_t>{0, 0, 0, 42}));
    EXPECT_EQ(rig->u32_at(16), 42u);
}

// Kept outside the test because the option is a plain function pointer: a lambda that captured
// local variables could not be converted to one.
bool g_master_messages = false;
int g_master_asked = 0;

TEST(ObjectOps, MasterFlagAndItsTrace) {
    // The option is asked at every change of the flag, its answer not kept.
    const auto ask = [] {
        ++g_master_asked;
        return g_master_messages;
    };
    // No function at all, one that answers no, and one that answers yes; just the last may lead to
    // messages.
    const struct {
        bool (*master_messages)();
        bool on;
    } cases[] = {{nullptr, false}, {ask, false}, {ask, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << bool(c.master_messages) << c.on);
        g_master_messages = c.on;
        g_master_asked = 0;
        // The yield puts each change of the flag in a pulse of its own, so the flag can be checked
        // in between.
        auto rig = member_rig(vmtest::body().op(Op::MasterOff).op(Op::Yield).op(Op::MasterOn));
        vm::Options options = testkit::loop_options();
        options.master_messages = c.master_messages;
        // The options have to be in place before the method starts, since both changes of the flag
        // happen in the pulses that follow.
        rig->reopen(options);
        rig->start("B:T()");
        rig->executor->pulse();
        EXPECT_FALSE(rig->instance.master);
        rig->executor->pulse();
        EXPECT_TRUE(rig->instance.master);
        // Two changes mean two questions, even when the first answer was no; an answer kept from
        // the first change would leave the count at 1.
        EXPECT_EQ(g_master_asked, c.master_messages ? 2 : 0);
        if (c.on)
            EXPECT_EQ(rig->host.messages, (std::vector<std::string>{"master off in B:T()", "master on in B:T()"}));
        else
            EXPECT_TRUE(rig->host.messages.empty());
    }
}

}  // namespace
