// Native calls: parameter layout of signatures, registration, the call path
// with its missing-native count, the context's readers, vectors and the
// write-back of an object's local-position slot.
#include <optional>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "game/world/native_call.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/expect.h"
#include "testkit/game_scripts.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "vm/memory.h"

namespace {

using game::NativeContext;
using game::NativeParam;

// Offsets start at 4 and grow by the size of the piece before: byte and char take 1, short and
// word take 2, and the other types in these cases take 4, class types included. For
// (byte,int,short,float) that is 4, then 4+1=5, 5+4=9 and 9+2=11.
struct ParamCase {
    const char* signature;
    std::vector<NativeParam> params;
};

// googletest finds this by argument lookup and prints the signature for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.signature; }

class NativeParams : public testing::TestWithParam<ParamCase> {};

TEST_P(NativeParams, TypesAndOffsets) {
    const ParamCase& c = GetParam();
    const std::vector<NativeParam> got = game::native_params(c.signature);
    // This must be an ASSERT: the loop below runs to got.size() and indexes c.params with the same
    // i, so a longer result would read past the expected list.
    ASSERT_EQ(got.size(), c.params.size()) << c.signature;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, c.params[i].type) << c.signature << " parameter " << i;
        EXPECT_EQ(got[i].offset, c.params[i].offset) << c.signature << " parameter " << i;
    }
}

// The list counts only when its closing parenthesis is the last character: "F(int) const", "F(int"
// and "Fint)" give no parameters. A class argument moves the next offset by 4, so the float after
// class CVector is at 8. An unknown or empty piece also takes 4 bytes, which puts the int of
// "F(,int)" at 8.
INSTANTIATE_TEST_SUITE_P(
    Signatures, NativeParams,
    testing::Values(
        // A byte takes one byte, so the float after it is unaligned.
        ParamCase{"CQRV2Fighter::RunStandard(byte,float)", {{"byte", 4}, {"float", 5}}},
        ParamCase{"X::F(byte,int,short,float)", {{"byte", 4}, {"int", 5}, {"short", 9}, {"float", 11}}},
        ParamCase{"X::F(char,word,dword)", {{"char", 4}, {"word", 5}, {"dword", 7}}},
        ParamCase{"CCreature::CommandMoveTo(class CVector,float)", {{"class CVector", 4}, {"float", 8}}},
        ParamCase{"CObject::string Name()", {}},
        ParamCase{"Method(float)", {{"float", 4}}},
        // Operator names carry parentheses of their own; the list is the last group.
        ParamCase{"(opp =)(string)", {{"string", 4}}},
        ParamCase{"CObject::CText::(opp +=)(string)", {{"string", 4}}},
        ParamCase{"(classtype )", {{"classtype ", 4}}},
        // Pieces are kept verbatim; only a final empty piece is dropped.
        ParamCase{"F( byte ,int)", {{" byte ", 4}, {"int", 8}}},
        ParamCase{"F(int,)", {{"int", 4}}},
        ParamCase{"F(,int)", {{"", 4}, {"int", 8}}},
        ParamCase{"F(f(a,b),byte)", {{"f(a,b)", 4}, {"byte", 8}}},
        ParamCase{"F(int", {}},
        ParamCase{"Fint)", {}},
        ParamCase{"F(int) const", {}},
        ParamCase{"", {}}));

// --- a world with natives of the test's own ---

struct Calls : testing::Test {
    testkit::GameWorld world;
    // Members are initialised in declaration order, so this reference has to stay below the world
    // it is taken from.
    game::World& w = *world;
};

TEST_F(Calls, LaterRegistrationReplacesEarlier) {
    // The world comes with its own natives registered, so the test compares sizes before and after
    // instead of expecting a fixed count. Two registrations under one key must add one entry.
    const std::size_t before = w.natives.size();
    int which = 0;
    game::insert_native(w, "CTest::string Name()", [&](const NativeContext&) { which = 1; });
    game::insert_native(w, "CTest::string Name()", [&](const NativeContext&) { which = 2; });
    EXPECT_EQ(w.natives.size(), before + 1);
    testkit::ScriptFrame(w, "CTest::string Name()").call();
    EXPECT_EQ(which, 2);
}

