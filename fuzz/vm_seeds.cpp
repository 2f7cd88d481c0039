// Seeds for vm_fuzz: small programs made with the test kit's assembler, in
// the layout that vm_fuzz.cpp reads.
#include "seeds.h"
#include "testkit/vm_assembler.h"

namespace {

using testkit::at;
using testkit::VmAssembler;
using vm::Op;

// Writes the nine header bytes that run() in vm_fuzz.cpp expects, then both programs. The
// parameter and result sizes are left at 0. Only Main's length is stored; f takes whatever
// follows, so its code must come last.
std::vector<std::uint8_t> input(std::uint8_t flags, std::uint16_t frame, std::uint16_t stack,
                                const VmAssembler& main, const VmAssembler& f) {
    const auto main_code = main.code();
    const auto f_code = f.code();
    // Two-byte fields go low byte first, as u16() reads them: a stack of 0x1000 becomes 0x00,
    // 0x10. Main's code must stay under 65,536 bytes or its length is cut.
    std::vector<std::uint8_t> out = {flags, std::uint8_t(frame), std::uint8_t(frame >> 8), 0, 0,
                                     std::uint8_t(stack), std::uint8_t(stack >> 8),
                                     std::uint8_t(main_code.size()), std::uint8_t(main_code.size() >> 8)};
    out.insert(out.end(), main_code.begin(), main_code.end());
    out.insert(out.end(), f_code.begin(), f_code.end());
    return out;
}

VmAssembler function_body() {
    VmAssembler f;
    // The frame of 32 matches the size that run() gives f.
    f.enter(32).op(Op::Move, {0, 4}).op(Op::Increment, {0}).op(Op::Yield).op(Op::Return);
    return f;
}

}  // namespace

TARNEK_FUZZ_SEEDS(vm_fuzz) {
    VmAssembler loop;
    // Slot 8 counts down from 100. The first turn squares it to 10,000 in slot 12 and adds that to
    // slot 16, while 1.5 x 1.5 = 2.25 becomes the integer 2. Every turn but the last yields, so
    // the loop can be left and resumed midway.
    loop.enter(64)
        .load_u32(8, 100)
        .label("top")
        .op(Op::Move, {12, 8})
        .op(Op::Multiply, {12, 8})
        .op(Op::Add, {16, 12})
        .load_f32(20, 1.5f)
        .op(Op::FloatMultiply, {20, 20})
        .op(Op::IntFromFloat, {20})
        .op(Op::Decrement, {8})
        .op(Op::JumpIfZero, {8, at("done")})
        .op(Op::Yield)
        .op(Op::Jump, {at("top")})
        .label("done")
        .op(Op::Return);

    VmAssembler calls;
    // Reaches f three ways: Call with its place in the class, 1; CallVirtual with event 0, which
    // run() assigns to f; and opcode 6, which the host answers through Executor::call. Stop ends
    // the program, so it stays last.
    calls.enter(64)
        .op(Op::Call, {1, 32})
        .op(Op::CallVirtual, {0, 32})
        .op(6, {0, 0, 0})
        .op(Op::ParamInstancesGrow, {3})
        .op(Op::ParamInstanceSet, {2, 32})
        .op(Op::NextState, {0})
        .op(Op::Sleep, {32})
        .op(Op::DropCallerFrames)
        .op(Op::Stop);

    VmAssembler memory;
    // The 4 is the length of the inline bytes. run() makes the instance live and master, so the
    // last jump, if reached, is not taken and the program leaves through the end of its code.
    memory.enter(64)
        .op(Op::LoadDataAddress, {8, 4}, {'t', 'e', 'x', 't'})
        .op(Op::LoadThrough, {8, 0})
        .op(Op::StoreThrough, {8, 4, 4, 12})
        .op(Op::CopySlots, {16, 8, 8})
        .op(Op::StoreTo, {16, 8, 4})
        .op(Op::OffsetAddress, {8, 8})
        .op(Op::Widen16, {8})
        .op(Op::Add16, {8, 12})
        .op(Op::Equal8, {8, 12})
        .op(Op::JumpUnlessLiveMaster, {0});

    VmAssembler objects;
    // The member operations need the 64-byte block of flag 16; their operands stay well inside it.
    objects.enter(64)
        .op(Op::MemberIncrement, {4})
        .op(Op::MemberWrite, {8, 12, 8})
        .op(Op::MemberRead, {16, 8, 8})
        .op(Op::CallNative, {0, 32})
        .op(Op::GlobalEntry, {8, 1})
        .op(Op::InterfaceCall, {8, 1, 32})
        .op(Op::NewLocalInstance, {1, 8})
        .op(Op::InstanceSlotSet, {2, 8})
        .op(Op::InstanceSlotGet, {2, 12})
        .load_text(16, "abc")
        .op(Op::TextEqual, {16, 16})
        .message({{16, 1}, {8, 6}, {12, 10, 3}})
        .message({{8, 8}}, true)
        .op(Op::MasterOff)
        .op(Op::MasterOn)
        .op(Op::Yield);

    // A list of 65,535 entries reopened and sent in a loop: every entry
    // formatted counts against the run limit.
    VmAssembler messages;
    messages.enter(64)
        .label("top")
        .op(Op::OpenVarParams, {0xFFFF})
        .op(Op::CloseVarParams, {0})
        .op(Op::ScriptMessage)
        .op(Op::Jump, {at("top")});

    // The flags are those listed in vm_fuzz.cpp. The last seed uses calls for f too, whose first
    // step after enter is then a call of itself, so the recursion ends only at a limit.
    return {
        input(0, 64, 0x1000, loop, function_body()),
        input(0, 64, 0x1000, messages, function_body()),
        input(1 | 16, 64, 0x1000, objects, function_body()),
        input(1 | 4, 64, 0x800, calls, function_body()),
        input(2, 64, 0x100, memory, function_body()),
        input(1 | 4 | 8, 64, 0x1000, calls, calls),
    };
}
