#include "game/world/descriptions.h"

#include <gtest/gtest.h>

#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using testkit::DescriptionHeader;
using testkit::Ref;

TEST(Descriptions, HeaderFieldsComeWithTheirVersionAndRoom) {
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
    v2_short.available.reset();
    DescriptionHeader v3_no_flags;
    v3_no_flags.available = false;
    v3_no_flags.order.reset();
    DescriptionHeader full;
    full.text = "a pilot";
    full.extra = {1, 2, 3};
    full.order = 2.5f;
    full.locked = true;
    DescriptionHeader v2;
    v2.version = 2;
    v2.available = false;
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
    testkit::Bytes body{1};
    const auto cast_ref = Ref::local(cast.index()).bytes, image_ref = Ref::local(image.index()).bytes,
               unknown = Ref::pool(40).bytes;
    body.insert(body.end(), cast_ref.begin(), cast_ref.end());
    body.push_back(1);
    body.insert(body.end(), unknown.begin(), unknown.end());  // dropped
    body.push_back(0);
    body.push_back(1);  // image
    body.insert(body.end(), image_ref.begin(), image_ref.end());
    body.push_back(1);  // panel: unresolvable, null
    body.insert(body.end(), unknown.begin(), unknown.end());
    body.push_back(0);  // two lists
    body.push_back(0);
    body.push_back(1);  // detail
    body.insert(body.end(), image_ref.begin(), image_ref.end());
    testkit::Bytes links = testkit::chunk(1, {});
    const testkit::Bytes second = testkit::chunk(6, body);
    links.insert(links.end(), second.begin(), second.end());
    d.object("D", "Description").contents(DescriptionHeader{}.bytes()).links(links);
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

TEST(Descriptions, GuidKeys) {
    EXPECT_EQ(game::guid_key("ABCDEF01-2345-6789-ABCD-EF0123456789"), "abcdef01-2345-6789-abcdef0123456789");
    EXPECT_EQ(game::guid_key("a-b-c"), "a-b-c");
    EXPECT_EQ(game::guid_key("1-2-3-4-5"), "1-2-3-45");
    EXPECT_EQ(game::guid_string(testkit::guid(0x2A)).size(), 35u);
}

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

    bool locked(std::uint32_t id, const qb::ObjectRef* ref = nullptr) {
        return game::description_locked(*world, ref ? *ref : locked_ref, id);
    }

    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    qb::ObjectRef locked_ref, open_ref;
    std::string key;
};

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

TEST_F(UnlockRecords, LockingAndUnlockingRewriteTheRecord) {
    struct Case {
        const char* before;
        std::uint32_t id;
        bool unlock;
        const char* after;
    };
    const Case cases[] = {
        {"7 3", 7, true, "3 7"}, {"3 3 5", 3, false, "5"}, {nullptr, 9, false, ""},
        {"", 0, true, "0"},      {"  4  x5 -1 99999999999 +6 ", 2, true, "4 4294967295 6 2"},
    };
    for (const Case& c : cases) {
        world->settings.erase(key);
        if (c.before) world->settings[key] = c.before;
        game::lock_description(*world, locked_ref, c.id, c.unlock);
        EXPECT_EQ(world->settings.at(key), c.after) << (c.before ? c.before : "(none)");
    }
    game::unlock_description(*world, locked_ref, 0);
    EXPECT_FALSE(locked(0));
    const std::size_t entries = world->settings.size();
    game::lock_description(*world, {}, 1, true);
    EXPECT_EQ(world->settings.size(), entries);
}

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
