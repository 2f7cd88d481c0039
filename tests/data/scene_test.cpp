#include "data/scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testkit/expect.h"
#include "testkit/objects_builder.h"
#include "testkit/pe_builder.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::guid;
using testkit::ObjectsBuilder;
using testkit::ScopedEnv;
using testkit::TempDir;

// A file of one object named `name`, of class "Thing", with the given GUID.
std::vector<std::uint8_t> one_object(const std::string& name, std::uint32_t guid_number,
                                     const std::string& agent = "Agent") {
    ObjectsBuilder b;
    b.agent(agent);
    b.add(name, "Thing").guid(guid(guid_number));
    return b.bytes();
}

std::vector<std::string> keys(const qb::World& world) {
    std::vector<std::string> out;
    for (const auto& [key, file] : world.files) out.push_back(key);
    return out;
}

std::string owner_name(const qb::World& world, std::uint32_t guid_number) {
    const auto ref = world.by_guid(guid(guid_number));
    return ref ? ref.info().name : "(none)";
}

// The world under test: a data folder "data" inside a temporary root, so
// that the core module lies at root/Engine/Core.ModuleDLL.
struct Fixture {
    TempDir root;
    fs::path data = root / "data";

    Fixture() { fs::create_directories(data); }
    void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        root.write("data/" + name, bytes);
    }
    void put_core(const std::vector<std::vector<std::uint8_t>>& resources) const {
        testkit::PeBuilder pe;
        int n = 0;
        for (const auto& bytes : resources) pe.resource("QBOBJECTS", std::string_view("R" + std::to_string(n++)), 1033, bytes);
        root.write("Engine/Core.ModuleDLL", pe.bytes());
    }
};

TEST(World, EmptyFolderGivesNoFiles) {
    Fixture f;
    qb::World world(f.data);
    EXPECT_TRUE(world.files.empty());
    EXPECT_TRUE(world.guids.empty());
    EXPECT_EQ(world.folder, f.data);
    EXPECT_FALSE(world.by_guid(guid(1)));
    EXPECT_EQ(world.file("anything"), nullptr);
}

TEST(World, TakesOnlyTheExactExtensionDirectlyInTheFolder) {
    Fixture f;
    f.put("A.QBObjects", one_object("a", 1));
    f.put("b.qbobjects", one_object("b", 2));
    f.put(".QBObjects", one_object("dot", 3));
    f.put("sub/C.QBObjects", one_object("c", 4));
    f.put("D.QBObjects.bak", one_object("d", 5));
    qb::World world(f.data);
    EXPECT_EQ(keys(world), std::vector<std::string>{"A"});
}

TEST(World, AddonListSkipsEmptyPiecesAndTakesAnyExtension) {
    Fixture f;
    const auto x = f.root.write("x.bin", one_object("x", 1));
    const auto y = f.root.write("y.QBObjects", one_object("y", 2));
    const std::vector<fs::path> paths = qb::addon_paths(";" + x.string() + ";;" + y.string() + ";");
    EXPECT_EQ(paths, (std::vector<fs::path>{x, y}));
    qb::World world(f.data, paths);
    EXPECT_EQ(keys(world), (std::vector<std::string>{"x", "y"}));
}

TEST(World, LaterFilesByUpperCasedNameOwnSharedGuids) {
    const struct {
        const char* first;   // sorts first: loses the shared GUID
        const char* second;  // sorts later: owns it
    } cases[] = {
        {"a.QBObjects", "B.QBObjects"},
        {"X.QBObjects", "X_2.QBObjects"},  // '.' sorts before '_'
        {"Xy.QBObjects", "X_2.QBObjects"},  // "XY" sorts before "X_"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        Fixture f;
        f.put(c.first, one_object("first", 7));
        f.put(c.second, one_object("second", 7));
        qb::World world(f.data);
        EXPECT_EQ(owner_name(world, 7), "second");
    }
}

