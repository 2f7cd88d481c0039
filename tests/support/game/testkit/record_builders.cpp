#include "testkit/record_builders.h"

#include <string>

#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace testkit {

vm::VMClass replicated_class(std::string_view name) {
    using namespace replicated;
    const std::string behavior = std::string(name) + "Behavior";
    VmAssembler main;
    main.enter(16).op(vm::Op::SleepForever);
    vm::CompiledMethod m = make_method(behavior + ":Main()", main.code(), 16, false);
    m.is_state = true;
    m.replicated = {{0, 8, 4}, {3, 12, 0}};
    ClassBuilder c;
    for (const char* type : {"CText", "CObject::CData", "CGUID", "CGUIDPool", "CVector", "CCoordinateSystem",
                             "CSingleDimensionPrimitiveArray", "CObject::CColorRGBA"})
        c.class_entry(type);
    c.member_size(kMemberSize).method(m);
    vm::VMClass cls = c.build();
    cls.behaviors[0].replicated = {
        {0, kRaw4, 4},         {0, kRaw3, 3},          {2, kText, 0},   {2, kData, 1},  {2, kGuid, 2},
        {2, kGuidPool, 3},     {2, kVector, 4},        {2, kCoords, 5}, {2, kArray, 6}, {2, kColour, 7},
        {3, 40, kElementSlot}, {4, 44, kElementSlot2}, {9, 48, 0},      {0, 52, 0},
    };
    return cls;
}

ObjectsBuilder::Object add_replicated_class(ObjectsBuilder& b, std::string_view name) {
    const auto behavior = b.add(std::string(name) + "Behavior", "Behavior");
    return add_class_object(b, name, replicated_class(name), {behavior});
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
