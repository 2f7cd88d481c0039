/*
 * Checks the walks over links between script behaviors: the direct references of one behavior, its
 * global slots, everything visible from a list of seeds, and the change information made of
 * stamps. Each test adds behaviors to an in-memory file, turns it into bytes for a MemoryWorld,
 * and looks objects up by file name and index. Links name their targets by index, often before the
 * target is added, so the order of the add calls fixes what each link means.
 */
#include "vm/compiler/behaviors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testkit/expect.h"
#include "testkit/memory_world.h"
#include "testkit/pcode_builder.h"

namespace {

using testkit::BehaviorLinks;
using testkit::ObjectsBuilder;
using testkit::Ref;

// Behaviors of one file "Main" named by letter; stamp = 0x100 + index.
struct Scripts {
    // Behaviors get indices from 0 in the order they are added, which is what the literal indices
    // in the tests rely on.
    ObjectsBuilder b;

    // The stamp is derived from the index, so a word of change information tells which behavior it
    // came from: 0x102 is the third one added.
    std::uint32_t add(const std::string& name, const BehaviorLinks& links = {}) {
        auto object = testkit::add_behavior(b, name, testkit::PCodeBuilder(name), links);
        object.stamp(0x100 + object.index());
        return object.index();
    }
    // A behavior whose links bytes are exactly these.
    std::uint32_t add_raw(const std::string& name, const std::vector<std::uint8_t>& links) {
        // Goes through add first, so the behavior has its usual stamp and index even when its
        // links can't be parsed.
        const std::uint32_t index = add(name);
        b.object(index).model().links = links;
        return index;
    }
    // The indices are not checked against the builder, so a link may point forward or at the
    // behavior itself.
    static BehaviorLinks refs(std::vector<std::uint32_t> indices) {
        std::vector<Ref> out;
        for (auto i : indices) out.push_back(Ref::local(i));
        return BehaviorLinks::referencing(out);
    }
};

// Null references become "-", which keeps their position visible in the expected lists.
std::vector<std::string> names(const std::vector<qb::ObjectRef>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs) out.push_back(r ? r.info().name : "-");
    return out;
}

// Reads little-endian words; one to three bytes left over at the end are dropped.
std::vector<std::uint32_t> words(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        out.push_back(std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 | std::uint32_t(bytes[i + 2]) << 16 |
                      std::uint32_t(bytes[i + 3]) << 24);
    return out;
}

TEST(Behaviors, SeedsWithoutReferences) {
    Scripts s;
    s.add("A");
    s.add("B");
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    const std::vector<qb::ObjectRef> seeds = {world.ref("Main", 0), world.ref("Main", 1)};
    EXPECT_EQ(names(vm::visible_behaviors(*world, seeds)), (std::vector<std::string>{"A", "B"}));
    const auto info = vm::change_information(*world, seeds);
    // Compared as raw bytes to pin the layout: four bytes a stamp, lowest first, so 0x100 is 00 01
    // 00 00.
    EXPECT_EQ(info, (std::vector<std::uint8_t>{0x00, 0x01, 0, 0, 0x01, 0x01, 0, 0}));
    EXPECT_TRUE(vm::change_information(*world, {}).empty());
}

TEST(Behaviors, TheLastSeedIsExploredFirst) {
    Scripts s;
    s.add("S1", Scripts::refs({2}));
    s.add("S2", Scripts::refs({3}));
    s.add("X");
    s.add("Y");
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    // The seeds come first in the order given; then S2's reference Y is found before S1's X.
    EXPECT_EQ(names(vm::visible_behaviors(*world, {world.ref("Main", 0), world.ref("Main", 1)})),
              (std::vector<std::string>{"S1", "S2", "Y", "X"}));
}

TEST(Behaviors, DepthFirstPreOrderAndChangeInformation) {
    Scripts s;
    const auto S = s.add("S", Scripts::refs({1, 2}));
    const auto X = s.add("X", Scripts::refs({2}));
    const auto Y = s.add("Y");
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    const auto rs = world.ref("Main", S), rx = world.ref("Main", X), ry = world.ref("Main", Y);
    // Y is referenced by both S and X but listed once, where the walk first reaches it.
    EXPECT_EQ(names(vm::visible_behaviors(*world, {rs})), (std::vector<std::string>{"S", "X", "Y"}));
    EXPECT_EQ(words(vm::change_information(*world, {rs})), (std::vector<std::uint32_t>{0x100, 0x101, 0x102}));
    // Each seed adds its own stamp and then those of its direct references, with no merging
    // between seeds: S gives 0x100, 0x101, 0x102, X gives 0x101, 0x102, and Y gives 0x102.
    EXPECT_EQ(words(vm::change_information(*world, {rs, rx, ry})),
              (std::vector<std::uint32_t>{0x100, 0x101, 0x102, 0x101, 0x102, 0x102}));
}