// A table's rows bind plain functions; a family's members share one
// function and tell themselves apart by their rows.
void answer_seven(const NativeContext& c) { c.ret_u32(7); }

// One row of a native family. The binding carries a pointer to the row, and the shared function
// reads it back through c.row with the same type; a different type there would misread the memory.
struct Scale {
    const char* name;
    std::uint32_t factor;
};
// The rows need static storage, because bindings hold their addresses for as long as they can be
// called.
constexpr Scale kScales[] = {{"Double", 2}, {"Triple", 3}};

// The argument is multiplied by the factor of the row bound to the called signature: with 5,
// Double returns 10 and Triple returns 15.
void scaled(const NativeContext& c) { c.ret_u32(c.arg<unsigned int>(0) * c.row<Scale>().factor); }

constexpr game::NativeEntry kTestNatives[] = {{"CTest::int Seven()", answer_seven}};

TEST_F(Calls, TableRowsAndFamilyMembers) {
    game::insert_natives(w, kTestNatives);
    // The loop variable is a reference on purpose: &s is then the address of the table row. With a
    // copy, the binding would keep a pointer to a local that is gone after the iteration.
    for (const Scale& s : kScales) game::insert_native(w, std::string("CTest::int ") + s.name + "(int)", scaled, &s);

    const game::NativeBinding& seven = w.natives.at("CTest::int Seven()");
    // A plain function is kept as a bare pointer and leaves closure null, which is what lets the
    // test compare it by address.
    EXPECT_EQ(seven.fn, &answer_seven);
    EXPECT_EQ(seven.closure, nullptr);
    testkit::ScriptFrame f(w, "CTest::int Seven()");
    EXPECT_EQ(f.call().result_u32(), 7u);
    for (const Scale& s : kScales) {
        SCOPED_TRACE(s.name);
        testkit::ScriptFrame member(w, std::string("CTest::int ") + s.name + "(int)");
        member.arg_u32(0, 5).call();
        EXPECT_EQ(member.result_u32(), 5 * s.factor);
    }
}

// A signature that two groups bind answers with the later group's native:
// the world's binding is the one the later group makes on its own.
TEST(NativeGroups, ASignatureOfTwoGroupsAnswersWithTheLaterGroup) {
    // Each case pairs a signature with the registration function of the group that is expected to
    // win it.
    const struct {
        const char* signature;
        void (*later_group)(game::World&);
    } cases[] = {
        {"CQRV2Fighter::ResetCurrentHitList()", game::register_combat_natives},
        {"CObject::bool IsAnimationStreamPlayer(class CObject)", game::register_transform_natives},
        {"CObject::CVector::RotateYDeg(float)", game::register_transform_natives},
        {"CGenericEvent::SetHandle(class CNamedHandle)", game::register_script_natives},
        {"CGenericEvent::SetINT1(int)", game::register_script_natives},
        {"CGenericEvent::int INT1()", game::register_script_natives},
        {"CGenericEvent::SetObject1(class CReferenceTarget)", game::register_script_natives},
        {"CGenericEvent::SetObject2(class CReferenceTarget)", game::register_script_natives},
        {"CEvent::SendToNow(class CObject)", game::register_script_natives},
        {"CObject::bool IsCommonForce(class CObject)", game::register_force_natives},
        {"CCreature::SetCreationTime(int)", game::register_creature_natives},
    };
    // One world keeps the full registration, the other is emptied and refilled for each case. The
    // comparison is between what the whole set answers and what the one group would bind by
    // itself.
    testkit::GameWorld all;
    testkit::GameWorld alone;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        // Emptying the table takes out both the world's own registration and the group of the
        // previous case, so an entry found below can only come from the group under test.
        alone->natives.clear();
        c.later_group(*alone);
        // Stops the test here if the group does not bind the signature at all; at() below would
        // otherwise throw.
        ASSERT_TRUE(alone->natives.count(c.signature));
        const game::NativeBinding& got = all->natives.at(c.signature);
        const game::NativeBinding& later = alone->natives.at(c.signature);
        EXPECT_EQ(got.fn, later.fn);
        // The function alone cannot tell members of one family apart, since they share it. The row
        // pointer does.
        EXPECT_EQ(got.row, later.row);
    }
}

