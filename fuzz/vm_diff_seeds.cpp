// Seeds for vm_diff_fuzz: classes of two methods, "B:Main()" (a state) and
// "B:f()", made with the test kit's assembler and written as compiled-class
// payloads behind their behavior count.
#include "seeds.h"
#include "testkit/vm_assembler.h"

namespace {

using testkit::at;
using testkit::VmAssembler;
using vm::Op;

std::vector<std::uint8_t> input(const VmAssembler& main, const VmAssembler& f) {
    const vm::VMClass cls = testkit::ClassBuilder()
                                .native("CObject", "Name()")
                                .method(testkit::make_method("B:Main()", main.code(), 64, false))
                                .method(testkit::make_method("B:f()", f.code(), 32))
                                .build();
    std::vector<std::uint8_t> out = {1};
    const auto payload = cls.write();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

VmAssembler function_body() {
    VmAssembler f;
    f.enter(32).op(Op::Move, {0, 4}).op(Op::Increment, {0}).op(Op::Return);
    return f;
}

}  // namespace

TARNEK_FUZZ_SEEDS(vm_diff_fuzz) {
    VmAssembler loop;
    loop.enter(64)
        .load_u32(8, 100)
        .label("top")
        .op(Op::Move, {12, 8})
        .op(Op::Multiply, {12, 8})
        .op(Op::Add, {16, 12})
        .load_f32(20, 1.5f)
        .op(Op::FloatMultiply, {20, 20})
        .op(Op::IntFromFloat, {20})
        .op(Op::CopySlots, {24, 16, 4})
        .op(Op::Decrement, {8})
        .op(Op::JumpIfZero, {8, at("done")})
        .op(Op::Yield)
        .op(Op::Jump, {at("top")})
        .label("done")
        .op(Op::Return);

    VmAssembler calls;
    calls.enter(64)
        .op(Op::Call, {1, 32})
        .op(Op::CallNative, {0, 32})
        .op(Op::ObjectHandle, {8})
        .op(6, {0, 0, 0})
        .op(Op::ParamInstancesGrow, {3})
        .op(Op::ParamInstanceSet, {2, 32})
        .op(Op::Sleep, {32})
        .op(Op::DropCallerFrames)
        .op(Op::Stop);

    VmAssembler objects;
    objects.enter(64)
        .op(Op::MemberIncrement, {4})
        .op(Op::MemberWrite, {8, 12, 8})
        .op(Op::MemberRead, {16, 8, 8})
        .op(Op::InstanceSlotSet, {2, 8})
        .op(Op::InstanceSlotGet, {2, 12})
        .load_text(16, "abc")
        .op(Op::TextEqual, {16, 16})
        .message({{16, 1}, {8, 6}, {12, 10, 3}})
        .op(Op::Yield)
        .op(Op::Jump, {0x7FFF});

    // A list of 65,535 entries reopened and sent in a loop: a runaway.
    VmAssembler messages;
    messages.enter(64)
        .label("top")
        .op(Op::OpenVarParams, {0xFFFF})
        .op(Op::CloseVarParams, {0})
        .op(Op::ScriptMessage)
        .op(Op::Jump, {at("top")});

    // The compiler's idioms, which both loops run fused: a compare with
    // a constant and a branch, an operation with a constant, one stored
    // back, and the step of a loop.
    VmAssembler idioms;
    idioms.enter(64)
        .label("top")
        .op(Op::CopySlots, {12, 0, 4})
        .load_u32(20, 1000)
        .op(Op::LessSigned, {12, 20})
        .op(Op::JumpIfZero, {12, at("done")})
        .op(Op::CopySlots, {12, 8, 4})
        .op(Op::CopySlots, {20, 0, 4})
        .load_u32(28, 3)
        .op(Op::Multiply137, {20, 28})
        .op(Op::Add140, {12, 20})
        .op(Op::CopySlots, {8, 12, 4})
        .op(Op::Increment, {0})
        .op(Op::Jump, {at("top")})
        .label("done")
        .op(Op::Yield)
        .op(Op::Jump, {0});

    // Shapes only the translated records fuse: copies before an operation,
    // floats, a store back, branches on a negation or a decrement that stand
    // for the jump after them, a loop tested on two slots, a member.
    VmAssembler shapes;
    shapes.enter(64)
        .load_u32(4, 50)
        .label("top")
        .op(Op::Move, {12, 0})
        .op(Op::Move, {16, 4})
        .op(Op::LessSigned, {12, 16})
        .op(Op::JumpIfZero, {12, at("done")})
        .op(Op::CopySlots, {20, 24, 4})
        .load_f32(28, 0.5f)
        .op(Op::FloatAdd, {20, 28})
        .op(Op::CopySlots, {24, 20, 4})
        .op(Op::MemberRead, {32, 4, 4})
        .op(Op::Not, {32})
        .op(Op::JumpIfZero, {32, at("next")})
        .op(Op::Decrement, {36})
        .op(Op::JumpIfZero, {36, at("next")})
        .op(Op::Jump, {at("next")})
        .label("next")
        .op(Op::Increment, {0})
        .op(Op::Jump, {at("top")})
        .label("done")
        .op(Op::Yield)
        .op(Op::Jump, {0});

    // A member array's elements (the member read, the index copied after
    // it and the native, branched on or stored through) in a while loop
    // whose jump back runs its test.
    VmAssembler elements;
    elements.enter(64)
        .load_u32(4, 20)
        .label("top")
        .op(Op::CopySlots, {12, 0, 4})
        .op(Op::CopySlots, {16, 4, 4})
        .op(Op::LessEqualSigned, {12, 16})
        .op(Op::JumpIfZero, {12, at("done")})
        .op(Op::MemberRead, {20, 8, 4})
        .op(Op::CopySlots, {24, 0, 4})
        .op(Op::CallNative, {0, 20})
        .op(Op::JumpIfZero, {20, at("next")})
        .load_u32(28, 1)
        .op(Op::MemberRead, {36, 8, 4})
        .op(Op::CopySlots, {40, 0, 4})
        .op(Op::CallNative, {0, 36})
        .op(Op::StoreTo, {28, 36, 4})
        .label("next")
        .op(Op::CopySlots, {12, 0, 4})
        .load_u32(16, 3)
        .op(Op::Add, {12, 16})
        .op(Op::CopySlots, {0, 12, 4})
        .op(Op::Jump, {at("top")})
        .label("done")
        .op(Op::Yield)
        .op(Op::Jump, {0});

    // A loop that stores its counter into the constant of its own load.
    const auto writes_code = [](std::uint32_t constant_offset) {
        VmAssembler a;
        a.enter(64).op(Op::LoadDataAddress, {0, 0}).label("here").op(Op::Jump, {at("top")});
        a.label("load").load_u32(4, 100).op(Op::Add, {8, 4}).op(Op::Jump, {at("next")});
        a.label("top").op(Op::OffsetAddress, {0, constant_offset});
        a.label("next").op(Op::Increment, {12}).op(Op::CopySlots, {16, 12, 4}).load_u32(20, 50);
        a.op(Op::LessSigned, {16, 20}).op(Op::JumpIfZero, {16, at("out")});
        a.op(Op::StoreThrough, {0, 0, 4, 12}).op(Op::Jump, {at("load")});
        a.label("out").op(Op::Yield).op(Op::Jump, {0});
        return a;
    };
    const VmAssembler layout = writes_code(0);

    // A loop whose test and whose other branch leave through the end of the
    // code, and a function that jumps there: each way to the end is a record
    // of its own in the translated loop.
    VmAssembler to_end;
    to_end.enter(64)
        .op(Op::Call, {1, 32})
        .load_u32(4, 5)
        .label("top")
        .op(Op::CopySlots, {12, 0, 4})
        .load_u32(20, 3)
        .op(Op::LessSigned, {12, 20})
        .op(Op::JumpIfZero, {12, at("end")})
        .op(Op::Decrement, {4})
        .op(Op::JumpIfZero, {4, at("end")})
        .op(Op::Increment, {0})
        .op(Op::Jump, {at("top")})
        .label("end");
    VmAssembler leaves;
    leaves.enter(32).op(Op::Increment, {0}).op(Op::Jump, {at("out")}).op(Op::Increment, {0}).label("out");

    return {
        input(to_end, leaves),
        input(shapes, function_body()),
        input(elements, function_body()),
        input(writes_code(layout.offset_of("load") + 12 - layout.offset_of("here")), function_body()),
        input(idioms, function_body()),
        input(loop, function_body()),
        input(calls, function_body()),
        input(objects, function_body()),
        input(messages, function_body()),
    };
}
