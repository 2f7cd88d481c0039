/*
 * Checks how the natives declared by a world's class objects are gathered into one table, and how
 * long that table is kept. The tests declare classes and imports, pack them into object files held
 * in memory, open these as a world and compare the signature texts that native_api returns. An
 * import is a pair of class index and signature, the index counting within the class list of its
 * own payload. The later tests turn to the kept table: one per world, rebuilt when the world
 * changes, and not kept when building fails.
 */
#include "vm/compiler/native_api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/expect.h"
#include "testkit/memory_world.h"
#include "testkit/pcode_builder.h"

namespace {

using testkit::NativeDeclarations;
using testkit::ObjectsBuilder;
using vm::pc::NativeApi;
using vm::pc::Sig;

// Each class entry is a name and its value. behavior_count stays at its default unless a test sets
// it afterwards.
NativeDeclarations declare(std::vector<NativeDeclarations::ClassEntry> classes,
                           std::vector<NativeDeclarations::Import> natives) {
    NativeDeclarations d;
    d.classes = std::move(classes);
    d.natives = std::move(natives);
    return d;
}

// Looks the class up with find, so a class without natives gives an empty list and not an
// exception. Signatures come back in table order, which the tests compare as well.
std::vector<std::string> texts(const NativeApi& api, const std::string& cls) {
    std::vector<std::string> out;
    const auto it = api.methods.find(cls);
    if (it == api.methods.end()) return out;
    for (const Sig& sig : it->second) out.push_back(sig.text);
    return out;
}

TEST(NativeApi, CutsSignatures) {
    using V = std::vector<std::string>;
    // Parameters are split at commas outside nested parentheses, so fn(int,int),int gives two. An
    // empty piece is kept in the middle but dropped at the end: "int,,float" gives three
    // parameters, "int," one, and "," a single empty one. Operator names keep their own
    // parentheses and blank, so the parameter list is the group after them.
    const struct {
        const char* text;
        const char* ret;
        const char* name;
        V params;
    } cases[] = {
        {"string Name()", "string", "Name", {}},
        {"Name()", "", "Name", {}},
        {"float Clamp(float,float,float)", "float", "Clamp", {"float", "float", "float"}},
        {"bool TestSphere(class CCollisionResults,class CVector,float)", "bool", "TestSphere",
         {"class CCollisionResults", "class CVector", "float"}},
        {"void Set(int, float)", "void", "Set", {"int", " float"}},  // the blank stays
        {"class CObject::CText Get(int)", "class CObject::CText", "Get", {"int"}},
        {"void F(int,,float)", "void", "F", {"int", "", "float"}},
        {"void F(int,)", "void", "F", {"int"}},
        {"void F(,)", "void", "F", {""}},
        {"void F(fn(int,int),int)", "void", "F", {"fn(int,int)", "int"}},
        {"(opp =)(string)", "", "(opp =)", {"string"}},
        {"float (opp -)(float)", "float", "(opp -)", {"float"}},
        {"bool (opp ==)(class CGUID)", "bool", "(opp ==)", {"class CGUID"}},
        {"float (opp -)()", "float", "(opp -)", {}},
        // Not signatures the data holds, but nothing breaks on them.
        {"", "", "", {}},
        {"NoParens", "", "NoParens", {}},
        {"(opp", "", "(opp", {}},
        {"int (opp +)", "int", "(opp +)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Sig sig = vm::pc::make_sig(c.text);
        // The text is kept whole beside its parts, since imports are recorded by this text.
        EXPECT_EQ(sig.text, c.text);
        EXPECT_EQ(sig.ret, c.ret);
        EXPECT_EQ(sig.name, c.name);
        EXPECT_EQ(sig.params, c.params);
    }
}

TEST(NativeApi, ShortClassNames) {
    EXPECT_EQ(vm::pc::short_class_name("CObject::CText"), "CText");
    EXPECT_EQ(vm::pc::short_class_name("A::B::C"), "C");
    EXPECT_EQ(vm::pc::short_class_name("CActor"), "CActor");
    EXPECT_EQ(vm::pc::short_class_name("A::"), "");
}

// The only object is an Actor, so there is nothing to gather; the result is an empty table and not
// an error.
TEST(NativeApi, WorldWithoutNativeClasses) {
    ObjectsBuilder b;
    b.add("Thing", "Actor");
    testkit::MemoryWorld world({{"Main", b.bytes()}});
    const NativeApi& api = vm::pc::native_api(*world);
    EXPECT_TRUE(api.methods.empty());
    EXPECT_TRUE(api.short_names.empty());
    EXPECT_TRUE(api.class_values.empty());
}

TEST(NativeApi, GathersEveryPayloadInOrder) {
    ObjectsBuilder a(0x10000);
    testkit::add_native_class(a, "Object",
                              declare({{"CObject", 1}, {"CObject::CText", -2}},
                                      {{0, "string Name()"}, {1, "(opp =)(string)"}, {0, "void Destroy()"}}));
    // Index 1 means CActor here but CObject::CText in the payload above. CObject's Name() repeats
    // one already gathered and is dropped, while the same text under CActor is a separate native
    // and stays.
    testkit::add_native_class(a, "Actor",
                              declare({{"CObject", 99}, {"CActor", 3}},
                                      {{0, "string Name()"}, {1, "string Name()"}, {1, "void Show(bool)"}}));
    ObjectsBuilder b(0x20000);
    testkit::add_native_class(b, "Other", declare({{"Other::CText", 5}, {"CActor", 4}}, {{1, "void Show(bool)"}}));
    testkit::MemoryWorld world({{"B", b.bytes()}, {"A", a.bytes()}});  // keys order the files, not adding
    const NativeApi& api = vm::pc::native_api(*world);

    EXPECT_EQ(texts(api, "CObject"), (std::vector<std::string>{"string Name()", "void Destroy()"}));
    EXPECT_EQ(texts(api, "CObject::CText"), (std::vector<std::string>{"(opp =)(string)"}));
    // Show(bool) is declared for CActor in both files and listed once.
    EXPECT_EQ(texts(api, "CActor"), (std::vector<std::string>{"string Name()", "void Show(bool)"}));
    // The three are CObject, CObject::CText and CActor.
    EXPECT_EQ(api.methods.size(), 3u);  // Other::CText imports nothing
    EXPECT_EQ(api.methods.at("CActor")[1].params, std::vector<std::string>{"bool"});

    EXPECT_EQ(api.short_names.at("CText"), "CObject::CText");  // file A comes first
    EXPECT_EQ(api.short_names.at("CObject"), "CObject");
    EXPECT_EQ(api.short_names.at("CActor"), "CActor");
    // The first value met for a class stays: 1 from the first payload and not 99 from the second.
    // CActor likewise keeps 3 and not the 4 of file B.
    EXPECT_EQ(api.class_values.at("CObject"), 1u);
    // The declared -2 is held as an unsigned 32-bit number, 2^32 - 2.
    EXPECT_EQ(api.class_values.at("CObject::CText"), 0xFFFFFFFEu);
    EXPECT_EQ(api.class_values.at("CActor"), 3u);
    // A class that imports nothing still has its value recorded, although it gets no entry in
    // methods.
    EXPECT_EQ(api.class_values.at("Other::CText"), 5u);
}

// All payloads declare their native for the same class, CObject, so one taken in by mistake would
// show up in the list compared at the end. A path below Class, one in other case and one that
// merely starts with it must all be passed over.
TEST(NativeApi, OnlyTheExactClassPathCounts) {
    ObjectsBuilder b;
    const auto d = declare({{"CObject", 0}}, {{0, "int Counted()"}});
    testkit::add_native_class(b, "Exact", d);
    testkit::add_native_class(b, "Below", declare({{"CObject", 0}}, {{0, "int Below()"}})).class_path("Class\\Sub");
    testkit::add_native_class(b, "Lower", declare({{"CObject", 0}}, {{0, "int Lower()"}})).class_path("class");
    testkit::add_native_class(b, "Prefix", declare({{"CObject", 0}}, {{0, "int Prefix()"}})).class_path("Classes");
    // The class path is right but there is no payload; the object adds nothing and raises no
    // error.
    b.add("NoPayload", "Class");
    testkit::MemoryWorld world({{"Main", b.bytes()}});
    EXPECT_EQ(texts(vm::pc::native_api(*world), "CObject"), std::vector<std::string>{"int Counted()"});
}

// Each payload declares a function with its own letter, so the final list tells which ones were
// read. A payload that can't be read is left out whole, without stopping those after it.
TEST(NativeApi, SkipsPayloadsThatCannotBeRead) {
    ObjectsBuilder b;
    testkit::add_native_class(b, "Version12", testkit::vmc2_payload(declare({{"CObject", 0}}, {{0, "int A()"}}), 12));
    auto cut = testkit::vmc2_payload(declare({{"CObject", 0}}, {{0, "int B()"}}));
    cut.resize(cut.size() - 20);  // inside the signature
    testkit::add_native_class(b, "Cut", cut);
    // A class count far beyond the payload's bytes.
    auto hostile = testkit::vmc2_payload(declare({{"CObject", 0}}, {{0, "int C()"}}));
    // Overwrites the class count in place, leaving the rest of the payload as it was.
    testkit::put_u32(hostile, 6, 0x7FFFFFFF);
    testkit::add_native_class(b, "Hostile", hostile);
    testkit::add_native_class(b, "Empty", qb::Bytes{});
    // The payload itself is intact; only the object's links are removed, and that is enough for
    // int D() to be left out.
    testkit::add_native_class(b, "BadLinks", declare({{"CObject", 0}}, {{0, "int D()"}})).model().links.clear();
    // Imports naming no class of their payload are dropped alone.
    testkit::add_native_class(b, "WildIndex", declare({{"CObject", 0}}, {{7, "int E()"}, {0, "int F()"}}));
    NativeDeclarations with_behaviors = declare({{"CObject", 0}}, {{0, "int G()"}});
    // A payload that also announces behaviors still has its natives read.
    with_behaviors.behavior_count = 2;
    testkit::add_native_class(b, "WithBehaviors", with_behaviors);
    testkit::MemoryWorld world({{"Main", b.bytes()}});
    EXPECT_EQ(texts(vm::pc::native_api(*world), "CObject"), (std::vector<std::string>{"int F()", "int G()"}));
}

// Both worlds hold the same bytes, so the differing addresses show that tables belong to a world
// and not to its contents.
TEST(NativeApi, EachWorldKeepsItsTable) {
    ObjectsBuilder b;
    testkit::add_native_class(b, "Object", declare({{"CObject", 0}}, {{0, "int A()"}}));
    testkit::MemoryWorld one({{"Main", b.bytes()}});
    testkit::MemoryWorld two({{"Main", b.bytes()}});
    const NativeApi& first = vm::pc::native_api(*one);
    EXPECT_EQ(&vm::pc::native_api(*one), &first);  // built once, then looked up
    const NativeApi& second = vm::pc::native_api(*two);
    EXPECT_NE(&second, &first);
    // Uses the first reference after the second table was built, so building one world's table
    // must leave the other's in place.
    EXPECT_EQ(texts(second, "CObject"), texts(first, "CObject"));
}

TEST(NativeApi, AnAddedFileRebuildsTheTable) {
    ObjectsBuilder b;
    testkit::add_native_class(b, "Object", declare({{"CObject", 0}}, {{0, "int A()"}}));
    testkit::TempDir root;
    std::optional<qb::World> world;
    testkit::emplace_world(world, testkit::empty_data_folder(root), {{"Main", b.bytes()}});
    // The table is fetched anew on each side of the add; a reference taken before it shouldn't be
    // relied on afterwards.
    EXPECT_EQ(texts(vm::pc::native_api(*world), "CObject"), std::vector<std::string>{"int A()"});
    ObjectsBuilder more;
    testkit::add_native_class(more, "More", declare({{"CObject", 0}}, {{0, "int B()"}}));
    world->add("More", more.bytes(), true);
    EXPECT_EQ(texts(vm::pc::native_api(*world), "CObject"), (std::vector<std::string>{"int A()", "int B()"}));
}

// A table looked up by the world's address alone would hand the new world the old one's natives.
// Constructing both worlds in the same optional makes them share an address.
TEST(NativeApi, AWorldBuiltAtTheSameAddressGetsItsOwnTable) {
    testkit::TempDir root;
    const auto folder = testkit::empty_data_folder(root);
    auto world_declaring = [](const char* signature) {
        ObjectsBuilder b;
        testkit::add_native_class(b, "Object", declare({{"CObject", 0}}, {{0, signature}}));
        return testkit::WorldFiles{{"Main", b.bytes()}};
    };
    std::optional<qb::World> slot;
    const qb::World* address = &testkit::emplace_world(slot, folder, world_declaring("int Old()"));
    EXPECT_EQ(texts(vm::pc::native_api(*slot), "CObject"), std::vector<std::string>{"int Old()"});

    // The first world has to be destroyed before its storage is used again.
    slot.reset();
    // Same sizes everywhere: only the signature's letters differ.
    ASSERT_EQ(&testkit::emplace_world(slot, folder, world_declaring("int New()")), address);
    EXPECT_EQ(texts(vm::pc::native_api(*slot), "CObject"), std::vector<std::string>{"int New()"});
}

// Good can be read and Broken throws, so a table kept halfway would hold int A() and the second
// call would return it. Unlike a bad payload, which is skipped, object data that can't be unpacked
// fails the whole build.
TEST(NativeApi, AFailedBuildIsNotKept) {
    testkit::TempDir root;
    const auto folder = testkit::empty_data_folder(root);
    ObjectsBuilder bad;
    testkit::add_native_class(bad, "Good", declare({{"CObject", 0}}, {{0, "int A()"}}));
    // A "Class" object whose data cannot be read at all.
    testkit::add_native_class(bad, "Broken", declare({{"CObject", 0}}, {{0, "int B()"}}))
        .packed_stream(testkit::bytes({9}));
    std::optional<qb::World> slot;
    testkit::emplace_world(slot, folder, {{"Main", bad.bytes()}});
    const auto message = "Contents: unsupported compression method 9";
    testkit::expect_error<qb::FormatError>([&] { vm::pc::native_api(*slot); }, message);
    testkit::expect_error<qb::FormatError>([&] { vm::pc::native_api(*slot); }, message);  // no partial table

    ObjectsBuilder good;
    testkit::add_native_class(good, "Good", declare({{"CObject", 0}}, {{0, "int A()"}}));
    // The failure must leave nothing behind for this storage: a good world constructed in it gets
    // a full table.
    slot.reset();
    testkit::emplace_world(slot, folder, {{"Main", good.bytes()}});
    EXPECT_EQ(texts(vm::pc::native_api(*slot), "CObject"), std::vector<std::string>{"int A()"});
}

TEST(NativeApi, ThreadsShareOneTable) {
    ObjectsBuilder b;
    testkit::add_native_class(b, "Object", declare({{"CObject", 0}}, {{0, "int A()"}}));
    testkit::MemoryWorld world({{"Main", b.bytes()}});
    const NativeApi* seen[4] = {};
    std::vector<std::thread> threads;
    // slot is a reference to an array element, so each thread writes to its own place in seen.
    for (auto& slot : seen) threads.emplace_back([&] { slot = &vm::pc::native_api(*world); });
    // Joining first makes the threads' writes visible to the comparison below.
    for (auto& t : threads) t.join();
    for (const auto* api : seen) EXPECT_EQ(api, seen[0]);
}

}  // namespace
