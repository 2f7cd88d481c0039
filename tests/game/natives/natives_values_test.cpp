// Named values: run-time entries over stored value children, the session
// root's info object, object reference lists and the value objects' own
// natives.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/world/session_records.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "script_natives_fixture.h"
#include "testkit/expect.h"

namespace {

using game::GameObject;
using script_natives_test::ScriptNatives;
using Words = std::vector<std::uint32_t>;

// A stored text whose length says 3 and whose bytes stop after one.
testkit::Bytes broken_text() {
    // The payload opens with a four-byte length, so five bytes leave that length at 3 with only
    // the "a" of "abc" behind it.
    testkit::Bytes b = testkit::string_payload("abc");
    b.resize(5);
    return b;
}

// Builds the file "T", whose root R carries one child for each case the tests read. The fixture
// and the second world in the first test both load it, so a changed payload here shifts expected
// numbers in several tests.
testkit::WorldFiles stored_values() {
    testkit::SampleData d;
    const auto r = d.actor("R");
    testkit::add_value(d, "Lives", "Value\\INT", testkit::int_payload(3), r);
    testkit::add_value(d, "Speed", "Value\\FLOAT", testkit::float_payload(2.5f), r);
    // 3e9 lies above INT_MAX (2147483647), so this value has no int equivalent and exercises the
    // out-of-range conversion in the mixed getters.
    testkit::add_value(d, "Big", "Value\\FLOAT", testkit::float_payload(3e9f), r);
    testkit::add_value(d, "Title", "Value\\String", testkit::string_payload("Champion", 3), r);
    testkit::add_value(d, "Empty", "Value\\String", testkit::string_payload(""), r);
    // Two bytes are fewer than the four a word needs, so both the int and the bool getter must
    // answer 0 and not the leading 1.
    testkit::add_value(d, "Short", "Value\\BOOL", testkit::bytes({1, 0}), r);
    testkit::add_value(d, "Lives", "Value\\INT", testkit::int_payload(99), r);  // shadowed by the first
    testkit::add_value(d, "Broken", "Value\\String", broken_text(), r);
    // A child with a fitting name but a class that is no value: a lookup has to check the class as
    // well as the name.
    d.object("NotAValue", "Folder", r);
    // Both friends must exist before the list below is built, since its links are made from their
    // indices.
    const auto friend_a = d.actor("FriendA");
    const auto friend_b = d.actor("FriendB");
    using testkit::Ref;
    // The pool reference beside FriendA adds no entry of its own: the tests count two objects
    // here, FriendA and then FriendB.
    d.object("Friends", "Value\\ObjectReference", r)
        .contents(testkit::value_contents({}))
        .links(testkit::reference_lists_links({{{Ref::local(friend_a.index()), Ref::pool(7)}, {Ref::local(friend_b.index())}}}));
    return {{"T", d.bytes()}};
}

// Each test gets its own fixture and so its own world, which keeps run-time writes from reaching
// the next test.
struct Values : ScriptNatives {
    Values() : ScriptNatives(stored_values()) {}
    // Runs after the base constructor has loaded the files into w, which instantiating "T" depends
    // on.
    GameObject* root = w.instantiate_file("T");

