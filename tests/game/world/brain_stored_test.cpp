// Brains of stored compiled classes ("VMC2" with the class object) and of
// classes whose behaviors reference others: the behavior list, the instance
// data block and its member instances.
#include <gtest/gtest.h>

#include <cstring>

#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace {

using testkit::ObjectsBuilder;
using testkit::Ref;
using testkit::VmAssembler;

// Main writes member 100 and idles; the first behavior has two member
// instances (one of two blocks, one borrowed), the second one method.
vm::VMClass stored_class() {
    VmAssembler main;
    // Puts 7 in the frame slot at 8 and copies its 4 bytes to member 100.
    // InstanceDataCoversEveryAccessAndMember relies on this being the furthest access.
    main.enter(16).load_u32(8, 7).op(vm::Op::MemberWrite, {100, 8, 4}).op(vm::Op::Yield);
    testkit::ClassBuilder c;
    // Member instances name their class by its place in this list: 0 for the colour, 1 for the
    // thing.
    c.class_entry("CObject::CColorRGBA").class_entry("CObject::CThing");
    c.method(testkit::make_method("Walker:Main()", main.code(), 16, false));
    c.behavior().method(testkit::make_method("Helper:Help()", VmAssembler().enter(8).code()));
    vm::VMClass cls = c.build();
    vm::ClassInstance colours;
    colours.class_index = 0;
    colours.offset = 8;
    // Counted in blocks of 256 bytes, so this member has a second colour 256 bytes after the
    // first.
    colours.element_size = 2;
    vm::ClassInstance borrowed;
    borrowed.class_index = 1;
    borrowed.offset = 12;
    borrowed.borrowed = true;
    cls.behaviors[0].instances = {colours, borrowed};
    return cls;
}

struct Stored : testing::Test {
    static testkit::WorldFiles files() {
        ObjectsBuilder b;
        // Added first, so local reference 0 finds it. Reference 500 below points at no object and
        // gives the unresolved behavior.
        const auto walker = b.add("Walker", "Behavior");
        b.add("Robot", "Behavior")
            .contents(testkit::class_header(3, "Robot"))
            .links(testkit::class_links({Ref::local(walker.index()), Ref::local(500)}))
            .ex("VMC2", 0, stored_class().write());
        return {{"Game", b.bytes()}};
    }
    Stored() : world(files()), w(*world) {}
    testkit::GameWorld world;
    game::World& w;
};

TEST_F(Stored, AStoredClassIsParsedAtEveryAttach) {
    const qb::ObjectRef robot = w.data.find("Behavior", "Robot");
    game::Brain* a = w.attach_brain(w.create("A", "Thing"), robot, "Main");
    game::Brain* b = w.attach_brain(w.create("B", "Thing"), robot, "Main");
    // compiled_classes holds classes compiled from source; a stored one is read from its own bytes
    // and leaves no entry there.
    EXPECT_TRUE(w.compiled_classes.empty()) << "nothing compiled";
    EXPECT_EQ(a->cls.name, "Robot");
    EXPECT_NE(a->instance.members, b->instance.members);
    w.start_brain(a);
    EXPECT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    std::uint32_t v;
    std::memcpy(&v, w.memory.ptr(a->instance.members + 100, 4), 4);
    EXPECT_EQ(v, 7u);
}

TEST_F(Stored, UnresolvedBehaviorKeepsItsPlace) {
    game::Brain* b = w.attach_brain(w.create("A", "Thing"), w.data.find("Behavior", "Robot"), "Main");
    EXPECT_EQ(b->own_behaviors, 2u);
    EXPECT_EQ(b->behavior_names, (std::vector<std::string>{"Walker", "?"}));
    // Id 0 marks the unresolved behavior. It still takes its slot, so names, ids and the class's
    // own behaviors keep matching by index.
    EXPECT_EQ(b->behavior_ids, (std::vector<std::uint32_t>{1, 0}));
}

