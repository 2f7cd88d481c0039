// Seeds for vmc2_fuzz: payloads written by VMClass::write from test-kit
// classes, each behind its behavior count.
#include "seeds.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace {

std::vector<std::uint8_t> input(std::uint8_t behaviors, const vm::VMClass& cls) {
    std::vector<std::uint8_t> out = {behaviors};
    const auto payload = cls.write();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace

TARNEK_FUZZ_SEEDS(vmc2_fuzz) {
    vm::VMClass stopped = testkit::sample_vmclass();
    stopped.finals.insert(stopped.finals.begin() + 2, {6, {1, 2, 3}});  // a final of class CActor

    vm::VMClass members = testkit::ClassBuilder().member_size(300).build();
    members.behavior_members = {{0, 0}};

    // A state that runs: each pulse counts in a member, sends a message,
    // calls a function and a native, and yields.
    using testkit::at;
    using vm::Op;
    const auto loop = testkit::VmAssembler()
                          .enter(32)
                          .label("loop")
                          .op(Op::MemberIncrement, {0})
                          .load_u32(8, 7)
                          .op(Op::OpenVarParams, {1})
                          .op(Op::VarParam, {0, 8, 6})
                          .op(Op::CloseVarParams, {0})
                          .op(Op::ScriptMessage)
                          .op(Op::Call, {1, 16})
                          .op(Op::CallNative, {0, 16})
                          .op(Op::Yield)
                          .op(Op::Jump, {at("loop")})
                          .code();
    vm::VMClass running = testkit::ClassBuilder()
                              .native("CObject", "Name()")
                              .member_size(16)
                              .method(testkit::make_method("B:Main()", loop, 32, false))
                              .method(testkit::make_method("B:f()", testkit::VmAssembler().enter(8).op(Op::Increment, {0}).code(), 8))
                              .build();

    // Reopens a list of 65,535 entries and sends it, in a loop (the compiler
    // never emits this): a runaway, stopped by the steps its entries count.
    testkit::VmAssembler messages;
    messages.enter(64)
        .label("top")
        .op(vm::Op::OpenVarParams, {0xFFFF})
        .op(vm::Op::CloseVarParams, {0})
        .op(vm::Op::ScriptMessage)
        .op(vm::Op::Jump, {testkit::at("top")});

    return {
        input(0, vm::VMClass()),
        input(1, testkit::ClassBuilder().method(testkit::make_method("B:Main()", messages.code(), 64, false)).build()),
        input(2, testkit::sample_vmclass()),
        input(2, stopped),
        input(0, members),
        input(1, running),
        input(1, testkit::ClassBuilder()
                     .native("CObject", "Name()")
                     .method(testkit::make_method("B:Main()", testkit::VmAssembler().enter(16).code(), 16, false))
                     .empty_slot()
                     .method(testkit::make_method("B:f()", testkit::VmAssembler().enter(8).code(), 8), 0)
                     .build()),
    };
}
