/*
 * Checks how a compiled class and its header bytes become a loaded ScriptClass, how that class
 * looks up its methods, and what the base Host does for an executor. Tests describe a class with
 * ClassBuilder, pass it to load_class with a header and a Memory, then compare methods by address,
 * because two methods may carry the same name. Positions in methods follow the order of the
 * builder calls and skip empty slots, so adding a method in the middle shifts the expected
 * positions after it. Handles come from one numbering shared by separately loaded classes, whereas
 * code addresses belong to the Memory that was passed.
 */
#include "vm/script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/contents.h"
#include "testkit/expect.h"
#include "testkit/recording_host.h"
#include "testkit/vm_assembler.h"
#include "vm/executor.h"

namespace {

using testkit::ClassBuilder;
using testkit::class_header;
using testkit::expect_error;
using testkit::make_method;

// Marks a method without code as a handler by setting its fields by hand. The tests look such
// handlers up and never run them, so an empty body is enough.
vm::CompiledMethod handler(const std::string& name, std::uint32_t event) {
    auto m = make_method(name, {});
    m.is_handler = true;
    m.not_handler = false;
    m.event = event;
    return m;
}

// Entry n of event_table is the index of the method for event n: {9, 3} sends event 1 to index 3.
// With the default empty table a lookup has to go on to nested handlers or to the enclosing state.
vm::CompiledMethod state(const std::string& name, std::vector<std::uint32_t> event_table = {}) {
    auto m = make_method(name, {}, 16, false);
    m.event_table = std::move(event_table);
    return m;
}

// Loaded methods point back at cls by address, so a test keeps its Loaded in place while it uses
// them. The load runs in the constructor body, once memory and cls are both built.
struct Loaded {
    explicit Loaded(vm::VMClass compiled, std::vector<std::uint8_t> header = class_header(2)) : memory(1 << 20) {
        vm::load_class(cls, memory, header, std::move(compiled));
    }
    vm::Memory memory;
    vm::ScriptClass cls;
};

// The chunk id decides how much of the header is read: with 1 neither name is taken, with 2 the
// first, with 3 both names and the list of method names. Text beyond what the id covers is
// ignored, not refused.
TEST(LoadClass, ReadsTheHeaderByChunkId) {
    Loaded one(vm::VMClass{}, class_header(1, "ignored"));
    EXPECT_EQ(one.cls.name, "");
    Loaded two(vm::VMClass{}, class_header(2, "Pilot", "ignored"));
    EXPECT_EQ(two.cls.name, "Pilot");
    EXPECT_EQ(two.cls.secondary_name, "");
    Loaded three(vm::VMClass{}, class_header(3, "Pilot", "Actor\\Creature"));
    EXPECT_EQ(three.cls.secondary_name, "Actor\\Creature");
    EXPECT_TRUE(three.cls.method_names->names.empty());

    auto header = class_header(3, "Pilot", "X", std::vector<std::string>{"a", "b"});
    // The exact size matters to the message expected below. The last name, "b" and its zero, fills
    // bytes 30 and 31; with one byte gone, a read of 2 at 30 would end at 32 in a header of 31.
    ASSERT_EQ(header.size(), 32u);
    header.pop_back();  // the last name's zero byte
    vm::Memory memory(1 << 20);
    vm::ScriptClass cls;
    expect_error<qb::FormatError>([&] { vm::load_class(cls, memory, header, {}); },
                                  "Contents: read of 2 bytes at 30 exceeds size 31");
}

// The header's list sets each method's index, while methods keeps the order of the compiled class.
// G is built first and listed second, so it is methods.front() and still has index 1.
TEST(LoadClass, HeaderNamesFixMethodIndices) {
    Loaded l(ClassBuilder().method(make_method("B:G()", {})).method(make_method("B:F()", {})).build(),
             class_header(3, "C", "", std::vector<std::string>{"B:F()", "B:G()"}));
    EXPECT_EQ(l.cls.find("B:F()")->index, 0u);
    EXPECT_EQ(l.cls.find("B:G()")->index, 1u);
    EXPECT_EQ(l.cls.methods.front().name(), "B:G()");
}

TEST(LoadClass, CopiesCodeAndCountsHandlesAcrossClasses) {
    Loaded first(ClassBuilder().method(make_method("B:F()", {1, 2, 3})).empty_slot().method(make_method("B:F()", {4})).build());
    const auto& methods = first.cls.methods;
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[1].handle, methods[0].handle + 1) << "an empty slot takes no handle";
    EXPECT_EQ(first.cls.methods_by_index.size(), 1u);
    EXPECT_EQ(first.cls.methods_by_index[0], &methods[1]) << "the later of two equal names wins the table";
    // Slot counts and slot numbers include the empty slot, unlike methods: slots 0, 1, 2 map to
    // methods[0], nothing, methods[1].
    EXPECT_EQ(first.cls.behavior_slot_count(0), 3u);
    EXPECT_EQ(first.cls.behavior_method(0, 0), &methods[0]);
    EXPECT_EQ(first.cls.behavior_method(0, 1), nullptr) << "the empty slot";
    EXPECT_EQ(first.cls.behavior_method(0, 2), &methods[1]);
    EXPECT_EQ(first.cls.behavior_method(0, 3), nullptr);
    EXPECT_EQ(first.cls.behavior_method(1, 0), nullptr) << "no such behavior";
    EXPECT_EQ(methods[0].code_size, 3u);
    // code_address leads into the Memory the class was loaded into, where the three code bytes
    // were copied.
    EXPECT_EQ(std::memcmp(first.memory.ptr(methods[0].code_address, 3), "\1\2\3", 3), 0);