TEST_F(Stored, InstanceDataCoversEveryAccessAndMember) {
    game::Brain* b = w.attach_brain(w.create("A", "Thing"), w.data.find("Behavior", "Robot"), "Main");
    EXPECT_EQ(b->instance.members_size, 104u + 64u) << "member write at 100 of 4 bytes, then 64 more";
    EXPECT_EQ(b->instance.object, b->object->handle);
    EXPECT_NE(b->instance.instance_handle, 0u);
    EXPECT_TRUE(b->instance.master && b->instance.live);

    // The data block holds script addresses, not the instances: the words at 8 and 12 are the
    // offsets given in stored_class().
    std::uint32_t colours, borrowed;
    std::memcpy(&colours, w.memory.ptr(b->instance.members + 8, 4), 4);
    std::memcpy(&borrowed, w.memory.ptr(b->instance.members + 12, 4), 4);
    EXPECT_EQ(borrowed, 0u) << "a borrowed member gets no instance";
    ASSERT_NE(colours, 0u);
    EXPECT_EQ(w.instances.at(colours), "CObject::CColorRGBA");
    EXPECT_EQ(w.instances.at(colours + 256), "CObject::CColorRGBA") << "two blocks";
    // Reads the fourth float of the second block, which shows that the later block is initialised
    // too and not just the first.
    float alpha;
    std::memcpy(&alpha, w.memory.ptr(colours + 256 + 12, 4), 4);
    EXPECT_EQ(alpha, 1.0f);
}

TEST(StoredHostile, MemberInstancesPastTheAddressSpaceFailBeforeWriting) {
    vm::VMClass cls = stored_class();
    // At 256 bytes a block this asks for about 512 GiB, far beyond 32-bit script addresses. The
    // same product cut to 32 bits would be 0xFFFFFF00.
    cls.behaviors[0].instances[0].element_size = 0x7FFFFFFF;
    ObjectsBuilder b;
    const auto walker = b.add("Walker", "Behavior");
    testkit::add_class_object(b, "Robot", cls, {walker, walker});
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    game::GameObject* a = w.create("A", "Thing");
    // Taken after the object is made, so that any instance named by the failed attach would show
    // as a difference.
    const std::size_t named = w.instances.size();
    try {
        w.attach_brain(a, w.data.find("Behavior", "Robot"), "Main");
        ADD_FAILURE() << "attached";
    } catch (const vm::MemoryError& e) {
        EXPECT_EQ(std::string(e.what()), "vm: script address space exhausted");
    }
    EXPECT_EQ(w.instances.size(), named);
    EXPECT_TRUE(w.brains.empty());
    EXPECT_EQ(a->brain, nullptr);
}

// --- behaviors that reference behaviors ---

constexpr const char* kLayers = R"(class Layers Actor
behavior A
references X
state Main
  exEndFrame();
end
behavior B
references Y X
function Run
end
behavior X seen
function Work
end
behavior Y seen
references Z A
function Play
end
behavior Z seen
function Deep
end
)";

// A and B are the class's own and come first. The walk then starts at B, the last: Y, then Y's
// reference Z (A is already listed), then X. A's reference X adds nothing, which leaves A, B, Y,
// Z, X with ids 1 to 5.
TEST(ReferencedBehaviors, FollowTheOwnOnesDepthFirstFromTheLast) {
    ObjectsBuilder b;
    testkit::add_registry_interface(b);
    testkit::add_script_class(b, kLayers);
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    game::Brain* brain = w.attach_brain(w.create("O", "Thing"), w.data.find("Class", "Layers"), "Main");
    EXPECT_EQ(brain->own_behaviors, 2u);
    EXPECT_EQ(brain->behavior_names, (std::vector<std::string>{"A", "B", "Y", "Z", "X"}));
    EXPECT_EQ(brain->behavior_ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    const qb::ObjectRef y = w.data.find("Behavior", "Y");
    // Counts the direct references of Y, which are Z and A, although A was already in the brain's
    // list.
    EXPECT_EQ(w.referenced_behaviors(y).size(), 2u);
    EXPECT_EQ(w.behavior_id(y), 3u) << "ids are kept for the world";
}

}  // namespace
