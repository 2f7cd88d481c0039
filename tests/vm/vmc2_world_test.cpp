// A compiled class stored as the "VMC2" entry of a class object in an objects
// file: read back through the data world, parsed, loaded and run.
#include <gtest/gtest.h>

#include <cstring>

#include "data/scene.h"
#include "testkit/recording_host.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"
#include "vm/executor.h"

namespace {

using testkit::VmAssembler;
using vm::Op;

// Walker:Main() asks its native for twice 20, counts in its member, calls
// Helper:Twice(int) with 21, and reports both in messages.
vm::VMClass robot_class() {
    VmAssembler main;
    // A callee's frame lies inside its caller's, with the result at the frame's start and the
    // argument four bytes on. The native's frame is at 16, so slot 20 holds its argument 20 and
    // slot 16 receives 40; Helper's is at 32, so slot 36 holds 21 and slot 32 receives 42. Moving
    // a frame means moving these slots and the message operands with it.
    main.enter(64)
        .load_text(8, "hello, ")
        .load_u32(20, 20)
        .op(Op::CallNative, {0, 16})
        .op(Op::MemberIncrement, {4})
        .op(Op::MemberRead, {24, 4, 4})
        .load_text(28, " and ")
        .message({{8, 1}, {16, 6}, {28, 1}, {24, 7}})
        .op(Op::Yield)
        .load_u32(36, 21)
        .op(Op::Call, {1, 32})
        .load_text(40, "twice 21 is ")
        .message({{40, 1}, {32, 6}});
    // Copies the argument from slot 4 to the result in slot 0, then adds it once more: 21 becomes
    // 42.
    auto twice = testkit::make_method("Helper:Twice(int)",
                                      VmAssembler().enter(16).op(Op::Move, {0, 4}).op(Op::Add, {0, 4}).code(), 16);
    twice.param_size = 4;
    twice.result_size = 4;
    return testkit::ClassBuilder()
        .native("CObject", "Twice(int)")
        .member_size(8)
        .method(testkit::make_method("Walker:Main()", main.code(), 64, false))
        .behavior()
        .method(twice)
        .build();
}

TEST(Vmc2World, AStoredClassLoadsAndRuns) {
    const vm::VMClass stored = robot_class();
    testkit::ObjectsBuilder file;
    const auto walker = file.add("Walker", "Behavior");
    const auto helper = file.add("Helper", "Behavior");
    testkit::add_class_object(file, "Robot", stored, {walker, helper});
    testkit::TempDir dir;
    dir.write("Game.QBObjects", file.bytes());
    testkit::ScopedEnv no_addons("TARNEK_ADDONS", std::nullopt);

    const qb::World world(dir.path());
    const qb::ObjectRef robot = world.find("Behavior", "Robot");
    ASSERT_TRUE(robot);
    const qb::ObjectsFile::ObjectData data = robot.file->object_data(robot.info());
    const auto payload = robot.file->ex_payload(data, "VMC2");
    ASSERT_TRUE(payload);
    const std::vector<qb::Reference> refs = vm::class_behavior_refs(data.links);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(world.resolve(*robot.file, refs[0]).info().name, "Walker");
    EXPECT_EQ(world.resolve(*robot.file, refs[1]).info().name, "Helper");
    // The payload does not say how many behaviors it holds, so the count comes from the object's
    // links; their order also tells which record is Walker's and which is Helper's.
    vm::VMClass compiled = vm::VMClass::parse(payload->bytes, refs.size());
    EXPECT_EQ(compiled, stored);

    testkit::VmRig rig(std::move(compiled), 0x1000, 4 << 20, data.contents);
    EXPECT_EQ(rig.cls.name, "Robot");
    // Main increments the member at offset 4, so the instance needs its block before the start,
    // and the count of 1 in the message relies on the block beginning as zeros.
    rig.instance.members = rig.memory.alloc(*rig.cls.compiled->member_size, 8);
    rig.instance.members_size = *rig.cls.compiled->member_size;
    // Stands in for the native: `frame` is the address of the callee's frame, so the argument is
    // read at +4 and the doubled value written at +0, where Main picks it up.
    rig.host.on_intrinsic = [&](vm::Executor& e, std::uint32_t index, std::uint32_t frame) {
        const vm::VMClass& c = *e.script_class->compiled;
        const auto& import = c.natives.at(index);
        EXPECT_EQ(c.classes.at(import.class_index).name + "::" + import.signature, "CObject::Twice(int)");
        std::uint32_t arg;
        std::memcpy(&arg, e.memory.ptr(frame + 4, 4), 4);
        const std::uint32_t result = 2 * arg;
        std::memcpy(e.memory.ptr(frame, 4), &result, 4);
    };

    vm::ScriptMethod* entry = rig.cls.find_by_name("Main()");
    ASSERT_NE(entry, nullptr);
    vm::Executor& e = *rig.executor;
    e.start(*entry);
    // Counts the pulses that return false; the one that finishes the method is not counted. The
    // limit of 10 makes a method that never returns fail the check below instead of hanging the
    // test.
    int pulses = 0;
    while (!e.pulse() && pulses < 10) ++pulses;
    EXPECT_EQ(pulses, 2) << "the entry, then the body up to its yield";
    EXPECT_EQ(rig.host.messages, (std::vector<std::string>{"hello, 40 and 1", "twice 21 is 42"}));
}

}  // namespace