TEST_F(Calls, UnregisteredNativeIsCountedAndReturnsZero) {
    // The call path must stay silent for an unregistered native, so stderr is captured over all
    // three calls and compared with the empty string.
    testing::internal::CaptureStderr();
    testkit::ScriptFrame f(w, "CObject::int Nowhere(int)");
    for (int i = 0; i < 3; ++i) {
        // The receiver is set again in every round because the result takes its place in the
        // frame. The zero read afterwards was therefore written by this call and is not left over
        // from the one before.
        f.self(0xDEADBEEF).arg_u32(0, 5).call();
        EXPECT_EQ(f.result_u32(), 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The count is kept per key and goes up with each call, not once per binding: three calls
    // through one frame give 3. No script error is recorded for them.
    EXPECT_EQ(w.missing_natives.at("CObject::int Nowhere(int)"), 3u);
    EXPECT_TRUE(w.script_errors.empty());
}

TEST_F(Calls, ImportPastTheTableIsTheEmptyKey) {
    // This class has no compiled part, so import 7 lies past its table. Binding it must still
    // return a usable record with no native, an empty key and no parameters, instead of reading
    // out of range.
    vm::ScriptClass cls;
    const game::World::Bound& b = w.bind(cls, 7);
    EXPECT_EQ(b.native, nullptr);
    EXPECT_EQ(b.key, "");
    EXPECT_TRUE(b.params.empty());
}

// Counts the slots of all class tables in the world whose key matches; the comparison adds 1 or 0.
// The tests use it to see both a duplicate binding and one that has outlived its class.
std::size_t bindings_of(const game::World& w, const std::string& key) {
    std::size_t n = 0;
    for (const auto& [compiled, table] : w.bound)
        for (const auto& b : table.slots) n += b.key == key;
    return n;
}

// A class made where a freed one lived binds its own imports, not the
// freed class's.
TEST_F(Calls, ClassAtAFreedClassAddressBindsAfresh) {
    // emplace destroys the old value and builds the new one in the same storage, so the second
    // class is certain to have the address of the first. A cache that goes by the address of the
    // class alone would return "CObject::int One()" twice.
    std::optional<vm::ScriptClass> cls;
    std::vector<std::string> keys;
    for (const char* signature : {"int One()", "int Two()"}) {
        cls.emplace();
        auto compiled = std::make_shared<vm::VMClass>();
        compiled->classes.push_back({"CObject", 0});
        // The 0 is an index into the classes list above, so the key becomes that class name, "::"
        // and the signature: "CObject::int One()" in the first round.
        compiled->natives.push_back({0, signature});
        cls->compiled = compiled;
        // The key is copied out at once, since the class it was bound for is destroyed by the next
        // emplace.
        keys.push_back(w.bind(*cls, 0).key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"CObject::int One()", "CObject::int Two()"}));
}

TEST_F(Calls, BindingIsMadeOncePerClassAndImport) {
    game::insert_native(w, "CObject::int One()", [](const NativeContext& c) { c.ret_u32(1); });
    testkit::ScriptFrame f(w, "CObject::int One()");
    // Both calls go through one frame and so through one class and one import. If the second call
    // bound again, the count below would be 2. The frame must still be alive when the count is
    // taken, because a binding goes away with its class.
    f.call().call();
    EXPECT_EQ(f.result_u32(), 1u);
    EXPECT_EQ(bindings_of(w, "CObject::int One()"), 1u);
}

TEST_F(Calls, BindingGoesWithItsClass) {
    game::insert_native(w, "CObject::int One()", [](const NativeContext& c) { c.ret_u32(1); });
    // The frame is a temporary and is destroyed at the end of this statement, taking its class
    // with it. The count on the next line therefore sees the world after the class has gone.
    testkit::ScriptFrame(w, "CObject::int One()").call();
    EXPECT_EQ(bindings_of(w, "CObject::int One()"), 0u);
}

TEST_F(Calls, ArgumentsAtTheirOffsets) {
    // The starting values of past and past_text differ from what the readers must return, so a
    // reader that leaves them alone is noticed.
    struct Seen {
        unsigned char b = 0;
        float f = 0;
        short s = 0;
        int i = 0;
        std::string text;
        float past = -1;
        std::string past_text = "x";
    } seen;
    // By the layout rules the arguments lie at 4, 5, 9, 11 and 15, so everything after the byte is
    // unaligned and the readers have to cope with that.
    game::insert_native(w, "CObject::float Mix(byte,float,short,int,string)", [&](const NativeContext& c) {
        seen.b = c.arg<unsigned char>(0);
        seen.f = c.arg<float>(1);
        seen.s = c.arg<short>(2);
        seen.i = c.arg<int>(3);
        seen.text = c.arg_string(4);
        // The signature has five parameters, so the indexes 5 and 9 are past the end. The readers
        // answer with zero and an empty string and do not read the frame beyond the arguments.
        seen.past = c.arg<float>(5);
        seen.past_text = c.arg_string(9);
        c.ret_f32(seen.f * 2);
    });
    testkit::ScriptFrame f(w, "CObject::float Mix(byte,float,short,int,string)");
    // The raw bit patterns check sign handling: 0xFFFE read as a short is -2, 0xFFFFFFF9 read as
    // an int is -7, and 200 stays 200 because it is read as an unsigned byte.
    f.arg_u8(0, 200).arg_f32(1, 1.25f).arg_u16(2, 0xFFFE).arg_u32(3, 0xFFFFFFF9u).arg_string(4, "hello").call();
    EXPECT_EQ(seen.b, 200);
    EXPECT_EQ(seen.f, 1.25f);
    EXPECT_EQ(seen.s, -2);
    EXPECT_EQ(seen.i, -7);
    EXPECT_EQ(seen.text, "hello");
    EXPECT_EQ(seen.past, 0.0f);
    EXPECT_EQ(seen.past_text, "");
    EXPECT_EQ(f.result_f32(), 2.5f);
}

TEST_F(Calls, NoParametersReadAsZero) {
    // All three variables start with something other than the expected answer, so the zero, the
    // empty string and the null pointer must come from the readers.
    int i = -1;
    std::string s = "x";
    game::GameObject someone;
    game::GameObject* o = &someone;
    game::insert_native(w, "CObject::string Name()", [&](const NativeContext& c) {
        i = c.arg<int>(0);
        s = c.arg_string(0);
        o = c.arg_object(0);
    });
    testkit::ScriptFrame(w, "CObject::string Name()").call();
    EXPECT_EQ(i, 0);
    EXPECT_EQ(s, "");
    EXPECT_EQ(o, nullptr);
}

TEST_F(Calls, ObjectsOfHandles) {
    game::GameObject* thing = w.create("Thing", "Actor");
    std::vector<game::GameObject*> got;
    game::insert_native(w, "CObject::Take(class CObject)", [&](const NativeContext& c) {
        // Each call appends the receiver and then the argument, so the six expected entries are
        // three pairs in call order.
        got.push_back(c.self());
        got.push_back(c.arg_object(0));
    });
    testkit::ScriptFrame f(w, "CObject::Take(class CObject)");
    f.self(thing->handle).arg_u32(0, thing->handle).call();
    f.self(0).arg_u32(0, 0).call();
    // The receiver here is an address just past the start of an existing object. A handle has to
    // match exactly, so this gives null like the zero handle does, and not the object around the
    // address.
    f.self(thing->handle + 8).arg_u32(0, 0x12345678).call();  // never object handles
    EXPECT_EQ(got, (std::vector<game::GameObject*>{thing, thing, nullptr, nullptr, nullptr, nullptr}));
}

TEST_F(Calls, StringPastTheTopOfMemoryIsABadAddress) {
    game::insert_native(w, "CObject::Say(string)", [](const NativeContext& c) { c.arg_string(0); });
    testkit::ScriptFrame f(w, "CObject::Say(string)");
    // The text is allocated after the frame so that it ends at the top of memory. With another
    // block above it, the search for the NUL would run on into that block instead of failing at
    // the top.
    const std::uint32_t text = w.memory.alloc(4, 8);
    std::memcpy(w.memory.ptr(text, 4), "abcd", 4);  // no terminating NUL below the top
    f.arg_u32(0, text);
    const std::uint32_t top = w.memory.top();
    // The error names the first byte that could not be read, which is the top, and not the start
    // of the string. It passes out of the native and through the call to the caller.
    testkit::expect_error<vm::MemoryError>([&] { f.call(); }, "vm: bad address " + std::to_string(top));
}

TEST_F(Calls, OwnerAndInputOfTheCallingBrain) {
    // Without a brain there is no owner and every input flag reads false.
    const game::GameObject* owner = nullptr;
    bool up = true;
    game::insert_native(w, "CObject::Look()", [&](const NativeContext& c) {
        owner = c.owner();
        up = c.input()[game::Input::kUp];
    });
    // The world's own flag is set, so the false seen by the native comes from the calling context
    // and not from an idle keyboard.
    w.input[game::Input::kUp] = true;
    testkit::ScriptFrame(w, "CObject::Look()").call();
    EXPECT_EQ(owner, nullptr);
    EXPECT_FALSE(up);
}

// --- vectors ---

TEST_F(Calls, ReadVecAtZeroIsZeroAndWriteVecAtZeroWritesNothing) {
    // Address 0 is the null vector: reading gives zeros and writing is skipped. Neither may raise
    // a memory error, and an exception from the write would fail this test.
    EXPECT_EQ(game::read_vec(w.memory, 0), (std::array<float, 3>{0, 0, 0}));
    game::write_vec(w.memory, 0, {1, 2, 3});
}

TEST_F(Calls, WriteVecIntoMethodCodeIsACodeWriteAndReadVecIsNot) {
    const std::uint32_t code = w.memory.alloc(16, 8);
    w.memory.add_code(code, 16);
    const std::uint64_t before = w.memory.code_writes();
    game::read_vec(w.memory, code);
    EXPECT_EQ(w.memory.code_writes(), before);
    // The twelve bytes at code + 4 end exactly at the end of the 16-byte code range. The three
    // components together count as one code write, so the counter goes up by 1, not 3.
    game::write_vec(w.memory, code + 4, {1, 2, 3});
    EXPECT_EQ(w.memory.code_writes(), before + 1);
    EXPECT_EQ(game::read_vec(w.memory, code + 4), (std::array<float, 3>{1, 2, 3}));
}

TEST_F(Calls, VectorAccessReportsTheFirstFailingComponent) {
    // Makes sure at least 16 bytes lie below the top, so that top - 8 and top - 4 are valid
    // addresses for the cases below.
    w.memory.alloc(16, 8);
    const std::uint32_t top = w.memory.top();
    struct Case {
        std::uint32_t address;
        std::uint32_t failing;
    };
    // Components are 4 bytes apart and are checked in order. From top - 8, x and y fit and z fails
    // at top; from top - 4, y fails at top; from top + 100, x itself fails, so that address is
    // reported.
    for (const Case c : {Case{top - 8, top}, Case{top - 4, top}, Case{top, top}, Case{top + 100, top + 100}}) {
        testkit::expect_error<vm::MemoryError>([&] { game::read_vec(w.memory, c.address); },
                                               "vm: bad address " + std::to_string(c.failing));
    }
    // A failing write leaves the components before it written.
    const std::uint32_t at = top - 8;
    // Clears the two components that fit, so the 1 and 2 found afterwards can only come from the
    // write that failed on the third.
    std::memset(w.memory.ptr(at, 8), 0, 8);
    testkit::expect_error<vm::MemoryError>([&] { game::write_vec(w.memory, at, {1, 2, 3}); },
                                           "vm: bad address " + std::to_string(top));
    float x, y;
    std::memcpy(&x, w.memory.ptr(at, 4), 4);
    std::memcpy(&y, w.memory.ptr(at + 4, 4), 4);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 2.0f);
}

