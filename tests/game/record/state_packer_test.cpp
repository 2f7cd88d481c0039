// The bytes of states: squeezed integers, elements in both forms, the
// replicated variables of every kind and the fighter's physics part, each
// against the byte layouts they must have; reads of damaged bytes.
#include "game/record/state_packer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "game/physics/combat_state.h"
#include "game/record/identities.h"
#include "game/record/session_record.h"
#include "game/world/brain.h"
#include "record_fixture.h"
#include "testkit/expect.h"

namespace {

using game::FighterState;
using game::Packer;
using record_test::RecordWorld;
using testkit::bytes;
using Bytes = std::vector<std::uint8_t>;

// Least significant byte first, whatever the host's byte order: 0x01020304 gives 04 03 02 01.
Bytes u32_bytes(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- squeezed integers and reads ----

TEST(Packer, SqueezedIntegers) {
    // The values sit on both sides of each change of form. Up to 253 the byte is the value; from
    // 254 an FE leads two bytes, low byte first, so 65534 (0xFFFE) is FE FE FF; from 65535 an FF
    // leads four bytes.
    const struct {
        std::uint32_t value;
        Bytes encoded;
    } cases[] = {
        {0, bytes({0x00})},
        {253, bytes({0xFD})},
        {254, bytes({0xFE, 0xFE, 0x00})},
        {65534, bytes({0xFE, 0xFE, 0xFF})},
        {65535, bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00})},
        {0xFFFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Packer p;
        p.squeezed(c.value);
        EXPECT_EQ(p.bytes, c.encoded);
        // Writing appends to the bytes without moving the read position, so the same packer reads
        // its own output from the start.
        EXPECT_EQ(p.rsqueezed(), c.value);
        EXPECT_TRUE(p.at_end());
    }
}

TEST(Packer, ShortReadsYieldZerosAndEndTheBytes) {
    // In the first two cases the leading byte promises two or four more bytes and fewer follow.
    const struct {
        const char* name;
        Bytes state;
    } cut[] = {
        {"FE with one byte after it", bytes({0xFE, 0x01})},
        {"FF with three bytes after it", bytes({0xFF, 1, 2, 3})},
        {"nothing at all", {}},
    };
    for (const auto& c : cut) {
        SCOPED_TRACE(c.name);
        Packer p(c.state);
        EXPECT_EQ(p.rsqueezed(), 0u);
        // A short read uses up what is left: after FE 01 the position is 2, so the stray 01 cannot
        // be taken for the next field.
        EXPECT_EQ(p.pos, c.state.size());
        EXPECT_EQ(p.ru32(), 0u) << "and nothing after it";
    }
    Packer p(bytes({1, 2, 3}));
    // Two of the three bytes go here, low byte first, which leaves one for the read of four below.
    EXPECT_EQ(p.ru16(), 0x0201);
    std::uint8_t dst[4] = {9, 9, 9, 9};
    p.take(dst, 4);  // one byte left: the whole destination is zeroed
    EXPECT_EQ(Bytes(dst, dst + 4), bytes({0, 0, 0, 0}));
    EXPECT_TRUE(p.at_end());
    EXPECT_EQ(p.rf32(), 0.0f);
}

// ---- elements ----

struct Elements : testing::Test {
    RecordWorld r;
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();
    // Neither object joins here. Each test joins what it needs, so it decides which objects have
    // an identity.
    game::GameObject* bot = r.make("Bot");
    game::GameObject* plain = r.make("Plain");
};

TEST_F(Elements, LocalFormIsTheHandleWithItsLink) {
    Packer p;
    p.local_form = true;
    p.u16(0xBEEF);
    game::add_element(rw, p, bot->handle);
    // After the two bytes of 0xBEEF come tag 1, body length 5, kind 3 and the four bytes of the
    // handle. The link therefore points to offset 2, where a later repack finds the element to
    // replace.
    EXPECT_EQ(p.bytes, concat({bytes({0xEF, 0xBE, 0x01, 0x05, 0x03}), u32_bytes(bot->handle)}));
    ASSERT_EQ(p.links.size(), 1u);
    EXPECT_EQ(p.links[0], (game::StateLink{2, bot->handle})) << "the link's offset is the tag's";
    game::add_element(rw, p, 0);  // no object: still a handle in local form
    // Both elements take seven bytes: tag, length, kind and a 4-byte handle, even when the handle
    // is 0.
    EXPECT_EQ(p.bytes.size(), 2u + 7 + 7);
    EXPECT_EQ(p.links.size(), 2u);
}

TEST_F(Elements, NetworkFormNamesTheManagersIdentity) {
    game::GameObject* mute = r.make("Mute");
    game::join(rw, mute);  // unmanaged: no identity
    game::StateManager* m = game::join(rw, bot);
    // The identity cases mean something only if Bot's manager is managed and has a name, so the
    // test stops here otherwise.
    ASSERT_TRUE(m && m->managed);
    ASSERT_EQ(m->name.size(), 20u);
    // The body's first byte tells the cases apart: 2 for no object, 0 for an object without an
    // identity, 1 for an identity. The last body has 25 bytes: the kind, a 4-byte length and 20
    // bytes of name.
    const struct {
        const char* name;
        std::uint32_t handle;
        Bytes expected;
    } cases[] = {
        {"no object", 0, bytes({1, 1, 2})},
        {"a handle naming no object", 0xFFFFFF00u, bytes({1, 1, 2})},
        {"no state manager", plain->handle, bytes({1, 1, 0})},
        {"an unmanaged manager", mute->handle, bytes({1, 1, 0})},
        {"a managed manager", bot->handle,
         concat({bytes({1, 25, 1}), u32_bytes(20), Bytes(m->name.begin(), m->name.end())})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Packer p;
        game::add_element(rw, p, c.handle);
        EXPECT_EQ(p.bytes, c.expected);
        // Links mark handles that are still to be turned into identities, and the network form
        // holds none.
        EXPECT_TRUE(p.links.empty());
    }
}

TEST_F(Elements, LongBodiesTakeTheWideLength) {
    game::StateManager* m = game::join(rw, bot);
    for (std::size_t body : {254u, 255u}) {
        SCOPED_TRACE(body);
        // The kind and the 4-byte name length take five bytes of the body, so a name of 249 makes
        // a body of 254 and one of 250 makes 255.
        m->name.assign(body - 5, 'x');
        Packer p;
        game::add_element(rw, p, bot->handle);
        // A length up to 254 fits in the byte after the tag, so the head is 2 bytes. At 255 that
        // byte is the marker FF and a 4-byte length follows, which makes 6. Squeezed integers
        // differ: there 254 already takes a longer form.
        const std::size_t head = body == 254 ? 2 : 6;
        ASSERT_EQ(p.bytes.size(), head + body);
        EXPECT_EQ(p.bytes[1], body == 254 ? 254 : 0xFF);
        if (body == 255) {
            EXPECT_EQ(Bytes(p.bytes.begin() + 2, p.bytes.begin() + 6), u32_bytes(255));
        }
        // The lookup goes by the manager's name as it is now, so the name assigned above is found
        // without joining again.
        EXPECT_EQ(game::extract_element(rw, p), bot->handle) << "read back through the wide length";
        EXPECT_TRUE(p.at_end());
    }
}

TEST_F(Elements, ReadingResolvesOrYieldsNullAndGoesOnAfterTheBody) {
    game::StateManager* m = game::join(rw, bot);
    const Bytes identity(m->name.begin(), m->name.end());
    // The length is written as a single byte, so this helper suits only bodies shorter than 255
    // bytes.
    auto element = [](Bytes body) { return concat({bytes({1, int(body.size())}), body}); };
    const Bytes marker = bytes({0xAB});
    // Each body is resolved by its kind. An identity must match a manager's name in full, so 19 of
    // its 20 bytes find nothing. A handle has meaning only inside the world that wrote it, so it
    // is taken in local form alone.
    const struct {
        const char* name;
        Bytes element;
        bool local_form;
        std::uint32_t expected;
    } cases[] = {
        {"by identity", element(concat({bytes({1}), u32_bytes(20), identity})), false, bot->handle},
        {"an identity of no manager", element(concat({bytes({1}), u32_bytes(3), bytes({'a', 'b', 'c'})})), false, 0},
        {"a prefix of the identity",
         element(concat({bytes({1}), u32_bytes(19), Bytes(identity.begin(), identity.end() - 1)})), false, 0},
        {"by handle, from a peer or a file", element(concat({bytes({3}), u32_bytes(bot->handle)})), false, 0},
        {"by handle, a state of this world", element(concat({bytes({3}), u32_bytes(bot->handle)})), true, bot->handle},
        {"by handle of no object", element(concat({bytes({3}), u32_bytes(0xFFFFFF00u)})), true, 0},
        {"null", element(bytes({2})), false, 0},
        {"unidentified", element(bytes({0})), false, 0},
        {"another kind with trailing bytes", element(bytes({9, 1, 2, 3, 4, 5})), false, 0},
        {"trailing bytes after an identity", element(concat({bytes({1}), u32_bytes(20), identity, bytes({7, 7})})),
         false, bot->handle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker stands right after the element. Reading it back shows that the reader moves
        // on by the stated length and not by how much of the body it understood.
        Packer p(concat({c.element, marker}));
        p.local_form = c.local_form;
        EXPECT_EQ(game::extract_element(rw, p), c.expected);
        EXPECT_EQ(p.ru8(), 0xAB) << "the next field begins after the body";
    }
    // A length past the end is clipped to it.
    Packer p(concat({bytes({1, 200, 1}), u32_bytes(20), identity}));
    // The length claims 200 bytes but only 25 are there: kind, name length and the 20 bytes of
    // identity. They are enough to resolve Bot.
    EXPECT_EQ(game::extract_element(rw, p), bot->handle);
    EXPECT_TRUE(p.at_end());
}

TEST_F(Elements, AnIdentityFindsTheLatestJoinWhileItsObjectLives) {
    // Two objects made at run time share an identity: zero source GUID,
    // creation time 0.
    auto runtime_creature = [&](const char* name) {
        // Each creature gets a StateManager child of its own, so both can join and only the join
        // order tells them apart.
        game::GameObject* c = w.create_child(nullptr, name, "Actor\\Creature");
        w.create_child(c, "StateManager", "StateManager");
        return c;
    };
    game::GameObject* first = runtime_creature("First");
    game::GameObject* second = runtime_creature("Second");
    const std::string id = game::join(rw, first)->name;
    // The rest of the test depends on the two identities being equal, so it stops here if they are
    // not.
    ASSERT_EQ(game::join(rw, second)->name, id);
    // Builds the same network element afresh on each call, so a different answer can come only
    // from a change in the world.
    auto find = [&] {
        Packer p(concat(
            {bytes({1, int(5 + id.size()), 1}), u32_bytes(std::uint32_t(id.size())), Bytes(id.begin(), id.end())}));
        return game::extract_element(rw, p);
    };
    EXPECT_EQ(find(), second->handle) << "the greater join sequence";
    // The second object is still alive and joined, but with sequence 0 it is passed over and the
    // search falls back to the first.
    rw.managers.at(second->handle).join_sequence = 0;
    EXPECT_EQ(find(), first->handle) << "a join sequence of 0 is never taken";
    // With the first object gone and the second at sequence 0, no candidate is left.
    w.destroy(first);
    EXPECT_EQ(find(), 0u) << "a destroyed object is found by nothing";
}

// ---- replicated variables ----

namespace rep = testkit::replicated;

struct Variables : testing::Test {
    RecordWorld r;
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();
    game::GameObject* bot = r.make("Bot");
    // The brain is attached but not started, so its variables change only where a test writes
    // them.
    game::Brain* brain = w.attach_brain(bot, w.data.find("Behavior", "Keeper"), "Main");
    // A reference to the compiled class's own list, in the order of the packed entries. It stays
    // valid as long as the brain's class does.
    const std::vector<game::Replicated>& list = brain->cls.compiled->behaviors[0].replicated;

    // Members are addresses in script memory, not host pointers, and must go through w.memory to
    // be read or written.
    std::uint32_t member(std::uint32_t offset) { return brain->instance.members + offset; }
    std::uint32_t word(std::uint32_t addr) {
        std::uint32_t v;
        // Copying the bytes avoids reading script memory through a pointer of another type or with
        // the wrong alignment.
        std::memcpy(&v, w.memory.read(addr, 4), 4);
        return v;
    }
    void put(std::uint32_t addr, const void* src, std::uint32_t n) { std::memcpy(w.memory.ptr(addr, n), src, n); }
    void put_word(std::uint32_t addr, std::uint32_t v) { put(addr, &v, 4); }
    // A script object of 64 bytes for the variable at `offset`.
    std::uint32_t object_for(std::uint32_t offset) {
        const std::uint32_t o = w.memory.alloc(64, 8);
        // The variable holds the object's address, so values lie one step further away than a raw
        // variable's: the member leads to the object and the object's words to the value.
        put_word(member(offset), o);
        return o;
    }
    // The packed variables of the class's list, as a capture packs them.
    Bytes pack() {
        Packer p;
        p.local_form = true;
        // Local form is set first because slot variables then travel as handles, which works for a
        // Bot that has not joined.
        game::add_variables(rw, p, brain->cls, list, brain->instance.members, brain->instance.slots);
        return p.bytes;
    }
    // The bytes of one entry alone.
    Bytes pack_entry(std::size_t i) {
        Packer p;
        // The list is cut to one entry, while members and slots stay whole, so the entry's offsets
        // still count from the same base.
        game::add_variables(rw, p, brain->cls, {list[i]}, brain->instance.members, brain->instance.slots);
        return p.bytes;
    }
    void unpack_entry(std::size_t i, Bytes state) {
        Packer p(std::move(state));
        game::extract_variables(rw, p, brain->cls, {list[i]}, brain->instance.members, brain->instance.slots);
    }
    std::size_t entry_at(std::uint32_t kind, std::uint32_t offset) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == kind && list[i].offset == offset) return i;
        // A missing entry is recorded as a failure and index 0 is returned, so the errors that
        // follow in the same test may be about the wrong entry.
        ADD_FAILURE() << "no entry " << kind << " at " << offset;
        return 0;
    }
};

TEST_F(Variables, ScriptObjectBodies) {
    const std::uint32_t text = object_for(rep::kText);
    put_word(text, w.string("abc"));
    // The body is 5 bytes: a count of 4, then "abc" and its closing zero. The count includes that
    // zero.
    EXPECT_EQ(pack_entry(entry_at(2, rep::kText)), concat({u32_bytes(5), bytes({4, 'a', 'b', 'c', 0})}));
    put_word(text, w.string(""));
    // An empty text is written as a count of 0 without a closing zero, which makes it the same
    // bytes as no text at all.
    EXPECT_EQ(pack_entry(entry_at(2, rep::kText)), concat({u32_bytes(1), bytes({0})})) << "an empty text";
    put_word(text, 0);
    EXPECT_EQ(pack_entry(entry_at(2, rep::kText)), concat({u32_bytes(1), bytes({0})})) << "no text";

    const std::uint32_t pool = object_for(rep::kGuidPool);
    // Only the count is set; the test relies on the new object's first word, the array's address,
    // being 0.
    put_word(pool + 4, 3);  // three GUIDs, no array
    // The body is a 1 and the count 3 in two bytes, low byte first. With no array to read, no GUID
    // bytes follow, though the count is still written.
    EXPECT_EQ(pack_entry(entry_at(2, rep::kGuidPool)), concat({u32_bytes(3), bytes({1, 3, 0})}));

    object_for(rep::kArray);
    // This fixture leaves the world's role unchanged; the next test sets the server role to get
    // the array's contents.
    EXPECT_EQ(pack_entry(entry_at(2, rep::kArray)), concat({u32_bytes(1), bytes({0})}))
        << "primitive arrays travel only in the network format";
    object_for(rep::kColour);
    EXPECT_EQ(pack_entry(entry_at(2, rep::kColour)), concat({u32_bytes(1), bytes({0})})) << "a type of no value kind";

    put_word(member(rep::kVector), 0);
    EXPECT_EQ(pack_entry(entry_at(2, rep::kVector)), concat({u32_bytes(1), bytes({0})})) << "no script object";
    // All members are copied, not just the vector's, so that a write through the null object that
    // landed on a neighbour would show as well.
    const Bytes before(w.memory.read(brain->instance.members, rep::kMemberSize),
                       w.memory.read(brain->instance.members, rep::kMemberSize) + rep::kMemberSize);
    unpack_entry(entry_at(2, rep::kVector), concat({u32_bytes(12), Bytes(12, 0x55)}));
    EXPECT_EQ(Bytes(w.memory.read(brain->instance.members, rep::kMemberSize),
                    w.memory.read(brain->instance.members, rep::kMemberSize) + rep::kMemberSize),
              before)
        << "nothing is restored into no object";
}

TEST_F(Variables, EveryKindComesBack) {
    rw.role = game::NetRole::kServer;  // the network format: primitive arrays too
    const std::uint32_t raw4 = 0xA1B2C3D4;
    put_word(member(rep::kRaw4), raw4);
    put(member(rep::kRaw3), "xyz", 3);
    put_word(object_for(rep::kText), w.string("hello"));
    const std::uint32_t data = object_for(rep::kData);
    game::cdata_bytes(w, data) = bytes({9, 8, 7});
    const std::uint32_t guid = object_for(rep::kGuid);
    // Bytes 0, 3, 6 up to 45 are all different, so a swapped or shifted byte is noticed.
    for (std::uint32_t i = 0; i < 16; ++i) w.memory.ptr(guid + i, 1)[0] = std::uint8_t(i * 3);
    const std::uint32_t pool = object_for(rep::kGuidPool);
    // Two GUIDs of 16 bytes each, held in a block apart from the pool object, which has the
    // address in its first word and the count in its second.
    const std::uint32_t guids = w.memory.alloc(32, 8);
    for (std::uint32_t i = 0; i < 32; ++i) w.memory.ptr(guids + i, 1)[0] = std::uint8_t(0x80 + i);
    put_word(pool, guids);
    put_word(pool + 4, 2);
    const std::uint32_t vector = object_for(rep::kVector);
    const float v[3] = {1.5f, -2.0f, 3.25f};
    put(vector, v, 12);
    const std::uint32_t coords = object_for(rep::kCoords);
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = float(i) * 0.5f;
    put(coords, m, 36);
    const std::uint32_t array = object_for(rep::kArray);
    const std::uint32_t values = w.memory.alloc(12, 8);
    const std::uint32_t ints[3] = {10, 20, 30};
    put(values, ints, 12);
    put_word(array, values);
    put_word(array + 4, 3);
    // The capacity of 8 differs on purpose from the count of 3: it is not restored, and the check
    // below expects 3.
    put_word(array + 8, 8);
    object_for(rep::kColour);
    brain->instance.slots = {bot->handle};  // slot 0 names Bot, slot 2 is past the end

    const Bytes state = pack();

    // Wipe what the state holds, then read it back.
    put_word(member(rep::kRaw4), 0);
    put(member(rep::kRaw3), "\0\0\0", 3);
    // Only the object's first word is cleared. The objects themselves stay in their variables,
    // because a restore fills existing objects and does nothing for a variable that holds none.
    put_word(word(member(rep::kText)), 0);
    game::cdata_bytes(w, data).clear();
    std::memset(w.memory.ptr(guid, 16), 0, 16);
    put_word(pool, 0);
    put_word(pool + 4, 0);
    std::memset(w.memory.ptr(vector, 12), 0, 12);
    std::memset(w.memory.ptr(coords, 36), 0, 36);
    put_word(array, 0);
    // With the list empty, reading has to grow it before it can store any slot.
    brain->instance.slots.clear();

    Packer p(state);
    // This must match the form used in pack(); otherwise the handle of slot 0 would be read as
    // null.
    p.local_form = true;
    game::extract_variables(rw, p, brain->cls, list, brain->instance.members, brain->instance.slots);
    // Each entry must use up exactly the bytes it wrote, or the entries after it would be read
    // from the wrong place.
    EXPECT_TRUE(p.at_end()) << "every byte read";

    EXPECT_EQ(word(member(rep::kRaw4)), raw4);
    EXPECT_EQ(std::memcmp(w.memory.read(member(rep::kRaw3), 3), "xyz", 3), 0);
    // Three steps lead to the characters: the member gives the object, the object gives the
    // string's address, and read_string reads the text there.
    EXPECT_EQ(w.read_string(word(word(member(rep::kText)))), "hello");
    EXPECT_EQ(game::cdata_bytes(w, data), bytes({9, 8, 7}));
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(w.memory.read(guid + i, 1)[0], i * 3);
    ASSERT_EQ(word(pool + 4), 2u);
    // The pool's words were cleared, yet the old block still exists, so the comparison below has
    // the original bytes to check against.
    EXPECT_NE(word(pool), guids) << "a new array";
    EXPECT_EQ(std::memcmp(w.memory.read(word(pool), 32), w.memory.read(guids, 32), 32), 0);
    EXPECT_EQ(std::memcmp(w.memory.read(vector, 12), v, 12), 0);
    EXPECT_EQ(std::memcmp(w.memory.read(coords, 36), m, 36), 0);
    EXPECT_EQ(word(array + 4), 3u);
    EXPECT_EQ(word(array + 8), 3u) << "capacity: the count";
    EXPECT_EQ(std::memcmp(w.memory.read(word(array), 12), ints, 12), 0);
    // Slots beyond the end were packed as null and come back as 0, so the list ends up with three
    // entries although it had one at capture.
    EXPECT_EQ(brain->instance.slots, (std::vector<std::uint32_t>{bot->handle, 0, 0})) << "grown to slot 2";
}

TEST_F(Variables, RestoredArraysNeverOutgrowTheirBytesAndRetireTheirPredecessors) {
    const std::uint32_t pool = object_for(rep::kGuidPool);
    const std::size_t entry = entry_at(2, rep::kGuidPool);
    // Three GUIDs counted and none stored (the writer's array was 0): the
    // count is cut to the GUIDs the bytes hold.
    unpack_entry(entry, concat({u32_bytes(3), bytes({1, 3, 0})}));
    const std::uint32_t first = word(pool);
    // A restored pool points to an array even when no GUID was kept, so an address other than 0
    // does not mean that there is anything to read.
    EXPECT_NE(first, 0u);
    EXPECT_EQ(word(pool + 4), 0u);
    // 65535 counted, one GUID's bytes: one GUID.
    unpack_entry(entry, concat({u32_bytes(19), bytes({1, 0xFF, 0xFF}), Bytes(16, 0x42)}));
    EXPECT_EQ(word(pool + 4), 1u);
    EXPECT_EQ(w.memory.read(word(pool), 1)[0], 0x42);

    rw.role = game::NetRole::kClient;
    const std::uint32_t array = object_for(rep::kArray);
    // A recognisable address takes the array's place, so any write to that word shows.
    put_word(array, 0xDEAD0);
    // The count is 5 and only one byte follows it. Unlike the GUID pool, whose count is cut to
    // fit, a primitive array in this state is left as it was.
    unpack_entry(entry_at(2, rep::kArray), concat({u32_bytes(2), bytes({5, 1})}));
    EXPECT_EQ(word(array), 0xDEAD0u) << "a count beyond the body's bytes stores nothing";

    // The same state restored again and again takes no more script memory.
    const Bytes again = concat({u32_bytes(35), bytes({1, 2, 0}), Bytes(32, 0x11)});
    // These first rounds let the memory settle before it is measured, so the baseline already
    // includes blocks waiting to be used again.
    for (int i = 0; i < 200; ++i) unpack_entry(entry, again);
    w.reclaim_blocks();
    const std::uint64_t in_use = w.memory.in_use();
    for (int i = 0; i < 2000; ++i) unpack_entry(entry, again);
    // Replaced arrays are given back here, so the call must come before each reading of the memory
    // in use.
    w.reclaim_blocks();
    // Kept arrays would add 2000 times 32 bytes, or 64000. The 2048 bytes allowed leave room for a
    // few blocks not yet returned.
    EXPECT_LE(w.memory.in_use(), in_use + 64 * 32) << "retired arrays go back";
    EXPECT_EQ(word(pool + 4), 2u);
}

TEST_F(Variables, DamagedStatesStayInsideTheValues) {
    // A text claiming more bytes than its body, a data value past the end.
    const std::uint32_t text = object_for(rep::kText);
    // The count claims 200 characters while the body holds two, so the text ends with the body and
    // becomes "hi".
    unpack_entry(entry_at(2, rep::kText), concat({u32_bytes(3), bytes({200, 'h', 'i'})}));
    EXPECT_EQ(w.read_string(word(text)), "hi");
    unpack_entry(entry_at(2, rep::kText), {});
    EXPECT_EQ(w.read_string(word(text)), "") << "a missing text is an empty one, never 0";
    EXPECT_NE(word(text), 0u);
    const std::uint32_t data = object_for(rep::kData);
    // Two limits are wrong at once: the body claims 1000 bytes and the value 3, but only two bytes
    // of value exist and only those are stored.
    unpack_entry(entry_at(2, rep::kData), concat({u32_bytes(1000), bytes({3, 1, 2})}));
    EXPECT_EQ(game::cdata_bytes(w, data), bytes({1, 2}));
    const std::uint32_t guid = object_for(rep::kGuid);
    // Twenty bytes are filled so that the four after the GUID show whether the restore wrote past
    // its end.
    std::memset(w.memory.ptr(guid, 20), 0x77, 20);
    unpack_entry(entry_at(2, rep::kGuid), concat({u32_bytes(20), Bytes(20, 0x01)}));
    EXPECT_EQ(w.memory.read(guid + 15, 1)[0], 0x01);
    EXPECT_EQ(w.memory.read(guid + 16, 1)[0], 0x77) << "at most 16 bytes";
}

// ---- the physics part ----

struct Physics : Elements {
    // The packer stays in network form, so objects come back from these bytes only if they have
    // joined. hit_seen stands for a get-hit state having been seen.
    Bytes encode(const FighterState& s, bool hit_seen = false) {
        Packer p;
        game::encode_physics(rw, p, s, hit_seen);
        return p.bytes;
    }
    // Values that cannot be taken from the bytes fall back to `current`; without one, the defaults
    // take that place.
    FighterState decode(Bytes b, const FighterState& current = {}) {
        Packer p(std::move(b));
        return game::decode_physics(rw, p, current);
    }
};

TEST_F(Physics, TheDefaultsAreSixteenBytes) {
    FighterState s;
    s.position = {1.0f, 2.0f, 3.0f};
    s.heading = 0x1234;
    const Bytes b = encode(s);
    // Two bytes of flags, 12 of position and 2 of heading go into every state; all other fields
    // cost bytes only when they differ from their defaults.
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), bytes({0, 0}));
    EXPECT_EQ(Bytes(b.end() - 2, b.end()), bytes({0x34, 0x12}));
    EXPECT_EQ(decode(b), s);
}