TEST(Behaviors, CyclesAndRepeatsEnd) {
    Scripts s;
    s.add("Self", Scripts::refs({0}));
    s.add("P", Scripts::refs({2}));
    s.add("Q", Scripts::refs({1}));
    // Twice has index 3 and Leaf index 4, so this one refers to Leaf two times and then to itself.
    s.add("Twice", Scripts::refs({4, 4, 3}));
    s.add("Leaf");
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    EXPECT_EQ(names(vm::visible_behaviors(*world, {world.ref("Main", 0)})), (std::vector<std::string>{"Self"}));
    EXPECT_EQ(names(vm::visible_behaviors(*world, {world.ref("Main", 1)})), (std::vector<std::string>{"P", "Q"}));
    // A seed reached again is not added a second time.
    EXPECT_EQ(names(vm::visible_behaviors(*world, {world.ref("Main", 2), world.ref("Main", 1)})),
              (std::vector<std::string>{"Q", "P"}));
    const auto twice = world.ref("Main", 3);
    // The direct list keeps repeats and the self reference; the visible list below drops both.
    EXPECT_EQ(names(vm::referenced_behaviors(*world, twice)), (std::vector<std::string>{"Leaf", "Leaf", "Twice"}));
    EXPECT_EQ(names(vm::visible_behaviors(*world, {twice})), (std::vector<std::string>{"Twice", "Leaf"}));
    // Change information follows the direct list, not the visible one: Twice's own stamp, Leaf's
    // twice, then Twice's again for its self reference.
    EXPECT_EQ(words(vm::change_information(*world, {twice})),
              (std::vector<std::uint32_t>{0x103, 0x104, 0x104, 0x103}));
}

TEST(Behaviors, SeedsKeepTheirOrderAndRepeats) {
    Scripts s;
    s.add("A", Scripts::refs({1}));
    s.add("B");
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    const auto a = world.ref("Main", 0);
    // Seeds are taken over as they are, null and repeat included. Only what is found through
    // references is filtered, so B appears once although its referrer A is a seed twice.
    EXPECT_EQ(names(vm::visible_behaviors(*world, {a, qb::ObjectRef{}, a})),
              (std::vector<std::string>{"A", "-", "A", "B"}));
}

TEST(Behaviors, ReferenceListEndsAtAZeroFlag) {
    Scripts s;
    BehaviorLinks links = Scripts::refs({1});
    links.terminate_refs = true;
    // A well-formed reference to C placed behind the terminator; if reading went on past the zero
    // flag, C would show up in the result.
    links.refs_tail = testkit::ref_run({Ref::local(2)});
    s.add("A", links);
    s.add("B");
    s.add("C");
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    EXPECT_EQ(names(vm::referenced_behaviors(*world, world.ref("Main", 0))), (std::vector<std::string>{"B"}));
}

TEST(Behaviors, GlobalSlots) {
    Scripts s;
    BehaviorLinks links;
    // Index 99 is past the two behaviors in the file. Slots are addressed by position, so an empty
    // or unresolved one must stay as a null reference: five slots in, five out.
    links.globals = {Ref::local(1), std::nullopt, Ref::local(99), Ref::none(), Ref::local(0)};
    links.refs = {Ref::local(99), Ref::local(1)};  // the missing target is dropped here
    s.add("A", links);
    s.add("Target");
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    const auto a = world.ref("Main", 0);
    EXPECT_EQ(names(vm::behavior_globals(*world, a)), (std::vector<std::string>{"Target", "-", "-", "-", "A"}));
    EXPECT_EQ(names(vm::referenced_behaviors(*world, a)), (std::vector<std::string>{"Target"}));
}

TEST(Behaviors, OnlySlotChunkTwoHoldsGlobals) {
    for (std::uint8_t id : {0, 1, 3, 255}) {
        // Converted to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int(id));
        Scripts s;
        BehaviorLinks links = Scripts::refs({1});
        links.globals = {Ref::local(1)};
        // With another id on the slot chunk its contents are not taken as globals, and the
        // reference list must still be read correctly.
        links.slot_chunk_id = id;
        s.add("A", links);
        s.add("B");
        testkit::MemoryWorld world({{"Main", s.b.bytes()}});
        EXPECT_TRUE(vm::behavior_globals(*world, world.ref("Main", 0)).empty());
        EXPECT_EQ(names(vm::referenced_behaviors(*world, world.ref("Main", 0))), (std::vector<std::string>{"B"}));
    }
}

