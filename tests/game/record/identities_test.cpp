// Identities: the byte strings that name managed objects in recordings and
// on other machines, for creatures (by their identity flags), session
// modifiers, slot modifiers and session roots; instance numbers and
// appended identities.
#include "game/record/identities.h"

#include <gtest/gtest.h>

#include "game/record/session_record.h"
#include "game/world/session_records.h"
#include "record_fixture.h"

namespace {

using game::GameObject;
using record_test::RecordWorld;
using namespace std::string_literals;

// Supplies four creatures that differ in their identity flags, plus session modifiers, a slot
// modifier and a plain actor, and checks the exact bytes build_id makes for each. Tests create
// objects from this data, change what the identity depends on (parent, owner, creation time,
// instance number or network role) and compare whole strings. Names, paths and numbers end in a
// zero byte, while a raw GUID and time take a fixed 20 bytes. The strings are therefore compared
// with their length, zero bytes included.
testkit::SampleData identity_data() {
    testkit::SampleData d;
    d.creature("Default", testkit::creature_with_identity(0x16));
    d.creature("Named", testkit::creature_with_identity(0x08));
    d.creature("Pathed", testkit::creature_with_identity(0x40 | 0x08));
    d.creature("Bare", testkit::creature_with_identity(0));
    d.object("Mod", "SessionModifier");
    d.object("Fancy", "SessionModifier\\Fancy");
    d.object("SlotMod", "StandardSessionSlotModifier");
    d.object("Other", "Actor");
    return d;
}

// The world and replay references point into the record world, which must stay declared before
// them.
struct Identities : testing::Test {
    RecordWorld r{identity_data()};
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();