TEST_F(Physics, FlagsAndTheirFields) {
    game::join(rw, bot);
    // The flags are the first two bytes, low byte first, so bytes 01 04 read as 0x0401.
    auto flags = [](const Bytes& b) { return std::uint16_t(b[0] | b[1] << 8); };
    FighterState s;
    s.guide_mode = 1;
    s.guide_count = 5;
    s.guide_strength = 0.5f;
    EXPECT_EQ(flags(encode(s)), 0) << "guide mode 1 without a last actor hit: no guide, no element";
    EXPECT_EQ(encode(s).size(), 16u);
    s.last_actor_hit = bot->handle;
    const Bytes guided = encode(s);
    // 0x0001 announces the element of the last actor hit and 0x0400 the guide's values. Both
    // appear once guide mode 1 has an actor to refer to.
    EXPECT_EQ(flags(guided), 0x0001 | 0x0400);
    FighterState back = decode(guided);
    EXPECT_EQ(back.last_actor_hit, bot->handle);
    EXPECT_EQ(back.guide_mode, 1u);
    EXPECT_EQ(back.guide_count, 5);
    EXPECT_EQ(back.guide_strength, 0.5f);

    FighterState g;
    // The recover value is sent only together with a multiplier other than 1, so this 0.5 is lost
    // and decodes as the default 1.0.
    g.gravity_recover = 0.5f;
    EXPECT_EQ(encode(g).size(), 16u) << "gravity 1.0: neither value follows";
    EXPECT_EQ(decode(encode(g)).gravity_recover, 1.0f);
    g.gravity_multiplier = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(flags(encode(g)), 0x0004) << "a NaN differs from 1";

    FighterState m;
    // 0.005 is under the limit for momentum while the smaller 0.002 is over the one for carried
    // momentum, so a limit shared by the two would fail here.
    m.momentum = {0.005f, 0.0f, 0.0f};
    m.carried_momentum = {0.002f, 0.0f, 0.0f};
    EXPECT_EQ(flags(encode(m)), 0x0008) << "momentum at most 0.01 stays out; carried above 0.001 goes in";
    m.momentum = {0.0f, 0.02f, 0.0f};
    EXPECT_EQ(decode(encode(m)).momentum, m.momentum);

    FighterState h;
    // The flag is set although no such actor exists: the element is then written as null, which
    // tells the reader that there is none.
    EXPECT_EQ(flags(encode(h, true)), 0x0002) << "a get-hit state sends the last actor hit by";
    h.guide_mode = 2;
    EXPECT_EQ(flags(encode(h, false)), 0x0002) << "guide mode 2 without one sends it too";
    h.last_actor_hit_by = bot->handle;
    // Mode 2 now has its actor, but a guide count of -1 means that no guide is running, so neither
    // the guide nor the actor is sent.
    EXPECT_EQ(flags(encode(h, false)), 0) << "guide count -1: no guide";
    h.turn_speed = std::numeric_limits<float>::quiet_NaN();
    h.walk_speed = -0.0f;
    h.jumping = h.skip_fighter_collision = h.resting_on_floor = 1;
    h.invulnerability_frames = 300;
    // 0x0100 comes from the NaN turn speed, 0x00E0 from the three one-bit states and 0x1000 from
    // the invulnerability frames. The walk speed of -0.0 compares equal to 0 and sets nothing.
    EXPECT_EQ(flags(encode(h, false)), 0x0100 | 0x00E0 | 0x1000) << "-0.0 is 0; NaN is not";
    const FighterState j = decode(encode(h));
    EXPECT_EQ(j.invulnerability_frames, 300u);
    EXPECT_EQ(j.jumping + j.skip_fighter_collision + j.resting_on_floor, 3);
    EXPECT_EQ(j.guide_count, -1);
}