TEST_F(Calls, VectorArgumentEightBelowTheTop) {
    game::insert_native(w, "CObject::CVector::Set(class CVector)",
                        [](const NativeContext& c) { game::read_vec(c.mem(), c.arg<unsigned int>(0)); });
    testkit::ScriptFrame f(w, "CObject::CVector::Set(class CVector)");
    // The top is read after the frame has been built, so that anything the frame puts into memory
    // is already counted.
    const std::uint32_t top = w.memory.top();
    f.arg_u32(0, top - 8);
    testkit::expect_error<vm::MemoryError>([&] { f.call(); }, "vm: bad address " + std::to_string(top));
}

// The vector natives of these cases: one that changes its vector, one that
// only reads it.
struct WriteBack : Calls {
    WriteBack() {
        // Scale reads, multiplies and writes script memory alone: write_vec is given the memory
        // and an address and knows no object. Moving the object is the work of the call path
        // around the native.
        game::insert_native(w, "CObject::CVector::Scale(float)", [](const NativeContext& c) {
            const std::uint32_t v = c.self_handle();
            auto p = game::read_vec(c.mem(), v);
            for (float& x : p) x *= c.arg<float>(0);
            game::write_vec(c.mem(), v, p);
        });
        game::insert_native(w, "CObject::CVector::float Length()", [](const NativeContext& c) {
            const auto p = game::read_vec(c.mem(), c.self_handle());
            // Returns the plain sum of the components, which is enough to show that the slot was
            // read: 1 + 2 + 3 gives the 6 expected below.
            c.ret_f32(p[0] + p[1] + p[2]);
        });
    }
    // Elements 9, 10 and 11 of the local matrix hold the translation, which is what the write-back
    // has to change.
    static std::array<float, 3> translation(const game::GameObject* o) {
        return {o->local.m[9], o->local.m[10], o->local.m[11]};
    }
};