    GameObject* make(const std::string& name, const std::string& class_path = "Actor\\Creature") {
        return r.make(name, class_path);
    }
    // Gives the 16 stored bytes, not their text form. The explicit length keeps zero bytes from
    // cutting the string short.
    static std::string guid_bytes(const GameObject* o) {
        const qb::Guid g = o->file->objects.guid(o->index);
        return std::string(reinterpret_cast<const char*>(g.bytes.data()), 16);
    }
    // Links both directions, since paths are read upwards and children downwards. It does not take
    // the child out of a former parent's list.
    static void adopt(GameObject* parent, GameObject* child) {
        child->parent = parent;
        parent->children.push_back(child);
    }
};

TEST_F(Identities, DefaultFlagsAreTheSourceGuidAndCreationTime) {
    GameObject* c = make("Default");
    // Four different bytes make the byte order visible: 0x01020304 must appear as 04 03 02 01,
    // lowest byte first, after the 16 GUID bytes.
    c->creation_time = 0x01020304;
    const std::string id = game::build_id(rw, c);
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(id, guid_bytes(c) + "\x04\x03\x02\x01"s);
    GameObject* runtime = w.create_child(nullptr, "Made", "Actor\\Creature");
    EXPECT_EQ(game::build_id(rw, runtime), std::string(20, '\0')) << "made at run time: zero GUID, time 0";
}

TEST_F(Identities, NamesAndPaths) {
    // The s suffix keeps the written zero, so the expected string is six bytes long and the
    // terminator is checked too.
    EXPECT_EQ(game::build_id(rw, make("Named")), "Named\0"s);
    EXPECT_EQ(game::build_id(rw, make("Bare")), "") << "no identity flags";

    GameObject* arena = w.create_child(nullptr, "Arena", "Actor");
    GameObject* team = w.create_child(arena, "Team", "Folder");
    GameObject* pathed = make("Pathed");
    // Pathed has both the path and the name flag and now stands two levels below the root, so the
    // result shows which flag decides.
    adopt(team, pathed);
    EXPECT_EQ(game::build_id(rw, pathed), "Arena\\Team\\Pathed\0"s) << "the path wins over the name";
    w.enter_scene(arena);
    EXPECT_EQ(game::build_id(rw, pathed), "{No Name}\\Arena\\Team\\Pathed\0"s) << "an entered scene's root";
    arena->gui = true;
    EXPECT_EQ(game::build_id(rw, pathed), "Arena\\Team\\Pathed\0"s) << "not on the menus' layer";
}

TEST_F(Identities, AComponentStartsWithItsOwnersIdentity) {
    GameObject* owner = make("Named");
    GameObject* part = make("Default");
    part->component_of = owner;
    // The owner's six bytes come first, then the part's own 16 GUID bytes and a creation time of
    // zero.
    EXPECT_EQ(game::build_id(rw, part), "Named\0"s + guid_bytes(part) + std::string(4, '\0'));
    GameObject* again = make("Named");
    again->name = "Again";
    owner->component_of = again;
    // Two names of five letters with their terminators make 12 bytes, the outermost owner first.
    EXPECT_EQ(game::build_id(rw, part).substr(0, 12), "Again\0Named\0"s) << "owners of owners";
    // Closes the chain part, owner, again, part. The walk has to stop on meeting the part again,
    // or it would not end.
    again->component_of = part;  // a cycle ends where it meets itself
    EXPECT_EQ(game::build_id(rw, part), "Again\0Named\0"s + guid_bytes(part) + std::string(4, '\0'));
    part->component_of = part;
    EXPECT_EQ(game::build_id(rw, part).size(), 20u) << "its own owner is no owner";
}

TEST_F(Identities, InstanceNumbersRunOn) {
    GameObject* c = make("Named");
    game::set_instance_number(rw, c, -5);
    EXPECT_EQ(game::build_id(rw, c), "Named\0-5\0"s);
    game::set_instance_number(rw, c, 7);
    // The second number is appended to the text of the first and does not replace it: "-5" and
    // then 7 read "-57", with a single terminator at the end.
    EXPECT_EQ(game::build_id(rw, c), "Named\0-57\0"s);
    GameObject* d = make("Named");
    game::set_instance_number(rw, d, 3);
    game::set_instance_number(rw, d, 12);
    // The literal is split because a digit straight after \0 would be read as part of an octal
    // escape.
    EXPECT_EQ(game::build_id(rw, d), "Named\0"s + "312\0"s);

    // An entry left under the handle by an earlier object counts for nothing
    // and is replaced when written.
    rw.instance_suffixes[c->handle].object = d;
    EXPECT_EQ(game::build_id(rw, c), "Named\0"s);
    game::set_instance_number(rw, c, 1);
    EXPECT_EQ(game::build_id(rw, c), "Named\0"s + "1\0"s);
}

TEST_F(Identities, AppendedIdentitiesCountOnlyInTheNetworkFormat) {
    GameObject* c = make("Named");
    GameObject* other = make("Named");
    other->name = "Pilot";
    game::append_creature_id(rw, c, other);
    // The same identity is appended twice on purpose: repeats are kept.
    game::append_creature_id(rw, c, other);
    EXPECT_EQ(game::build_id(rw, c), "Named\0"s) << "single player";
    rw.alternate_identity = true;
    EXPECT_EQ(game::build_id(rw, c), "Named\0Pilot\0Pilot\0"s);
    // Each switch is turned off before the next is tried, so the alternate flag, the client role
    // and the network-format recording are each shown to be enough alone.
    rw.alternate_identity = false;
    rw.role = game::NetRole::kClient;
    EXPECT_EQ(game::build_id(rw, c), "Named\0Pilot\0Pilot\0"s);
    rw.role = game::NetRole::kNone;
    rw.record = std::make_shared<game::SessionRecord>();
    rw.record->network_format = true;
    EXPECT_EQ(game::build_id(rw, c), "Named\0Pilot\0Pilot\0"s) << "a network-format recording";
    game::set_instance_number(rw, c, 2);
    EXPECT_EQ(game::build_id(rw, c), "Named\0"s + "2\0Pilot\0Pilot\0"s) << "the number before the appended part";
}

TEST_F(Identities, SessionObjects) {
    GameObject* mod = make("Mod", "SessionModifier");
    // Here the GUID is written as text after the name, with no separator, unlike the raw bytes of
    // a creature.
    EXPECT_EQ(game::build_id(rw, mod), "Mod" + game::guid_text(mod->file->objects.guid(mod->index)) + '\0');
    GameObject* fancy = make("Fancy", "SessionModifier\\Fancy");
    EXPECT_EQ(game::build_id(rw, fancy), "Fancy" + game::guid_text(fancy->file->objects.guid(fancy->index)) + '\0');
    GameObject* runtime = w.create_child(nullptr, "Live", "SessionModifier");
    EXPECT_EQ(game::build_id(rw, runtime), "Live00000000-0000-0000-0000000000000000\0"s);

    GameObject* slot_mod = make("SlotMod", "StandardSessionSlotModifier");
    const std::string guid = game::guid_text(slot_mod->file->objects.guid(slot_mod->index));
    // With no slot above it the index is -1, which puts a minus sign directly after "Slot".
    EXPECT_EQ(game::build_id(rw, slot_mod), "StandardSessionSlotModifier" + guid + " Slot-1\0"s) << "under no slot";

    auto session = std::make_shared<game::SessionState>();
    session->root = w.create_child(nullptr, "Match", "Session");
    session->root->session_root = true;
    for (std::int32_t i = 0; i < 3; ++i) {
        auto slot = std::make_unique<game::SessionSlot>();
        slot->index = i;
        // All three objects share the name "Slot", so the number in the identity has to come from
        // the session's slot entry.
        slot->object = w.create_child(session->root, "Slot", "StandardSessionSlot");
        session->slots.push_back(std::move(slot));
    }
    w.sessions.push_back(session);
    // The folder puts the modifier two levels below slot 2, so the slot must be found by climbing
    // and not from the direct parent.
    GameObject* holder = w.create_child(session->slots[2]->object, "Holder", "Folder");
    adopt(holder, slot_mod);
    EXPECT_EQ(game::build_id(rw, slot_mod), "StandardSessionSlotModifier" + guid + " Slot2\0"s);
    // The root is named "Match", yet its identity is the fixed word "Session".
    EXPECT_EQ(game::build_id(rw, session->root), "Session\0"s);
    EXPECT_EQ(game::build_id(rw, make("Other", "Actor")), "") << "anything else";
    EXPECT_EQ(game::build_id(rw, holder), "");
}

// Each byte is written as two lowercase hex digits in stored order. The last byte is 0xAF and not
// 15, so the letter case and the end of the array are both visible.
TEST(GuidText, StoredOrderWithDashesAfterBytesFourSixAndEight) {
    qb::Guid g;
    EXPECT_EQ(game::guid_text(g), "00000000-0000-0000-0000000000000000");
    for (std::size_t i = 0; i < 16; ++i) g.bytes[i] = std::uint8_t(i == 15 ? 0xAF : i);
    EXPECT_EQ(game::guid_text(g), "00010203-0405-0607-08090a0b0c0d0eaf");
}

// The zero byte, 0x7F and 0x1F each become a dot, while the tilde and the space stay, so the
// length does not change.
TEST(GuidText, PrintableShowsOnlyPlainCharacters) { EXPECT_EQ(game::printable("a\0b\x7F\x1F~ "s), "a.b..~ "); }

}  // namespace
