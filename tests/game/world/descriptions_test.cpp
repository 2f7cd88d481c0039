/*
 * Builds small data files in memory and checks what the description readers make of them: header
 * flags, links, player counts, string values and photos. A second group works on the settings,
 * where the unlocked ids of a description are kept as one line of text under a key made from its
 * GUID, and checks asking, locking, unlocking and moving old keys over. GUID texts join the two
 * halves, so their exact form is checked as well. Objects are addressed by file and row, and rows
 * follow the order in which a test adds them.
 */
#include "game/world/descriptions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>

#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/require_tool.h"

namespace {

using testkit::DescriptionHeader;
using testkit::Ref;

TEST(Descriptions, HeaderFieldsComeWithTheirVersionAndRoom) {
    // The values the reader must answer, which differ from those written wherever the version has
    // no such field or the header ends before it.
    struct Case {
        const char* name;
        DescriptionHeader header;
        bool available, locked;
        float order;
    };
    DescriptionHeader v1;
    v1.version = 1;
    v1.available = false;  // written, but a version-1 header has no such field
    v1.locked = true;
    DescriptionHeader v2_short;
    v2_short.version = 2;
    // Without this field the header stops before the flag, and the reader falls back to available.
    v2_short.available.reset();
    DescriptionHeader v3_no_flags;
    v3_no_flags.available = false;
    // Leaving out the order ends the header after available: that is still read as false, while
    // order and locked stay at 0 and false.
    v3_no_flags.order.reset();
    DescriptionHeader full;
    full.text = "a pilot";
    // Text and extra bytes of some length shift the fields after them, so order and locked are
    // only right if the reader steps over both.
    full.extra = {1, 2, 3};
    full.order = 2.5f;
    full.locked = true;
    DescriptionHeader v2;
    v2.version = 2;
    v2.available = false;
    // Written, but version 2 knows only the available flag, so locked must come back false.
    v2.locked = true;
    const Case cases[] = {
        {"version 1", v1, true, false, 0.0f},       {"version 2 ends early", v2_short, true, false, 0.0f},
        {"no room for the flags", v3_no_flags, false, false, 0.0f}, {"everything", full, true, true, 2.5f},
        {"version 2", v2, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::SampleData d;
        d.object("D", "Description").contents(c.header.bytes());
        testkit::GameFolder folder;
        folder.add("D", d);
        auto w = testkit::make_world(folder);
        const game::DescriptionRecord r = game::read_description(w->data, {w->data.file("D"), 0});
        EXPECT_EQ(r.available, c.available);
        EXPECT_EQ(r.locked, c.locked);
        EXPECT_EQ(r.order, c.order);
    }
}

TEST(Descriptions, LinksGiveCastsAndTheOptionalReferences) {
    testkit::SampleData d;
    auto cast = d.object("Cast", "Cast");
    auto image = d.object("Picture", "Image");
    // The body opens with the list of casts: a 1 announces each entry and a 0 ends the list. The
    // optional references after it use the same mark, 1 for present and 0 for absent.
    testkit::Bytes body{1};
    const auto cast_ref = Ref::local(cast.index()).bytes, image_ref = Ref::local(image.index()).bytes,
               unknown = Ref::pool(40).bytes;
    body.insert(body.end(), cast_ref.begin(), cast_ref.end());
    body.push_back(1);
    body.insert(body.end(), unknown.begin(), unknown.end());  // dropped
    body.push_back(0);
    body.push_back(1);  // image
    body.insert(body.end(), image_ref.begin(), image_ref.end());
    // The reference cannot be resolved, but its bytes must still be consumed, or the detail after
    // it would be read from the wrong place.
    body.push_back(1);  // panel: unresolvable, null
    body.insert(body.end(), unknown.begin(), unknown.end());
    body.push_back(0);  // two lists
    body.push_back(0);
    body.push_back(1);  // detail
    body.insert(body.end(), image_ref.begin(), image_ref.end());
    // An empty chunk goes in front, so the reader has to walk the chunks to reach number 6.
    testkit::Bytes links = testkit::chunk(1, {});
    const testkit::Bytes second = testkit::chunk(6, body);
    links.insert(links.end(), second.begin(), second.end());
    d.object("D", "Description").contents(DescriptionHeader{}.bytes()).links(links);
    // The same body under number 7 must be ignored: only chunk 6 carries these links.
    testkit::Bytes other = testkit::chunk(1, {});
    const testkit::Bytes seven = testkit::chunk(7, body);
    other.insert(other.end(), seven.begin(), seven.end());
    d.object("E", "Description").contents(DescriptionHeader{}.bytes()).links(other);
    testkit::GameFolder folder;
    folder.add("D", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("D");
    const game::DescriptionRecord r = game::read_description(w->data, {f, 2});
    EXPECT_EQ(r.casts, std::vector<qb::ObjectRef>{qb::ObjectRef(f, 0)});
    EXPECT_EQ(r.image, qb::ObjectRef(f, 1));
    EXPECT_EQ(r.panel, qb::ObjectRef{});
    EXPECT_EQ(r.detail, qb::ObjectRef(f, 1));
    const game::DescriptionRecord e = game::read_description(w->data, {f, 3});
    EXPECT_TRUE(e.casts.empty());
    EXPECT_EQ(e.image, qb::ObjectRef{});
}

// The key form is lower case and drops the fourth hyphen, so 36 characters become 35. A text with
// fewer hyphens keeps them all.
TEST(Descriptions, GuidKeys) {
    EXPECT_EQ(game::guid_key("ABCDEF01-2345-6789-ABCD-EF0123456789"), "abcdef01-2345-6789-abcdef0123456789");
    EXPECT_EQ(game::guid_key("a-b-c"), "a-b-c");
    EXPECT_EQ(game::guid_key("1-2-3-4-5"), "1-2-3-45");
    EXPECT_EQ(game::guid_string(testkit::guid(0x2A)).size(), 35u);
}

// Env gives its two numbers, 2 and 8. A chunk built with another third argument, a header without
// the chunk and a null reference all give 0 and 0.
TEST(Descriptions, EnvironmentPlayers) {
    DescriptionHeader env;
    env.class_chunk = testkit::environment_chunk(2, 8);
    DescriptionHeader wrong;
    wrong.class_chunk = testkit::environment_chunk(2, 8, 2);
    testkit::SampleData d;
    d.object("Env", "Description\\Environment").contents(env.bytes());
    d.object("Wrong", "Description\\Environment").contents(wrong.bytes());
    d.object("None", "Description\\Environment").contents(DescriptionHeader{}.bytes());
    testkit::GameFolder folder;
    folder.add("E", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("E");
    using Players = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(game::environment_players({f, 0}), Players(2, 8));
    EXPECT_EQ(game::environment_players({f, 1}), Players(0, 0));
    EXPECT_EQ(game::environment_players({f, 2}), Players(0, 0));
    EXPECT_EQ(game::environment_players({}), Players(0, 0));
}

// One description with the locked flag and one without, and the settings key under which the
// unlocked ids of the first are stored. The references point into a file owned by the world, so
// they are good only as long as it lives.
class UnlockRecords : public ::testing::Test {
protected:
    UnlockRecords() {
        DescriptionHeader locked;
        locked.locked = true;
        testkit::SampleData d;
        d.object("Locked", "Description").contents(locked.bytes());
        d.object("Open", "Description").contents(DescriptionHeader{}.bytes());
        folder.add("U", d);
        world = testkit::make_world(folder);
        const qb::ObjectsFile* f = world->data.file("U");
        locked_ref = {f, 0};
        open_ref = {f, 1};
        key = "ObjectInfo\\" + game::guid_string(locked_ref.info().guid) + "\\DLock";
    }

    // Asks about the locked description unless another reference is passed.
    bool locked(std::uint32_t id, const qb::ObjectRef* ref = nullptr) {
        return game::description_locked(*world, ref ? *ref : locked_ref, id);
    }

    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    qb::ObjectRef locked_ref, open_ref;
    std::string key;
};

// The record lists what is unlocked. Id 0 stands for the description itself and follows its locked
// flag; other ids are locked until listed, even for a description without the flag. A null
// reference is never locked.
TEST_F(UnlockRecords, IdsCountAsLockedUntilRecorded) {
    EXPECT_TRUE(locked(0));
    EXPECT_TRUE(locked(100));
    world->settings[key] = "0 65535";
    EXPECT_FALSE(locked(0));
    EXPECT_FALSE(locked(65535));
    EXPECT_TRUE(locked(100));
    // Without the locked flag the description itself is never locked.
    EXPECT_FALSE(locked(0, &open_ref));
    EXPECT_TRUE(locked(7, &open_ref));
    EXPECT_FALSE(game::description_locked(*world, {}, 0));
}

// Each change first takes out every occurrence of the id and, when unlocking, appends it at the
// end: "7 3" with 7 becomes "3 7", and locking 3 in "3 3 5" leaves "5". Pieces that are no id
// survive, but blanks shrink to one between pieces. Locking without a record still writes an empty
// one.
TEST_F(UnlockRecords, LockingAndUnlockingRewriteTheRecord) {
    struct Case {
        const char* before;
        std::uint32_t id;
        bool unlock;
        const char* after;
    };
    const Case cases[] = {
        {"7 3", 7, true, "3 7"}, {"3 3 5", 3, false, "5"}, {nullptr, 9, false, ""},
        {"", 0, true, "0"},      {"  4  x5 -1 99999999999 +6 ", 2, true, "4 x5 -1 99999999999 +6 2"},
    };
    for (const Case& c : cases) {
        // The case with a null text needs the key gone, not just empty, so the record of the
        // previous case is erased first.
        world->settings.erase(key);
        if (c.before) world->settings[key] = c.before;
        game::lock_description(*world, locked_ref, c.id, c.unlock);
        EXPECT_EQ(world->settings.at(key), c.after) << (c.before ? c.before : "(none)");
    }
    game::unlock_description(*world, locked_ref, 0);
    EXPECT_FALSE(locked(0));
    const std::size_t entries = world->settings.size();
    // A null reference has no GUID to make a key from, so no setting may appear.
    game::lock_description(*world, {}, 1, true);
    EXPECT_EQ(world->settings.size(), entries);
}

// An old key with only a GUID means id 0, whatever its value; a number after the GUID is the id.
// New ids go behind those already stored, in the order of the map: " 10" sorts before " 2" as
// text, hence "5 0 10 2". The old keys disappear, and "DLockX", without the blank, is no old key.
TEST(UnlockMigration, OldKeysBecomeRecords) {
    std::map<std::string, std::string> settings = {
        {"DLock ABCDEF01-2345-6789-ABCD-EF0123456789", "x"},
        {"DLock ABCDEF01-2345-6789-ABCD-EF0123456789 10", ""},
        {"DLock ABCDEF01-2345-6789-ABCD-EF0123456789 2", ""},
        {"DLock ", ""},
        {"DLockX", "kept"},
        {"ObjectInfo\\abcdef01-2345-6789-abcdef0123456789\\DLock", "5"},
        {"Audio\\SFX Volume", "1"},
    };
    game::migrate_lock_records(settings);
    const std::map<std::string, std::string> expected = {
        {"ObjectInfo\\abcdef01-2345-6789-abcdef0123456789\\DLock", "5 0 10 2"},
        {"ObjectInfo\\\\DLock", "0"},
        {"DLockX", "kept"},
        {"Audio\\SFX Volume", "1"},
    };
    EXPECT_EQ(settings, expected);
}

}  // namespace

namespace {

// The GUID is brought to the key form before the lookup, so the ids land in the record already
// there and no second one is made. The prefix itself is matched exactly and only at the start of
// the key.
TEST(UnlockMigration, UpperCaseKeysJoinTheStoredIds) {
    std::map<std::string, std::string> settings = {
        {"DLock 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", ""},
        {"DLock 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 3", ""},
        {"ObjectInfo\\0a1b2c3d-4e5f-6071-8293a4b5c6d7e8f9\\DLock", "5"},
        {"dlock 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "lower case: not a record"},
        {"My DLock 0A1B2C3D", "further in: not a record"},
    };
    game::migrate_lock_records(settings);
    const std::map<std::string, std::string> expected = {
        {"ObjectInfo\\0a1b2c3d-4e5f-6071-8293a4b5c6d7e8f9\\DLock", "5 0 3"},
        {"dlock 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "lower case: not a record"},
        {"My DLock 0A1B2C3D", "further in: not a record"},
    };
    EXPECT_EQ(settings, expected);
}

TEST_F(UnlockRecords, PiecesThatAreNoIdAreSkippedAndKept) {
    // A hand-edited record: the pieces that are no 32-bit number count for
    // nothing, and a change to another id leaves them as they were stored.
    world->settings[key] = "x 4294967296 0 junk7";
    EXPECT_FALSE(locked(0));
    // The 7 in "junk7" does not count: a piece must be a number as a whole.
    EXPECT_TRUE(locked(7));
    game::unlock_description(*world, locked_ref, 100);
    EXPECT_EQ(world->settings.at(key), "x 4294967296 0 junk7 100");
    game::lock_description(*world, locked_ref, 0, false);
    EXPECT_EQ(world->settings.at(key), "x 4294967296 junk7 100");
    // With the real 0 gone, 4294967296 is still in the record. It is 2 to the power 32 and would
    // wrap to 0 if it were cut to 32 bits, so this check shows that it is not.
    EXPECT_TRUE(locked(0));
}

// Python's uuid module prints a GUID from its stored bytes (bytes_le) in the
// Windows order that the settings keys use.
TEST(Descriptions, GuidTextsAgreeWithPython) {
    // Without Python the test passes without checking anything.
    if (!testkit::require_tool("python3")) return;
    const qb::Guid guids[] = {
        testkit::guid(0x2A),
        [] {
            qb::Guid g;
            // Gives sixteen different bytes, from 240 down to 15, so any two swapped bytes show in
            // the text.
            for (std::size_t i = 0; i < 16; ++i) g.bytes[i] = std::uint8_t(0xF0 - 15 * i);
            return g;
        }(),
        qb::Guid{},
    };
    for (const qb::Guid& g : guids) {
        std::string hex;
        for (std::uint8_t b : g.bytes) {
            // Two digits and the closing zero that snprintf writes.
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        // Python gets the bytes in stored order and prints two lines: the usual text, and the same
        // without character 23, the fourth hyphen, which is the form guid_string gives.
        const std::optional<std::string> out = testkit::capture(
            "python3 -c 'import uuid; u = str(uuid.UUID(bytes_le=bytes.fromhex(\"" + hex +
            "\"))); print(u); print(u[:23] + u[24:])'");
        ASSERT_TRUE(out) << hex;
        EXPECT_EQ(*out, g.str() + "\n" + game::guid_string(g) + "\n") << hex;
    }
}

// The value is hexadecimal text: a byte 01, a count of two bytes with the low one first, then 32
// digits for each GUID. Two GUIDs therefore start with "010200" and take 6 + 64 characters. The
// reader also accepts plain GUID texts separated by blanks.
TEST(Descriptions, GuidPoolValues) {
    const qb::Guid a = testkit::guid(1), b = testkit::guid(0xBEEF);
    EXPECT_EQ(game::guid_pool_value({}), "010000");
    EXPECT_TRUE(game::read_guid_pool_value("010000").empty());
    const std::string two = game::guid_pool_value({a, b});
    EXPECT_EQ(two.substr(0, 6), "010200");
    EXPECT_EQ(two.size(), 6u + 64u);
    EXPECT_EQ(game::read_guid_pool_value(two), (std::vector<qb::Guid>{a, b}));
    struct Case {
        const char* name;
        std::string text;
        std::vector<qb::Guid> guids;
    };
    // A count of 3 with only two whole GUIDs gives those two, and the rest is dropped. A broken
    // header gives an empty list, while among GUID texts a bad piece is skipped and the others
    // still count.
    const Case cases[] = {
        {"empty", "", {}},
        {"count beyond the GUIDs present", "010300" + two.substr(6) + "abcd", {a, b}},
        {"upper-case digits", "01010" + std::string("0") + [&] {
             std::string s = two.substr(6, 32);
             for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
             return s;
         }(), {a}},
        {"not hexadecimal", "01zz00", {}},
        {"first byte not 1", "020100" + two.substr(6, 32), {}},
        {"too short", "0100", {}},
        {"odd length", "01000", {}},
        {"GUID texts with two blanks between", a.str() + "  " + b.str(), {a, b}},
        {"upper-case GUID text", [&] {
             std::string s = b.str();
             for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
             return s;
         }(), {b}},
        {"braces are no GUID text", "{" + a.str() + "} " + b.str(), {b}},
        {"a short GUID text", "1234-5678 " + a.str(), {a}},
        {"a GUID text with a foreign digit", "0g" + a.str().substr(2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::read_guid_pool_value(c.text), c.guids);
    }
}

TEST(Descriptions, StringValuesUniqueNamesAndPhotos) {
    testkit::SampleData d;
    // The length is passed along so that the closing zeros become part of the stored string;
    // reading must cut them off again.
    d.object("Text", "Value\\String").contents(authoring::string_value(std::string("hello\0\0", 7)));
    d.object("Nuls", "Value\\String").contents(authoring::string_value(std::string(3, '\0')));
    // Two bytes are too few for a string value, and the reader must answer with an empty text.
    d.object("Broken", "Value\\String").contents(testkit::Bytes{1, 0});
    auto pilot = d.object("Pilot", "Actor\\Creature\\Pilot");
    d.object("Face", "Image\\Standard", pilot);
    // The description names its pilot by GUID; the photo is then the image below that pilot.
    d.object("Pilot Description", "Description\\Pilot").contents(authoring::passive_scan_entry(pilot.guid()));
    auto bare = d.object("Bare Pilot", "Actor\\Creature\\Pilot");
    auto listed = d.object("Listed Face", "Image\\Standard");
    // This pilot has no image below it, so the photo comes from its links. The reference to row
    // 9999 leads nowhere and must be passed over to reach the listed face.
    bare.links(authoring::reference_lists_links({{{}}, {{Ref::local(9999), Ref::local(listed.index())}}}));
    d.object("Bare Description", "Description\\Pilot").contents(authoring::passive_scan_entry(bare.guid()));
    d.object("No Pilot", "Description\\Pilot");
    testkit::GameFolder folder;
    folder.add("V", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("V");
    EXPECT_EQ(game::read_string_value({f, 0}), "hello");
    EXPECT_EQ(game::read_string_value({f, 1}), "");
    EXPECT_EQ(game::read_string_value({f, 2}), "");
    EXPECT_EQ(game::read_string_value({}), "");
    EXPECT_EQ(game::unique_name({f, 0}), "Text_" + game::guid_string(f->objects[0].guid));
    EXPECT_EQ(game::unique_name({}), "");
    // Rows count from 0 in the order added above: 5 is the pilot's description and 4 its face, 8
    // the bare pilot's description and 7 the listed face, and 9 names no pilot.
    EXPECT_EQ(game::pilot_photo(w->data, {f, 5}), (qb::ObjectRef{f, 4}));
    EXPECT_EQ(game::pilot_photo(w->data, {f, 8}), (qb::ObjectRef{f, 7}));
    EXPECT_EQ(game::pilot_photo(w->data, {f, 9}), qb::ObjectRef{});
}

}  // namespace
