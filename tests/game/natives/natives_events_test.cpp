// Generic events: naming, testing and sending them, and the field natives.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>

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

namespace {

using script_natives_test::ScriptNatives;

// Calls the event natives by key and checks their effect as raw words in script memory. The first
// word of an event is the address of its interned name, and the fields follow from offset 4 to 44.
// Naming an event writes the first word, and IsHandle later compares that name with a handle's
// text. Sending can write an answer at offset 4, the word that INT1 also uses, so a test that
// reads the answer needs an event whose INT1 has not been set.
struct Events : ScriptNatives {
    bool is_handle(std::uint32_t event, std::uint32_t handle) {
        return frame("CGenericEvent::bool IsHandle(class CNamedHandle)").self(event).arg_u32(0, handle).call().result_u32();
    }
    // A null target is passed as handle 0, which lets the tests send to nobody.
    void send(std::uint32_t event, const game::GameObject* target) {
        frame("CEvent::SendToNow(class CObject)").self(event).arg_u32(0, target ? target->handle : 0).call();
    }
};

TEST_F(Events, IsHandleComparesCanonicalHandles) {
    const std::uint32_t named = v.event("Hit");
    const std::uint32_t unnamed = v.event("");
    // The match is case-sensitive, so "hit" does not name the event "Hit". A zero on either side,
    // event or handle, answers false instead of failing.
    const struct {
        std::uint32_t event, handle;
        bool expected;
    } cases[] = {
        {named, v.text("Hit"), true},
        {named, v.text("hit"), false},
        {named, v.text(""), false},
        {named, 0, false},
        {unnamed, v.text("Hit"), false},
        {unnamed, v.text(""), false},
        {0, v.text("Hit"), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(is_handle(cases[i].event, cases[i].handle), cases[i].expected) << i;
}

TEST_F(Events, NamingAnEvent) {
    const std::uint32_t e = v.event("");
    // A handle value whose text was never interned: SetHandle interns it.
    const std::uint32_t foreign = v.block(4);
    // The 5 bytes are the four letters and the closing zero. The handle now points at a private
    // copy, whose address differs from that of the interned "Jump".
    v.set_word(foreign, w.memory.alloc_copy("Jump", 5));
    frame("CGenericEvent::SetHandle(class CNamedHandle)").self(e).arg_u32(0, foreign).call();
    // Equality with w.string shows that the event took the interned address and not the one stored
    // in the foreign handle.
    EXPECT_EQ(v.word(e), w.string("Jump"));
    EXPECT_TRUE(is_handle(e, v.text("Jump")));

    frame("CGenericEvent::SetAsRegisteredEvent(string)").self(e).arg_string(0, "Land").call();
    EXPECT_EQ(v.word(e), w.string("Land"));
    frame("CGenericEvent::SetAsRegisteredEvent(string)").self(e).arg_string(0, "").call();
    EXPECT_EQ(v.word(e), 0u);

    // The core assignment of an empty text names nothing that IsHandle sees.
    const std::uint32_t h = v.block(4);
    frame("CGenericEvent::CNamedHandle::(opp =)(string)").self(h).arg_string(0, "").call();
    EXPECT_EQ(v.word(h), w.string(""));
    frame("CGenericEvent::SetHandle(class CNamedHandle)").self(e).arg_u32(0, h).call();
    EXPECT_FALSE(is_handle(e, v.text("", true)));

    // Assignment between handles copies the address as it is.
    const std::uint32_t copy = v.block(4);
    frame("CGenericEvent::CNamedHandle::(opp =)(class CNamedHandle)").self(copy).arg_u32(0, foreign).call();
    EXPECT_EQ(v.word(copy), v.word(foreign));
    // A null source clears the destination; the address copied just before does not survive.
    frame("CGenericEvent::CNamedHandle::(opp =)(class CNamedHandle)").self(copy).arg_u32(0, 0).call();
    EXPECT_EQ(v.word(copy), 0u);
}

TEST_F(Events, IsGenericEventAsksTheInstanceTable) {
    const game::GameObject* o = make("O");
    // A live instance of another class, so that a true answer can't come merely from the handle
    // belonging to some instance.
    const std::uint32_t other = w.make_instance("CObject::CGUID", 1);
    const struct {
        std::uint32_t handle;
        bool expected;
    } cases[] = {{v.event("E"), true}, {other, false}, {o->handle, false}, {0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(frame("CObject::bool IsGenericEvent(class CObject)").arg_u32(0, c.handle).call().result_u32(),
                  c.expected ? 1u : 0u);
}

TEST_F(Events, TwentyTwoFieldNativesStoreWordsAsTheyAre) {
    // A row holds the field name, its script type and its byte offset. Eleven rows with a setter
    // and a getter each make the 22 natives. The offsets run from 4 to 44 in steps of 4 but don't
    // follow the names: INT1 is at 4, INT2 at 24.
    const char* fields[][3] = {
        {"INT1", "int", "4"},       {"INT2", "int", "24"},     {"INT3", "int", "28"},
        {"Object1", "class CReferenceTarget", "8"},          {"Object2", "class CReferenceTarget", "12"},
        {"Object3", "class CReferenceTarget", "16"},         {"Object4", "class CReferenceTarget", "20"},
        {"FLOAT1", "float", "32"},  {"FLOAT2", "float", "36"}, {"FLOAT3", "float", "40"},
        {"Text", "string", "44"},
    };
    const std::uint32_t e = v.event("E");
    // The word is raised before each store, so the first field gets 0x1001 and no two fields share
    // a value.
    std::uint32_t word = 0x1000;
    for (const auto& f : fields) {
        const std::string field = f[0], type = f[1];
        const std::uint32_t offset = std::uint32_t(std::stoul(f[2]));
        // Natives are found by their full text: a setter has its argument type in brackets, a
        // getter has its return type before the name.
        const std::string setter = "CGenericEvent::Set" + field + "(" + type + ")";
        const std::string getter = "CGenericEvent::" + type + " " + field + "()";
        // Stops the test at a missing key, before a frame is built for it.
        ASSERT_TRUE(w.natives.count(setter)) << setter;
        ASSERT_TRUE(w.natives.count(getter)) << getter;
        // The same raw word goes to int, object, float and text fields alike, so a setter that
        // converted its argument would show up here.
        frame(setter).self(e).arg_u32(0, ++word).call();
        EXPECT_EQ(v.word(e + offset), word) << field;
        EXPECT_EQ(frame(getter).self(e).call().result_u32(), word) << field;
        // No event: setters write nothing, getters give 0.
        EXPECT_EQ(frame(getter).self(0).call().result_u32(), 0u);
        frame(setter).self(0).arg_u32(0, 1).call();
    }
    // The name at offset 0 must have survived all the field writes.
    EXPECT_EQ(v.word(e), w.string("E"));
    frame("CGenericEvent::SetFLOAT1(float)").self(e).arg_f32(0, 1.0f).call();
    EXPECT_EQ(frame("CGenericEvent::float FLOAT1()").self(e).call().result_f32(), 1.0f);
    // 0x1001 was stored in the first round, so the writes to the ten other fields and to FLOAT1
    // again left INT1 alone.
    EXPECT_EQ(frame("CGenericEvent::int INT1()").self(e).call().result_u32(), 0x1001u);
}

TEST_F(Events, SendingToSessionWithoutACurrentSessionOnlyAnswers) {
    game::GameObject* session = make("Session", nullptr, "Session");
    const std::uint32_t e = v.event("Ping");
    send(e, session);
    // The answer is a 1 in the event's own INT1 word.
    EXPECT_EQ(v.word(e + 4), 1u);

    // An object of another name, or with a current session: delivered (no
    // relays here, so nothing changes).
    const std::uint32_t f = v.event("Ping");
    send(f, make("Other"));
    EXPECT_EQ(v.word(f + 4), 0u);
    // With a session present, the same target that was answered above no longer writes to the
    // event.
    w.current_session = std::make_shared<game::SessionState>();
    send(f, session);
    EXPECT_EQ(v.word(f + 4), 0u);
    // Restores the condition under which a send to Session is answered. The null target and the
    // null event are thus tried where an answer could otherwise be written, and neither may touch
    // the unrelated event.
    w.current_session.reset();

    const std::uint32_t g = v.event("Ping");
    send(g, nullptr);
    send(0, session);
    EXPECT_EQ(v.word(g + 4), 0u);
}

TEST_F(Events, ScriptGroupBodiesReplaceTheCore) {
    // Every text the core group registers for events is one that the
    // script group registers again; the registry holds one body per text.
    for (const char* key : {"CGenericEvent::SetHandle(class CNamedHandle)", "CGenericEvent::SetINT1(int)",
                            "CGenericEvent::int INT1()", "CGenericEvent::SetObject1(class CReferenceTarget)",
                            "CGenericEvent::SetObject2(class CReferenceTarget)", "CEvent::SendToNow(class CObject)",
                            "CObject::ProcessEvent(class CEvent)"})
        EXPECT_EQ(w.natives.count(key), 1u) << key;
}

}  // namespace