TEST_F(Physics, DecodedHitsMustBeActors) {
    game::GameObject* thing = w.create_child(nullptr, "Thing", "Folder");
    // The folder gets a state manager and joins, so its identity can be resolved. Only its class
    // is left as a reason to refuse it.
    w.create_child(thing, "StateManager", "StateManager");
    game::join(rw, thing);
    game::join(rw, bot);
    FighterState s;
    s.guide_mode = 1;
    // A count of 0 is a running guide, unlike -1, so the last actor hit does travel in the bytes.
    s.guide_count = 0;
    s.last_actor_hit = thing->handle;
    EXPECT_EQ(decode(encode(s)).last_actor_hit, 0u) << "not of class Actor";
    s.last_actor_hit = bot->handle;
    EXPECT_EQ(decode(encode(s)).last_actor_hit, bot->handle);
}

TEST_F(Physics, NumbersThatAreNotFiniteKeepTheCurrentValues) {
    FighterState s;
    // One bad component rejects the whole vector: {inf, 1, 1} leaves {4, 5, 6} in place and does
    // not mix the two.
    s.momentum = {std::numeric_limits<float>::infinity(), 1, 1};
    s.position = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    s.gravity_multiplier = std::numeric_limits<float>::quiet_NaN();
    // This value reaches the bytes because the NaN multiplier beside it differs from 1. On
    // reading, each of the two is judged by itself.
    s.gravity_recover = 2.0f;
    s.turn_speed = std::numeric_limits<float>::infinity();
    FighterState current;
    current.momentum = {4, 5, 6};
    current.position = {7, 8, 9};
    current.gravity_multiplier = 0.25f;
    current.turn_speed = 0.125f;
    const FighterState back = decode(encode(s), current);
    EXPECT_EQ(back.momentum, current.momentum);
    EXPECT_EQ(back.position, current.position);
    EXPECT_EQ(back.gravity_multiplier, 0.25f);
    EXPECT_EQ(back.gravity_recover, 2.0f) << "a finite one is taken";
    EXPECT_EQ(back.turn_speed, 0.125f);
}