    Loaded second(ClassBuilder().method(make_method("B:H()", {})).build());
    // This class has a Memory of its own, yet its handle follows on from the first class. The
    // exact step of 1 holds because no other class is loaded between the two.
    EXPECT_EQ(second.cls.methods[0].handle, methods[1].handle + 1);
}

// Classes loaded from one read class share it and its name table; each
// gets its own methods, handles and code in memory.
TEST(LoadClass, ClassesOfOneReadClassShareItButNotTheirCode) {
    const vm::ClassCode code = vm::read_class(
        class_header(3, "C", "Actor", std::vector<std::string>{"B:F()"}),
        std::make_shared<const vm::VMClass>(
            ClassBuilder().method(make_method("B:G()", {1, 2})).method(make_method("B:F()", {3})).build()));
    // The header lists just F, so G is added after the listed names. Names then run F, G while the
    // methods run G, F, which gives the crossed {1, 0}.
    EXPECT_EQ(code.method_names->names, (std::vector<std::string>{"B:F()", "B:G()"}));
    EXPECT_EQ(code.method_names->loaded, (std::vector<std::uint32_t>{1, 0}));

    // Both classes go into one Memory, so differing code addresses show two separate copies of the
    // code.
    vm::Memory memory(1 << 20);
    vm::ScriptClass a, b;
    vm::load_class(a, memory, code);
    vm::load_class(b, memory, code);
    EXPECT_EQ(a.compiled, code.compiled);
    EXPECT_EQ(b.compiled, code.compiled);
    EXPECT_EQ(b.method_names, code.method_names);
    EXPECT_EQ(b.name, "C");
    EXPECT_EQ(b.secondary_name, "Actor");
    ASSERT_EQ(b.methods.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a.methods[i].compiled, b.methods[i].compiled);
        EXPECT_EQ(a.methods[i].index, b.methods[i].index);
        EXPECT_NE(a.methods[i].handle, b.methods[i].handle);
        EXPECT_NE(a.methods[i].code_address, b.methods[i].code_address);
        // Sharing the compiled method must not mix up the owners: each loaded method names the
        // class it was loaded into.
        EXPECT_EQ(b.methods[i].script_class, &b);
    }
    EXPECT_EQ(b.find("B:F()"), &b.methods[1]);
    // One slot table for both, each finding its own method there.
    EXPECT_EQ(a.behavior_method(0, 1), &a.methods[1]);
    EXPECT_EQ(b.behavior_method(0, 1), &b.methods[1]);
    *memory.ptr(a.methods[0].code_address, 1) = 9;
    // The write above changed the first byte of a's copy to 9. The copy of b and the shared
    // compiled code must both still hold 1.
    EXPECT_EQ(*memory.read(b.methods[0].code_address, 1), 1);
    EXPECT_EQ(code.compiled->behaviors[0].methods[0]->code[0], 1);
}

TEST(LoadClass, HandlesStayUniqueWhenClassesLoadOnSeveralThreads) {
    constexpr int kThreads = 4, kClasses = 16, kMethods = 32;
    // Sized before the threads start, so each thread appends to its own inner vector and no lock
    // is needed.
    std::vector<std::vector<std::uint32_t>> handles(kThreads);
    {
        // The inner scope ends the jthreads, which join as they are destroyed. Without it the
        // lists would be read below while threads still append to them.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&handles, t] {
                for (int c = 0; c < kClasses; ++c) {
                    ClassBuilder builder;
                    for (int i = 0; i < kMethods; ++i) builder.method(make_method("B:F" + std::to_string(i) + "()", {}));
                    // Each class gets a separate Memory, so the threads meet in the numbering of
                    // handles and not in a shared block of memory.
                    Loaded l(builder.build());
                    for (const vm::ScriptMethod& m : l.cls.methods) handles[std::size_t(t)].push_back(m.handle);
                }
            });
    }
    std::set<std::uint32_t> distinct;
    for (const auto& list : handles) distinct.insert(list.begin(), list.end());
    // A set drops duplicates, so one repeated handle would make it smaller than 4 * 16 * 32 =
    // 2048.
    EXPECT_EQ(distinct.size(), std::size_t(kThreads * kClasses * kMethods));
}