TEST(World, WithinOneFileTheFirstObjectOwnsAGuid) {
    Fixture f;
    ObjectsBuilder b;
    b.add("one", "Thing").guid(guid(9));
    b.add("two", "Thing").guid(guid(9));
    b.add("blank1", "Thing").guid(qb::Guid{});
    b.add("blank2", "Thing").guid(qb::Guid{});
    f.put("F.QBObjects", b.bytes());
    qb::World world(f.data);
    EXPECT_EQ(owner_name(world, 9), "one");
    EXPECT_EQ(world.by_guid(qb::Guid{}).info().name, "blank1");
}

TEST(World, SameStemKeepsCaseAndTheLaterFileReplaces) {
    Fixture f;
    f.put("ABC.QBObjects", one_object("upper", 1));
    f.put("abc.QBObjects", one_object("lower", 2));
    const auto addon = f.root.write("addons/ABC.QBObjects", one_object("addon", 3));
    qb::World world(f.data, {addon});
    EXPECT_EQ(keys(world), (std::vector<std::string>{"ABC", "abc"}));
    // Same upper-cased name three times: ordered by full path, so the
    // add-on (root/addons/...) sorts before root/data/... and is replaced.
    const auto* abc = world.file("ABC");
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(abc->objects[0].name, "upper");
    // A replaced file's GUIDs no longer resolve.
    EXPECT_FALSE(world.by_guid(guid(3)));
}

TEST(World, AnAddonSortingLaterReplacesTheDataFileOfItsStem) {
    // "ABC.ZIP" sorts after "ABC.QBOBJECTS": the add-on loads last and takes
    // the key; the replaced file's own GUIDs go with it.
    Fixture f;
    f.put("ABC.QBObjects", one_object("data", 1));
    const auto addon = f.root.write("addons/ABC.zip", one_object("addon", 2));
    qb::World world(f.data, {addon});
    EXPECT_EQ(keys(world), std::vector<std::string>{"ABC"});
    EXPECT_EQ(world.file("ABC")->objects[0].name, "addon");
    EXPECT_EQ(owner_name(world, 2), "addon");
    EXPECT_FALSE(world.by_guid(guid(1)));
}

TEST(World, TheZeroGuidBelongsToTheLastFileThatHasIt) {
    Fixture f;
    auto blank = [](const std::string& first, const std::string& second) {
        ObjectsBuilder b;
        b.add(first, "Thing").guid(qb::Guid{});
        b.add(second, "Thing").guid(qb::Guid{});
        return b.bytes();
    };
    f.put("A.QBObjects", blank("a1", "a2"));
    f.put("B.QBObjects", blank("b1", "b2"));
    f.put("C.QBObjects", one_object("c", 3));  // loads last, without a zero GUID
    qb::World world(f.data);
    EXPECT_EQ(world.by_guid(qb::Guid{}).info().name, "b1");
}

TEST(World, MalformedFileEndsConstruction) {
    Fixture f;
    f.put("Good.QBObjects", one_object("good", 1));
    f.put("Bad.QBObjects", testkit::bytes("not an objects file at all"));
    // " an " read as the count of table records
    testkit::expect_error<qb::FormatError>([&] { qb::World world(f.data); },
                                           "Contents: read of 544501614 bytes at 4 exceeds size 26");

    Fixture g;
    testkit::expect_error<qb::FormatError>([&] { qb::World world(g.data, {g.root / "missing.QBObjects"}); },
                                           "Contents: read of 4 bytes at 0 exceeds size 0");
}

TEST(World, MissingFolderRaises) {
    TempDir root;
    testkit::expect_error<fs::filesystem_error>([&] { qb::World world(root / "nope"); },
                                                "filesystem error: directory iterator cannot open directory: "
                                                "No such file or directory [" + (root / "nope").string() + "]");
}

TEST(World, CoreModuleResourcesNeverTakeKnownKeysOrGuids) {
    Fixture f;
    f.put("Main.QBObjects", one_object("main", 1));
    f.put_core({
        one_object("core-a", 1, "CoreA"),  // known GUID: keeps its owner
        one_object("core-b", 2, "Main"),   // known key: skipped whole
        testkit::bytes("garbage"),         // does not parse: skipped
        one_object("core-c", 3, "CoreC"),
        {},                                // empty resource: skipped
    });
    qb::World world(f.data);
    EXPECT_EQ(keys(world), (std::vector<std::string>{"CoreA", "CoreC", "Main"}));
    EXPECT_EQ(owner_name(world, 1), "main");
    EXPECT_EQ(owner_name(world, 2), "(none)");
    EXPECT_EQ(owner_name(world, 3), "core-c");
}