TEST_F(Physics, CutBytesDecodeToDefaults) {
    FighterState s;
    s.momentum = {1, 2, 3};
    s.position = {4, 5, 6};
    s.invulnerability_frames = 1000;
    const Bytes full = encode(s);
    // Every length short of the full one is tried, so the cut falls inside each field as well as
    // between fields.
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        const FighterState cut = decode(Bytes(full.begin(), full.begin() + std::ptrdiff_t(n)));
        // The flags take two bytes, and with fewer than that no field at all can be announced.
        if (n < 2) {
            EXPECT_EQ(cut, FighterState{}) << "no flags: the defaults";
        }
        // The encoded state leaves gravity and guide at their defaults, so wherever the cut falls
        // these fields must read as not sent.
        EXPECT_EQ(cut.gravity_multiplier, 1.0f);
        EXPECT_EQ(cut.guide_count, -1);
    }
}

// ---- conversion to network form ----

TEST_F(Physics, RepackWritesIdentitiesAndTheRederivedHeading) {
    game::StateManager* m = game::join(rw, bot);
    game::LocalState plain_state;
    // The begin and end of the physics part are left unset, and this is how a state without one
    // looks to repack_state.
    plain_state.bytes = bytes({6, 1, 2, 3});
    EXPECT_EQ(game::repack_state(rw, plain_state, false), plain_state.bytes) << "no links, no physics: the same bytes";

    Packer p;
    p.local_form = true;
    p.u8(0x42);
    game::add_element(rw, p, bot->handle);
    game::add_element(rw, p, plain->handle);
    // Both marks are taken before the physics part is written: the byte count says where it
    // begins, and the link count allows its own links to be dropped afterwards.
    const std::uint64_t begin = p.bytes.size();
    const std::size_t links = p.links.size();
    FighterState s;
    s.heading = 1000;
    s.guide_mode = 1;
    s.guide_count = 2;
    s.last_actor_hit = bot->handle;
    game::encode_physics(rw, p, s, false);
    p.links.resize(links);  // the physics part's elements are in no link
    game::LocalState state;
    state.bytes = p.bytes;
    state.links = p.links;
    state.physics_begin = begin;
    state.physics_end = p.bytes.size();

    // The same fields are written in the same order by a packer in network form. Bot's handle
    // becomes its identity, and Plain, which has no manager, becomes the three bytes 1, 1, 0.
    Packer expected;
    expected.u8(0x42);
    game::add_element(rw, expected, bot->handle);
    game::add_element(rw, expected, plain->handle);
    FighterState net = s;
    // What a restore (the upright rotation from the heading, in binary32)
    // and a capture give back.
    constexpr double pi = std::numbers::pi;
    // The heading is taken at the middle of its step: 1000.5 of 65536 parts of a turn is about
    // 0.0959 radians.
    const double a = (1000 + 0.5) * 2 * pi / 65536;
    // With x = -sin a and y = cos a, atan2 gives a + pi/2, and the added pi + pi/2 makes it a + 2
    // pi. That is about 66536.5 steps, cut to 66536, and the 16-bit cast leaves 1000. The half
    // step keeps the rounding to float from tipping the result down to 999.
    net.heading = std::uint16_t(
        int((std::atan2(double(float(std::cos(a))), -double(float(std::sin(a)))) + pi + pi / 2) / (2 * pi) * 65536));
    game::encode_physics(rw, expected, net, false);
    EXPECT_EQ(game::repack_state(rw, state, false), expected.bytes);
    EXPECT_EQ(m->name.size(), 20u);
}

}  // namespace