TEST(Behaviors, ReferencesAcrossFiles) {
    ObjectsBuilder lib(0x20000);
    auto shared = testkit::add_behavior(lib, "Shared", testkit::PCodeBuilder("Shared"));
    shared.stamp(77);
    ObjectsBuilder main;
    // A reference to another file goes through this file's pool, which holds the target's guid;
    // the second entry is a guid that no object in this world has.
    const std::uint32_t slot = main.pool(shared.guid());
    const std::uint32_t missing = main.pool(testkit::guid(0xDEAD));
    BehaviorLinks links = BehaviorLinks::referencing({Ref::pool(slot), Ref::pool(missing)});
    // The reverse order of the references above, so the unresolved entry comes first: it keeps its
    // slot among the globals but vanishes from the reference list.
    links.globals = {Ref::pool(missing), Ref::pool(slot)};
    testkit::add_behavior(main, "User", testkit::PCodeBuilder("User"), links).stamp(5);
    testkit::MemoryWorld world({{"Lib", lib.bytes()}, {"Main", main.bytes()}});
    const auto user = world.ref("Main", 0);
    EXPECT_EQ(names(vm::referenced_behaviors(*world, user)), (std::vector<std::string>{"Shared"}));
    EXPECT_EQ(names(vm::behavior_globals(*world, user)), (std::vector<std::string>{"-", "Shared"}));
    // Compares the reference itself, not the name, to show that it leads to the object in Lib.
    EXPECT_EQ(vm::visible_behaviors(*world, {user}).at(1), world.ref("Lib", 0));
    EXPECT_EQ(words(vm::change_information(*world, {user})), (std::vector<std::uint32_t>{5, 77}));
}

TEST(Behaviors, MalformedLinksGiveWhatWasRead) {
    Scripts s;
    s.add("Target");
    const auto good = BehaviorLinks::referencing({Ref::local(0), Ref::local(0)}).bytes();

    // Target is 0 and this is 1; the three added next are 2, 3 and 4, the literal indices used in
    // the checks below.
    const auto empty = s.add_raw("NoLinks", {});
    s.add_raw("OnlyFirstChunk", testkit::chunk(1, {}));
    auto cut = good;
    cut.resize(cut.size() - 1);  // the second reference loses its byte
    s.add_raw("Cut", cut);
    // The object data itself cannot be read: a packed stream of an unknown method.
    s.b.object(s.add_raw("Unreadable", good)).packed_stream(testkit::bytes({9, 9, 9, 9}));

    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    EXPECT_TRUE(vm::referenced_behaviors(*world, world.ref("Main", empty)).empty());
    EXPECT_TRUE(vm::behavior_globals(*world, world.ref("Main", empty)).empty());
    // The bytes stop after the first chunk, so there is no reference list to read and the result
    // is empty, without an error.
    EXPECT_TRUE(vm::referenced_behaviors(*world, world.ref("Main", 2)).empty());
    // The first reference was complete before the data ran out, so it is kept.
    EXPECT_EQ(names(vm::referenced_behaviors(*world, world.ref("Main", 3))), (std::vector<std::string>{"Target"}));
    EXPECT_TRUE(vm::referenced_behaviors(*world, world.ref("Main", 4)).empty());
    // A behavior whose links fail contributes its own stamp and what was read.
    EXPECT_EQ(words(vm::change_information(*world, {world.ref("Main", 3), world.ref("Main", 4)})),
              (std::vector<std::uint32_t>{0x103, 0x100, 0x104}));
    // A null reference is accepted and simply has no references.
    EXPECT_TRUE(vm::referenced_behaviors(*world, qb::ObjectRef{}).empty());
}

TEST(Behaviors, LongChainsDoNotRecurse) {
    Scripts s;
    // Long enough that a walk spending a call frame on each link would risk exhausting the stack.
    constexpr std::uint32_t kCount = 20000;
    for (std::uint32_t i = 0; i < kCount; ++i)
        s.add("B" + std::to_string(i), i + 1 < kCount ? Scripts::refs({i + 1}) : BehaviorLinks{});
    testkit::MemoryWorld world({{"Main", s.b.bytes()}});
    const auto visible = vm::visible_behaviors(*world, {world.ref("Main", 0)});
    ASSERT_EQ(visible.size(), std::size_t(kCount));
    // The last name shows that the walk reached the end of the chain in order; the size alone
    // would not.
    EXPECT_EQ(visible.back().info().name, "B19999");
}

}  // namespace