TEST(LoadClass, EnclosingLinks) {
    // Slot 2 names itself and slot 3 a position without a method: both stay top-level.
    Loaded l(ClassBuilder()
                 .method(state("B:S()"))
                 .method(handler("B:S.h()", 2), 0)
                 .method(make_method("B:Self()", {}), 2)
                 .method(make_method("B:Lost()", {}), 9)
                 .build());
    // The second argument of ClassBuilder's method is the position of the enclosing method. Here 0
    // is valid, 2 is the method's own position and 9 lies past the four methods.
    const auto& m = l.cls.methods;
    EXPECT_EQ(m[1].enclosing, &m[0]);
    EXPECT_EQ(m[0].nested, std::vector<vm::ScriptMethod*>{const_cast<vm::ScriptMethod*>(&m[1])});
    EXPECT_EQ(m[2].enclosing, nullptr);
    EXPECT_EQ(m[3].enclosing, nullptr);
    // The table reaches event 2 although its entry stays null. The assertion stops the test before
    // the index below could run past the end.
    ASSERT_GT(l.cls.event_handlers.size(), 2u);
    EXPECT_EQ(l.cls.event_handlers[2], nullptr) << "nested handlers are reached through their state";
}

// The links ask for A in B, B in C and C in A. The first two stand, and C's is dropped, so C ends
// up at top level.
TEST(LoadClass, CyclicEnclosingLinksAreBroken) {
    Loaded l(ClassBuilder()
                 .method(state("B:A()"), 1)
                 .method(state("B:B()"), 2)
                 .method(state("B:C()"), 0)
                 .build());
    const auto& m = l.cls.methods;
    EXPECT_EQ(m[0].enclosing, &m[1]);
    EXPECT_EQ(m[1].enclosing, &m[2]);
    EXPECT_EQ(m[2].enclosing, nullptr) << "the link that would close the cycle is dropped";
    // Both lookups start at A and follow enclosing links outward, so they must come to an end at C
    // and report nothing found.
    EXPECT_EQ(l.cls.resolve_virtual(5, &m[0]), nullptr);
    EXPECT_FALSE(m[0].inherits("nothing()"));
}

// Handlers are kept in a table indexed by event number, so a huge number would ask for a huge
// table. Loading throws instead and names the method.
TEST(LoadClass, RejectsHugeEventNumbers) {
    vm::Memory memory(1 << 20);
    vm::ScriptClass cls;
    expect_error<qb::FormatError>(
        [&] { vm::load_class(cls, memory, class_header(2), ClassBuilder().method(handler("B:h()", 0xFFFFFFFF)).build()); },
        "VM: event number 4294967295 out of range in B:h()");
}

TEST(ScriptClass, FindByName) {
    Loaded l(ClassBuilder()
                 .method(state("B:Main()"))
                 .method(state("B:Other()"))
                 .method(make_method("B:Main()", {}), 1)  // nested, same qualified name
                 .method(make_method("NoColon", {}))
                 .method(make_method("B:Mainly()", {}))
                 .behavior()
                 .method(handler("C:Go()", 1))
                 .method(handler("C:Other()", 1))
                 .build());
    // Position 2 has the same qualified name but is nested; the top-level method is the one found.
    EXPECT_EQ(l.cls.find_by_name("Main()"), &l.cls.methods[0]);
    EXPECT_EQ(l.cls.find_by_name("NoColon"), nullptr);
    // The whole text after the colon has to match, so "Main" finds neither "Main()" nor
    // "Mainly()".
    EXPECT_EQ(l.cls.find_by_name("Main"), nullptr);
    // Go and Other both handle event 1 and the later one, at position 6, holds the event. Asking
    // for the earlier name gives the method that now handles it.
    EXPECT_EQ(l.cls.find_by_name("Go()"), &l.cls.methods[6]) << "the class's current handler of the event";
    EXPECT_EQ(l.cls.find("B:Missing()"), nullptr);
}

TEST(ScriptClass, ResolveVirtual) {
    Loaded l(ClassBuilder()
                 .method(state("B:Outer()", {9, 3}))  // 0; event 1 -> index 3
                 .method(state("B:Inner()"), 0)       // 1
                 .method(handler("B:Inner.on2()", 2), 1)  // 2
                 .method(handler("B:top1()", 1))      // 3
                 .method(handler("B:top4()", 4))      // 4
                 .build());
    const auto& m = l.cls.methods;
    EXPECT_EQ(l.cls.resolve_virtual(1, &m[1]), &m[3]) << "an enclosing state's event table";
    EXPECT_EQ(l.cls.resolve_virtual(2, &m[1]), &m[2]) << "a nested handler";
    // Event 2 has a handler inside Inner alone, so without a state to start from it is not found.
    EXPECT_EQ(l.cls.resolve_virtual(2, nullptr), nullptr);
    EXPECT_EQ(l.cls.resolve_virtual(4, nullptr), &m[4]);
    // Event 400 lies past the handler table and yields null, not an error.
    EXPECT_EQ(l.cls.resolve_virtual(400, nullptr), nullptr);
}