TEST_F(WriteBack, ChangingTheLocalSlotMovesTheObject) {
    game::GameObject* o = w.create("Mover", "Actor");
    // This write goes straight to memory and leaves the placement as it was. Only the native call
    // that follows carries the slot over, so the object ends at twice these values.
    game::write_vec(w.memory, o->local_slot, {1, 2, 3});
    testkit::ScriptFrame f(w, "CObject::CVector::Scale(float)");
    f.self(o->local_slot).arg_f32(0, 2.0f).call();
    EXPECT_EQ(translation(o), (std::array<float, 3>{2, 4, 6}));
}

TEST_F(WriteBack, ReadingTheSlotLeavesThePlacement) {
    // The slot holds an old copy; a method that does not change it must not
    // put that copy back into the placement (its result replaces the
    // receiver in the frame, too).
    game::GameObject* o = w.create("Still", "Actor");
    game::write_vec(w.memory, o->local_slot, {1, 2, 3});
    // Makes the placement differ from the slot, so that a wrong write-back would show up as 1, 2,
    // 3 instead of 7, 0, 0.
    o->local.m[9] = 7;
    testkit::ScriptFrame f(w, "CObject::CVector::float Length()");
    f.self(o->local_slot).call();
    EXPECT_EQ(f.result_f32(), 6.0f);
    EXPECT_EQ(translation(o), (std::array<float, 3>{7, 0, 0}));
}