    // Searches direct children only and returns the first of that name, or null.
    GameObject* child(const std::string& name) {
        for (GameObject* c : root->children)
            if (c->name == name) return c;
        return nullptr;
    }
    // A null object is passed as handle 0, which is how a script call without an own object is
    // imitated. The result is the raw 32-bit word, so negative ints have to be compared as their
    // unsigned form.
    std::uint32_t get(const char* key, GameObject* o, const std::string& name) {
        return frame(key).self(o ? o->handle : 0).arg_string(0, name).call().result_u32();
    }
    float get_f(const char* key, GameObject* o, const std::string& name) {
        return frame(key).self(o ? o->handle : 0).arg_string(0, name).call().result_f32();
    }
    // The word goes through unconverted, so the same helper serves ints, object handles and list
    // indices.
    void set(const char* key, GameObject* o, const std::string& name, std::uint32_t word) {
        frame(key).self(o ? o->handle : 0).arg_string(0, name).arg_u32(1, word).call();
    }
    // Unlike set, this needs a non-null object.
    void set_f(GameObject* o, const std::string& name, float x) {
        frame("CObject::SetFLOATValue(string,float)").self(o->handle).arg_string(0, name).arg_f32(1, x).call();
    }
    // The slot starts as "untouched" so that a getter which finds nothing can be told from one
    // that writes an empty text.
    std::string text(GameObject* o, const std::string& name) {
        const std::uint32_t slot = v.text("untouched");
        frame("CObject::GetValue(string,class CText)").self(o->handle).arg_string(0, name).arg_u32(1, slot).call();
        return v.text_of(slot);
    }
};

TEST_F(Values, StoredValuesAreCopiedOnFirstLookup) {
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(get("CObject::int GetINTValue(string)", root, "Lives"), 3u);
    set("CObject::SetINTValue(string,int)", root, "Lives", 5);
    EXPECT_EQ(get("CObject::int GetINTValue(string)", root, "Lives"), 5u);
    // The stored child is untouched: a fresh world reads 3 again.
    testkit::GameWorld fresh(stored_values());
    // Builds the same file in a second world, where the 5 written above must not show: the write
    // changed a run-time entry, not the file's data.
    GameObject* other = fresh->instantiate_file("T");
    EXPECT_EQ(fresh->object_value(other, "Lives")->word, 3u);
}

TEST_F(Values, StoredKinds) {
    EXPECT_EQ(get_f("CObject::float GetFLOATValue(string)", root, "Speed"), 2.5f);
    EXPECT_EQ(text(root, "Title"), "Champion");
    EXPECT_EQ(text(root, "Empty"), "");
    // A missing name leaves the caller's slot as it was, whereas the stored empty text above
    // overwrites it.
    EXPECT_EQ(text(root, "Missing"), "untouched");
    EXPECT_EQ(get("CObject::int GetINTValue(string)", root, "Short"), 0u);
    EXPECT_EQ(get("CObject::bool GetBOOLValue(string)", root, "Short"), 0u);
    EXPECT_EQ(get("CObject::int GetINTValue(string)", root, "NotAValue"), 0u);
    EXPECT_EQ(w.object_value(root, "NotAValue"), nullptr);
    EXPECT_EQ(w.object_value(nullptr, "Lives"), nullptr);
}

TEST_F(Values, ALengthPastThePayloadIsAFormatError) {
    // The fixture has already instantiated the root without an error, so the bad length is noticed
    // only when this one value is read.
    EXPECT_THROW(text(root, "Broken"), qb::FormatError);
}

TEST_F(Values, MixedGettersAskTheStoredClass) {
    const struct {
        const char* name;
        float as_float;
        std::uint32_t as_int;
    } cases[] = {
        {"Lives", 3.0f, 3},
        {"Speed", 2.5f, 2},
        {"Big", 3e9f, std::uint32_t(INT_MIN)},  // out of range truncates as the machine does
        {"Missing", 0.0f, 0},
    };
    for (const auto& c : cases) {
        // The stored class decides the conversion: Lives is an INT, so its 3 becomes 3.0f, while
        // Speed is a FLOAT and passes as 2.5f here and is cut to 2 by the int getter below.
        EXPECT_EQ(get_f("CObject::float GetFLOATOrINTValue(string)", root, c.name), c.as_float) << c.name;
        EXPECT_EQ(get("CObject::int GetINTOrFLOATValue(string)", root, c.name), c.as_int) << c.name;
    }
    // A run-time int without a stored INT child reads back as float bits.
    set("CObject::SetINTValue(string,int)", root, "Count", 7);
    // The expected value is the bit pattern 7 seen as a float, a tiny number near 1e-44, and not
    // 7.0f.
    EXPECT_EQ(get_f("CObject::float GetFLOATOrINTValue(string)", root, "Count"), std::bit_cast<float>(7u));
    set_f(root, "Ratio", -1.75f);
    // Truncation goes toward zero, so -1.75 gives -1; rounding down would give -2.
    EXPECT_EQ(get("CObject::int GetINTOrFLOATValue(string)", root, "Ratio"), std::uint32_t(-1));
}

TEST_F(Values, AWriteHidesTheStoredValueWithDefaults) {
    // Nothing has read "Lives" yet, so this write creates the entry. It starts from defaults and
    // not from the stored 3, which is why the int below reads 0.
    frame("CObject::SetValue(string,string)").self(root->handle).arg_string(0, "Lives").arg_string(1, "x").call();
    EXPECT_EQ(get("CObject::int GetINTValue(string)", root, "Lives"), 0u);
    EXPECT_EQ(text(root, "Lives"), "x");
}

TEST_F(Values, TextsThroughCTextSlots) {
    const std::uint32_t slot = v.text("from slot");
    frame("CObject::SetValue(string,class CText)").self(root->handle).arg_string(0, "T").arg_u32(1, slot).call();
    EXPECT_EQ(text(root, "T"), "from slot");
    frame("CObject::SetValue(string,class CText)").self(root->handle).arg_string(0, "T").arg_u32(1, 0).call();
    // An empty result, not "untouched", shows that writing from slot 0 kept the entry and emptied
    // its text.
    EXPECT_EQ(text(root, "T"), "");
    // The bool tells whether the name exists, even when slot 0 gives the text nowhere to go.
    EXPECT_EQ(frame("CObject::bool GetValue(string,class CText)").self(root->handle).arg_string(0, "T").arg_u32(1, 0).call().result_u32(), 1u);
    EXPECT_EQ(frame("CObject::bool GetValue(string,class CText)").self(root->handle).arg_string(0, "None").arg_u32(1, slot).call().result_u32(), 0u);
}

TEST_F(Values, ObjectReferenceLists) {
    GameObject* o = make("O");
    const char* add = "CObject::SetObjectReferenceValue(string,class CObject)";
    const char* remove = "CObject::RemoveObjectReferenceValue(string,int)";
    set(add, o, "L", 10);
    set(add, o, "L", 20);
    set(add, o, "L", 10);
    set(add, o, "L", 0);
    // The second 10 and the 0 were dropped: adding skips handles already listed and the null
    // handle.
    EXPECT_EQ(w.object_value(o, "L")->references, (Words{10, 20}));
    // Set directly because the native refuses duplicates, and the removal below needs one.
    w.object_value(o, "L")->references = {10, 20, 10};
    // With three entries the valid indices are 0 to 2, so -1 and 3 are the nearest values outside
    // on each side.
    for (int bad : {-1, 3}) {
        set(remove, o, "L", std::uint32_t(bad));
        EXPECT_EQ(w.object_value(o, "L")->references, (Words{10, 20, 10})) << bad;
    }
    set(remove, o, "L", 2);  // the first entry equal to the one at 2 goes
    // Index 2 holds 10, and the first 10 sits at index 0, so {20, 10} remains. Erasing by position
    // would have left {10, 20}.
    EXPECT_EQ(w.object_value(o, "L")->references, (Words{20, 10}));
    EXPECT_EQ(get("CObject::int GetNumObjectReferenceValue(string)", o, "L"), 2u);
    EXPECT_EQ(get("CObject::class CObject GetObjectReferenceValue(string)", o, "L"), 20u);
    EXPECT_EQ(frame("CObject::class CObject GetObjectReferenceValue(string,int)").self(o->handle).arg_string(0, "L").arg_u32(1, 1).call().result_u32(), 10u);
    // Index 2 equals the size of the two-entry list, so it is one past the end and yields the null
    // handle.
    EXPECT_EQ(frame("CObject::class CObject GetObjectReferenceValue(string,int)").self(o->handle).arg_string(0, "L").arg_u32(1, 2).call().result_u32(), 0u);
    frame("CObject::ClearAllObjectReferenceValues(string)").self(o->handle).arg_string(0, "L").call();
    EXPECT_EQ(get("CObject::int GetNumObjectReferenceValue(string)", o, "L"), 0u);
    set(add, nullptr, "L", 5);
}

TEST_F(Values, StoredReferenceListsResolveToObjects) {
    EXPECT_EQ(get("CObject::int GetNumObjectReferenceValue(string)", root, "Friends"), 2u);
    const GameObject* a = w.object(get("CObject::class CObject GetObjectReferenceValue(string)", root, "Friends"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "FriendA");
    const GameObject* b = w.object(frame("CObject::class CObject GetObjectReferenceValue(string,int)")
                                       .self(root->handle).arg_string(0, "Friends").arg_u32(1, 1).call().result_u32());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "FriendB");
    set("CObject::SetObjectReferenceValue(string,class CObject)", root, "Friends", 5);
    // The new handle goes after the two loaded ones, and 5 is kept as a plain word.
    EXPECT_EQ(w.object_value(root, "Friends")->references, (Words{a->handle, b->handle, 5}));
}

TEST_F(Values, ReferencesOfANewNameLoadTheStoredListFirst) {
    // The same object as root under another name. No read comes before the write, so the write
    // itself has to bring in the two stored references before adding a third.
    GameObject* fresh_root = root;
    set("CObject::SetObjectReferenceValue(string,class CObject)", fresh_root, "Friends", 9);
    EXPECT_EQ(w.object_value(fresh_root, "Friends")->references.size(), 3u);
}

TEST_F(Values, ASessionRootWritesToItsInfoObjectWhenItHasTheName) {
    GameObject* session = make("Match", nullptr, "Session");
    GameObject* info = make("MatchInfo", nullptr, "Folder");
    auto s = std::make_shared<game::SessionState>();
    s->root = session;
    s->info = info;
    w.sessions.push_back(s);
    // The name must be present on the info object before the writes, because that alone decides
    // which of the two objects receives them.
    w.object_values[info]["Score"].word = 1;

    set("CObject::SetINTValue(string,int)", session, "Score", 4);
    set("CObject::SetINTValue(string,int)", session, "Other", 9);
    EXPECT_EQ(w.object_values[info]["Score"].word, 4u);
    // Uses count because indexing with "Score" would insert the very entry whose absence is being
    // checked.
    EXPECT_EQ(w.object_values[session].count("Score"), 0u);
    EXPECT_EQ(w.object_values[session]["Other"].word, 9u);
    EXPECT_EQ(w.object_values[info].count("Other"), 0u);
    // The session holds no "Score" itself, so this 4 can only come from the info object: reads are
    // redirected like writes.
    EXPECT_EQ(get("CObject::int GetINTValue(string)", session, "Score"), 4u);

    // Only the root itself asks the info object: an object below it keeps
    // its own values.
    GameObject* below = make("Referee", session, "Folder");
    set("CObject::SetINTValue(string,int)", below, "Score", 7);
    EXPECT_EQ(w.object_values[below]["Score"].word, 7u);
    EXPECT_EQ(w.object_values[info]["Score"].word, 4u);
    EXPECT_EQ(get("CObject::int GetINTValue(string)", below, "Score"), 7u);
}

// Reads of a name at one address, as a script's call site makes them frame
// after frame: each answer follows the object asked, the text that lies at
// the address now, and the object's fate.
TEST_F(Values, RepeatedReadsFollowTheObjectAndTheText) {
    // One fixed 16-byte buffer for every name, so a text may have at most 15 characters plus its
    // terminator.
    const std::uint32_t name = w.memory.alloc(16, 8);
    // Copies the terminator too. A shorter name leaves old bytes behind it, which the lookup must
    // not take in.
    const auto put_name = [&](const char* text) { std::memcpy(w.memory.ptr(name, 16), text, std::strlen(text) + 1); };
    // Passes the buffer's address itself, so consecutive reads differ only in the object or in the
    // bytes stored there.
    const auto read = [&](GameObject* o) {
        return frame("CObject::int GetINTValue(string)").self(o->handle).arg_u32(0, name).call().result_u32();
    };
    GameObject* other = make("Other");
    put_name("Lives");
    EXPECT_EQ(read(root), 3u);
    // A miss for this object and name. The write that follows must still become visible, so the
    // miss may not be remembered past it.
    EXPECT_EQ(read(other), 0u);
    set("CObject::SetINTValue(string,int)", other, "Lives", 8);
    set("CObject::SetINTValue(string,int)", root, "Lives", 4);
    EXPECT_EQ(read(other), 8u);
    EXPECT_EQ(read(root), 4u);

    const struct {
        const char* text;
        std::uint32_t from_root;
    } names[] = {
        {"Count", 0},   // the same length
        {"Short", 0},   // a stored value too short to hold a word
        {"Big", std::bit_cast<std::uint32_t>(3e9f)},  // shorter
        {"Lives", 4},
        {"LivesX", 0},  // longer
        {"Lives", 4},
    };
    for (const auto& n : names) {
        put_name(n.text);
        // Read twice on purpose: the first follows a change of text at the same address, the
        // second repeats it with nothing changed, and both must agree.
        EXPECT_EQ(read(root), n.from_root) << n.text;
        EXPECT_EQ(read(root), n.from_root) << n.text;
    }

    // A destroyed object's values go with it: a new one of the same name
    // starts without them.
    put_name("Lives");
    EXPECT_EQ(read(other), 8u);
    w.destroy(other);
    // Asks through the destroyed object's old handle. The same call gave 8 just before, so an
    // answer kept from then would show up here.
    EXPECT_EQ(frame("CObject::int GetINTValue(string)").self(other->handle).arg_u32(0, name).call().result_u32(), 0u);
    GameObject* again = make("Other");
    EXPECT_EQ(read(again), 0u);
    set("CObject::SetINTValue(string,int)", again, "Lives", 6);
    EXPECT_EQ(read(again), 6u);
    EXPECT_EQ(read(root), 4u);
}

TEST_F(Values, MissingOwnObject) {
    EXPECT_EQ(get("CObject::int GetINTValue(string)", nullptr, "Lives"), 0u);
    set("CObject::SetINTValue(string,int)", nullptr, "Lives", 1);
    // The write without an own object must be dropped, not filed under a null key.
    EXPECT_TRUE(w.object_values.empty() || !w.object_values.count(nullptr));
}

TEST_F(Values, ValueStringReadsThroughItsParent) {
    GameObject* title = child("Title");
    ASSERT_NE(title, nullptr);
    const std::uint32_t slot = v.text("");
    // The call names no value: the child's own name is looked up on its parent. After the parent's
    // "Title" is overwritten below, the same call gives "Rookie", although the child's stored
    // payload is still "Champion".
    frame("CValueString::GetValue(class CText)").self(title->handle).arg_u32(0, slot).call();
    EXPECT_EQ(v.text_of(slot), "Champion");
    frame("CObject::SetValue(string,string)").self(root->handle).arg_string(0, "Title").arg_string(1, "Rookie").call();
    frame("CValueString::GetValue(class CText)").self(title->handle).arg_u32(0, slot).call();
    EXPECT_EQ(v.text_of(slot), "Rookie");
}

}  // namespace
