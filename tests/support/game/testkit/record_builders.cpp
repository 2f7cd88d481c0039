/*
 * Hand-assembles compiled script classes whose replicated lists are filled in, and adds them,
 * state managers and creature records to a test's data. A method gets its own list before it goes
 * into the ClassBuilder, while the behavior's list is set on the class that build() returns. The
 * bytecode and lists refer to members, types, natives and methods by plain numbers, so the order
 * of the class_entry(), native() and method() calls must agree with the constants in the
 * replicated namespace.
 */
#include "testkit/record_builders.h"

#include <string>

#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace testkit {

namespace {

// The class table's type entries and the behavior's replicated members
// that both test classes share.
ClassBuilder& with_replicated_members(ClassBuilder& c) {
    // The order sets each type's class-table index, which the kind 2 entries of
    // replicated_members() repeat: "CText" is 0 and "CObject::CColorRGBA" is 7.
    for (const char* type : {"CText", "CObject::CData", "CGUID", "CGUIDPool", "CVector", "CCoordinateSystem",
                             "CSingleDimensionPrimitiveArray", "CObject::CColorRGBA"})
        c.class_entry(type);
    return c.member_size(replicated::kMemberSize);
}

// Each entry is a kind, an offset and a number whose meaning follows the kind: a byte count for
// kind 0, a class-table index for kind 2, an instance slot for kinds 3 and 4.
std::vector<vm::CompiledMethod::Replicated> replicated_members() {
    using namespace replicated;
    return {
        {0, kRaw4, 4},         {0, kRaw3, 3},          {2, kText, 0},   {2, kData, 1},  {2, kGuid, 2},
        {2, kGuidPool, 3},     {2, kVector, 4},        {2, kCoords, 5}, {2, kArray, 6}, {2, kColour, 7},
        {3, 40, kElementSlot}, {4, 44, kElementSlot2}, {9, 48, 0},      {0, 52, 0},
    };
}

}  // namespace

vm::VMClass replicated_class(std::string_view name) {
    const std::string behavior = std::string(name) + "Behavior";
    VmAssembler main;
    main.enter(16).op(vm::Op::SleepForever);
    vm::CompiledMethod m = make_method(behavior + ":Main()", main.code(), 16, false);
    m.is_state = true;
    m.replicated = {{0, 8, 4}, {3, 12, 0}};
    ClassBuilder c;
    with_replicated_members(c).method(m);
    vm::VMClass cls = c.build();
    cls.behaviors[0].replicated = replicated_members();
    return cls;
}

vm::VMClass looping_class(std::string_view name) {
    using namespace replicated;
    const std::string behavior = std::string(name) + "Behavior";
    VmAssembler main;
    main.enter(16).label("loop").op(vm::Op::MemberIncrement, {kCounter}).op(vm::Op::Increment, {8});
    // The 1 is Nested's method index, set by the order of the method() calls below; Nested calls
    // Noted as 2 in the same way.
    main.op(vm::Op::Call, {1, 16}).op(vm::Op::Jump, {at("loop")});
    vm::CompiledMethod m = make_method(behavior + ":Main()", main.code(), 16, false);
    m.is_state = true;
    m.replicated = {{0, 8, 4}};

    VmAssembler nested;
    nested.enter(16).op(vm::Op::Increment, {8}).op(vm::Op::Call, {2, 16});
    vm::CompiledMethod a = make_method(behavior + ":Nested()", nested.code(), 16, false);
    a.is_state = true;
    a.replicated = {{0, 8, 4}};
    a.instances = {{4, 12, false, 0, {}}};  // a CVector of its own

    VmAssembler noted;
    // The handle put at frame offset 0 serves both native calls; the counter is read into offset 4
    // for Note.
    noted.enter(16).op(vm::Op::ObjectHandle, {0}).op(vm::Op::CallNative, {kCaptureNative, 0});
    noted.op(vm::Op::MemberRead, {4, kCounter, 4}).op(vm::Op::CallNative, {kNoteNative, 0});
    noted.op(vm::Op::Increment, {8}).load_u32(12, 2).op(vm::Op::Sleep, {12});
    vm::CompiledMethod b = make_method(behavior + ":Noted()", noted.code(), 16, false);
    b.is_state = true;
    b.replicated = {{0, 8, 4}};

    ClassBuilder c;
    // The order gives the import indices: Note must come first to be kNoteNative (0), the other
    // second to be kCaptureNative (1).
    with_replicated_members(c).native("CObject", "Note(int)").native("CCreature", "RegisterStandardState()");
    c.method(m).method(a).method(b);
    vm::VMClass cls = c.build();
    cls.behaviors[0].replicated = replicated_members();
    // Appended last, so the fourteen shared entries keep the same positions as in
    // replicated_class().
    cls.behaviors[0].replicated.push_back({0, kCounter, 4});
    return cls;
}

ObjectsBuilder::Object add_replicated_class(ObjectsBuilder& b, std::string_view name) {
    const auto behavior = b.add(std::string(name) + "Behavior", "Behavior");
    return add_class_object(b, name, replicated_class(name), {behavior});
}

ObjectsBuilder::Object add_looping_class(ObjectsBuilder& b, std::string_view name) {
    const auto behavior = b.add(std::string(name) + "Behavior", "Behavior");
    return add_class_object(b, name, looping_class(name), {behavior}, "Class");
}

ObjectsBuilder::Object add_state_manager(SampleData& d, ObjectsBuilder::Object parent,
                                         const StateManagerRecord& record) {
    auto manager = d.object("StateManager", "StateManager", parent);
    manager.contents(record.bytes());
    return manager;
}

CreatureRecord creature_with_identity(std::uint32_t identity) {
    CreatureRecord r;
    r.rate_version = 4;
    r.state_flags = CreatureStateFlags{.identity = identity};
    return r;
}

}  // namespace testkit