TEST_F(WriteBack, OtherVectorsChangeOnlyScriptMemory) {
    game::GameObject* o = w.create("Other", "Actor");
    const std::uint32_t local_variable = w.memory.alloc(16, 8);
    // An ordinary variable and the object's world slot are treated alike: the vector itself is
    // scaled, but only a change of the local slot reaches the placement.
    for (const std::uint32_t v : {local_variable, o->world_slot}) {
        game::write_vec(w.memory, v, {1, 1, 1});
        testkit::ScriptFrame f(w, "CObject::CVector::Scale(float)");
        f.self(v).arg_f32(0, 3.0f).call();
        EXPECT_EQ(game::read_vec(w.memory, v), (std::array<float, 3>{3, 3, 3}));
        EXPECT_EQ(translation(o), (std::array<float, 3>{0, 0, 0}));
    }
}

// --- the registry listing ---

std::string read_all(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are in the file; in text mode some platforms would drop
    // the carriage returns that the listing test looks for.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NativeListing, SortedUniqueOneLinePerSignature) {
    testkit::TempDir dir;
    const auto path = dir / "natives.txt";
    std::vector<std::string> keys;
    {
        // The variable must be set before the world is made, because the listing is written during
        // construction. Both end with this block, and the file is read afterwards.
        testkit::ScopedEnv list("TARNEK_LIST_NATIVES", path.string());
        testkit::GameWorld world;
        // Keys are collected in the table's own order, which the listing must follow. The check at
        // the end confirms that this order is sorted.
        for (const auto& entry : world->natives) keys.push_back(entry.first);
    }
    std::string expected;
    for (const std::string& k : keys) expected += k + "\n";
    const std::string text = read_all(path);
    EXPECT_EQ(text, expected);
    // The force group's class test replaces the core group's: listed once.
    EXPECT_NE(text.find("CObject::bool IsCommonForce(class CObject)\n"), std::string::npos);
    // The first and the last occurrence being the same position means there is exactly one; the
    // check above has already ruled out that there is none.
    EXPECT_EQ(text.find("IsCommonForce(class CObject)"), text.rfind("IsCommonForce(class CObject)"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// A list asked for that cannot be written ends the world's construction with
// an error naming the switch, the path and the reason; nothing is made.
TEST(NativeListing, UnwritablePathIsAnError) {
    testkit::TempDir dir;
    // The parent directory does not exist, so opening the file fails. The last check makes sure
    // that the directory is not created on the way.
    const std::string path = (dir / "missing" / "natives.txt").string();
    testkit::ScopedEnv list("TARNEK_LIST_NATIVES", path);
    testkit::expect_error<std::runtime_error>([] { testkit::GameWorld world; },
                                              "TARNEK_LIST_NATIVES: " + path + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// --- key splitting of the test kit ---

TEST(NativeKeys, ClassAndSignature) {
    struct Case {
        const char* key;
        const char* cls;
        const char* signature;
    };
    // In these cases the split falls at the last "::". Nested class names stay whole, while a
    // return type such as "class CObject" stays with the signature.
    for (const Case c : {Case{"CObject::string Name()", "CObject", "string Name()"},
                         Case{"CObject::CVector::Set(class CVector)", "CObject::CVector", "Set(class CVector)"},
                         Case{"CObject::CText::(opp =)(string)", "CObject::CText", "(opp =)(string)"},
                         Case{"CObject::class CObject Child(int)", "CObject", "class CObject Child(int)"}}) {
        const testkit::NativeKey k = testkit::split_native_key(c.key);
        EXPECT_EQ(k.cls, c.cls) << c.key;
        EXPECT_EQ(k.signature, c.signature) << c.key;
    }
}

}  // namespace