TEST(World, CoreModuleIsSoughtBesideTheDataFolder) {
    Fixture f;
    f.put_core({one_object("core", 1, "Core")});
    // Given with a trailing separator, the folder is its own lexical parent.
    qb::World beside(f.data);
    EXPECT_NE(beside.file("Core"), nullptr);
    qb::World trailing(f.data.string() + "/");
    EXPECT_EQ(trailing.file("Core"), nullptr);
}

TEST(World, ResolveAndFind) {
    Fixture f;
    ObjectsBuilder other(0x20000);
    other.add("far", "Thing\\Far").guid(guid(50));
    f.put("B.QBObjects", other.bytes());

    ObjectsBuilder b;
    b.add("near", "Thing");
    b.add("Cast", "Description\\Cast");
    b.pool(guid(50));
    b.pool(guid(51));  // defined nowhere
    f.put("A.QBObjects", b.bytes());

    qb::World world(f.data);
    const auto& a = *world.file("A");
    using qb::Reference;
    EXPECT_EQ(world.resolve(a, {Reference::kLocal, 1}).info().name, "Cast");
    EXPECT_FALSE(world.resolve(a, {Reference::kLocal, 2}));
    EXPECT_EQ(world.resolve(a, {Reference::kPool, 0}).info().name, "far");
    EXPECT_FALSE(world.resolve(a, {Reference::kPool, 1}));
    EXPECT_FALSE(world.resolve(a, {Reference::kPool, 2}));  // the pool's size
    EXPECT_FALSE(world.resolve(a, {Reference::kNone, 0}));

    EXPECT_EQ(world.find("Description\\Cast", "Cast"), (qb::ObjectRef{&a, 1}));
    EXPECT_FALSE(world.find("Description", "Cast"));
    EXPECT_FALSE(world.find("Thing\\Far", "FAR"));
    EXPECT_EQ(world.find("Thing\\Far", "far").info().guid, guid(50));
}

TEST(World, AddLeavesTheWorldUnchangedOnError) {
    Fixture f;
    f.put("A.QBObjects", one_object("a", 1));
    qb::World world(f.data);
    testkit::expect_error<qb::FormatError>([&] { world.add("B", testkit::bytes("junk"), true); },
                                           "Contents: read of 1802401130 bytes at 4 exceeds size 4");
    EXPECT_EQ(keys(world), std::vector<std::string>{"A"});

    world.add("B", one_object("b", 1), false);
    EXPECT_EQ(owner_name(world, 1), "a");
    world.add("C", one_object("c", 1), true);
    EXPECT_EQ(owner_name(world, 1), "c");
}

}  // namespace

namespace {

TEST(World, SerialNumbersTellWorldsAndChangesApart) {
    Fixture f;
    f.put("A.QBObjects", one_object("a", 1));
    std::uint64_t first = 0;
    {
        qb::World world(f.data);
        first = world.serial();
        world.add("B", one_object("b", 2), true);
        EXPECT_NE(world.serial(), first);
    }
    qb::World again(f.data);  // perhaps at the same address
    EXPECT_NE(again.serial(), first);
}

TEST(World, DerivedTablesGoWithTheWorld) {
    Fixture f;
    static const char tag = 0, other_tag = 0;
    std::weak_ptr<void> kept;
    {
        qb::World world(f.data);
        EXPECT_FALSE(world.derived(&tag));
        auto table = std::make_shared<std::vector<int>>(3, 7);
        kept = table;
        world.derived(&tag) = std::move(table);
        EXPECT_EQ(world.derived(&tag).get(), kept.lock().get());
        EXPECT_FALSE(world.derived(&other_tag));
        EXPECT_FALSE(qb::World(f.data).derived(&tag)) << "slots belong to one world";
    }
    EXPECT_TRUE(kept.expired());
}

}  // namespace