TEST(ScriptMethod, InheritsFollowsParentsAndEnclosingStates) {
    ClassBuilder b;
    b.method(state("B:Base()"));
    // Builds a chain in which each state's parent is the one before it, so state i stands at
    // position i and is i steps from Base.
    for (int i = 1; i < 70; ++i) {
        auto m = state("B:S" + std::to_string(i) + "()");
        m.parent_method = std::uint32_t(i - 1);
        b.method(m);
    }
    // f lands at position 70 inside S5. Its search runs f, S5, S4 down to Base and never meets S6.
    b.method(make_method("B:f()", {}), 5);
    Loaded l(b.build());
    const auto& m = l.cls.methods;
    // The method's own name counts as the first comparison: S63 down to S1 makes 63, and Base is
    // the 64th. From S64 the limit is used up at S1.
    EXPECT_TRUE(m[63].inherits("Base()"));   // 64 compared
    EXPECT_FALSE(m[64].inherits("Base()"));  // would be the 65th
    EXPECT_TRUE(m[64].inherits("S1()"));
    EXPECT_TRUE(m[70].inherits("S5()")) << "a function steps to its enclosing state";
    EXPECT_TRUE(m[70].inherits("Base()"));
    EXPECT_FALSE(m[70].inherits("S6()"));
}

TEST(Host, BaseOperations) {
    testkit::VmRig rig(ClassBuilder().method(make_method("B:F()", {})).build());
    vm::Executor& e = *rig.executor;
    // Overrides just these two, so the calls below run the bodies Host itself supplies.
    struct Plain : vm::Host {
        void intrinsic(vm::Executor&, std::uint32_t, std::uint32_t) override {}
        void message(vm::Executor&, const std::string&) override {}
    } host;
    const std::uint32_t top = rig.memory.top();
    // A count of 0 takes one block of 256 bytes, the same as a count of 1; a count of 4 takes 4 *
    // 256 = 1024.
    const std::uint32_t a = host.new_instance(e, 3, 0);
    EXPECT_EQ(rig.memory.top(), a + 256);
    const std::uint32_t b = host.new_instance(e, 3, 1);
    EXPECT_EQ(rig.memory.top(), b + 256);
    const std::uint32_t c = host.new_instance(e, 3, 4);
    EXPECT_EQ(rig.memory.top(), c + 1024);
    EXPECT_GE(a, top);
    // 0x01000000 * 256 is 2^32, which would wrap to 0 in 32 bits. The request has to fail rather
    // than pass as an empty block.
    expect_error<vm::MemoryError>([&] { host.new_instance(e, 3, 0x01000000); }, "vm: script address space exhausted");

    std::memset(rig.memory.ptr(a, 256), 0x5A, 256);
    // A nonzero last argument is the address of an instance to copy, all 256 bytes of it; 0 asks
    // for a cleared block.
    const std::uint32_t copy = host.new_local_instance(e, 0, a);
    EXPECT_EQ(std::memcmp(rig.memory.ptr(copy, 256), rig.memory.ptr(a, 256), 256), 0);
    const std::uint32_t fresh = host.new_local_instance(e, 0, 0);
    EXPECT_EQ(*rig.memory.ptr(fresh, 1), 0);
    // Only 100 bytes lie between this source and the top, too few for a 256-byte copy. The source
    // is checked before a block is taken, so top must not move.
    const std::uint32_t before = rig.memory.top();
    expect_error<vm::MemoryError>([&] { host.new_local_instance(e, 0, before - 100); },
                                  "vm: bad address " + std::to_string(before - 100));
    EXPECT_EQ(rig.memory.top(), before) << "a bad source takes no block";

    EXPECT_EQ(host.global_entry(e, 1), 0u);
    EXPECT_FALSE(host.interface_valid(e, 1));
    EXPECT_FALSE(host.restore_param_instances());
    const std::int64_t operands[] = {1, 2, 3};
    // No method is running yet, so the message has "?" in place of a name. After start, the same
    // call names B:F().
    expect_error<vm::VMError>([&] { host.unhandled(e, 6, operands); }, "vm: opcode 6 needs the object model (in ?)");
    e.start(rig.method("B:F()"));
    expect_error<vm::VMError>([&] { host.unhandled(e, 6, operands); },
                              "vm: opcode 6 needs the object model (in B:F())");
}

}  // namespace
