#include "data/scene.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Where a GUID's object is: its file's key and its row, or "(none)".
std::string place_of(const qb::World& world, const qb::Guid& g) {
    const auto ref = world.by_guid(g);
    if (!ref) return "(none)";
    for (const auto& [key, file] : world.files)
        if (file.get() == ref.file) return key + "#" + std::to_string(ref.index);
    return "(a file the world does not hold)";
}

// A folder's files go into the GUID table all at once; files added one by
// one go in object by object. Both leave every GUID with the same object:
// later files own shared GUIDs, within a file the first object, the zero
// GUID included, over enough GUIDs to fill many of the table's buckets.
TEST(World, GuidsEnteredAtOnceGoWhereThoseEnteredInTurnGo) {
    Fixture f, other;
    qb::World in_turn(other.data);
    constexpr std::uint32_t kNumbers = 3000;
    for (std::uint32_t n = 0; n < 4; ++n) {
        ObjectsBuilder b;
        for (std::uint32_t i = 0; i < 3000; ++i) {
            // Numbers shared between files, and repeated within each.
            auto o = b.add("f" + std::to_string(n) + "o" + std::to_string(i), "Thing");
            if (i % 97 == 5)
                o.guid(qb::Guid{});
            else
                o.guid(guid((i * 7 + n * 1300) % (kNumbers - 100 - 500 * n)));
        }
        const std::string key = "F" + std::to_string(n);
        f.put(key + ".QBObjects", b.bytes());
        in_turn.add(key, b.bytes(), true);
    }
    const qb::World at_once(f.data);
    EXPECT_EQ(at_once.guids.size(), in_turn.guids.size());
    EXPECT_EQ(place_of(at_once, qb::Guid{}), place_of(in_turn, qb::Guid{}));
    for (std::uint32_t number = 0; number <= kNumbers; ++number)
        ASSERT_EQ(place_of(at_once, guid(number)), place_of(in_turn, guid(number))) << number;
    // The rows, made on the first look, are those of the GUIDs' objects.
    for (std::uint32_t number = 0; number < kNumbers; ++number) {
        const auto ref = at_once.by_guid(guid(number));
        if (ref) {
            ASSERT_EQ(ref.info().guid, guid(number));
        }
    }
}

TEST(World, MalformedFileEndsConstructionNamingTheFile) {
    Fixture f;
    f.put("Good.QBObjects", one_object("good", 1));
    f.put("Bad.QBObjects", testkit::bytes("not an objects file at all"));
    // " an " read as the count of table records
    testkit::expect_error<qb::FormatError>([&] { qb::World world(f.data); },
                                           "Bad.QBObjects: Contents: read of 544501614 bytes at 4 exceeds size 26");

    Fixture g;
    const auto missing = (g.root / "missing.QBObjects").string();
    testkit::expect_error<qb::FileError>([&] { qb::World world(g.data, {missing}); },
                                         missing + ": No such file or directory");
}

// Paths that name no regular file are refused by name, without reading them
// (a FIFO would block a read for ever, /dev/zero would fill the memory).
TEST(World, FilesThatAreNotFilesAreRefusedByName) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;  // makes the file at the path
        std::string message;                        // after "<name>: "
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "not a regular file but a FIFO"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "not a regular file but a folder"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file but a device"},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
         "No such file or directory"},
        {"an empty file", [](const fs::path& p) { std::ofstream{p}; },
         "Contents: read of 4 bytes at 0 exceeds size 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture data_file;
        data_file.put("Good.QBObjects", one_object("good", 1));
        c.make(data_file.data / "Odd.QBObjects");
        testkit::expect_error<qb::FormatError>([&] { qb::World world(data_file.data); },
                                               "Odd.QBObjects: " + c.message);

        Fixture addon;
        const fs::path path = addon.root / "odd.bin";
        c.make(path);
        testkit::expect_error<qb::FormatError>([&] { qb::World world(addon.data, {path}); },
                                               path.string() + ": " + c.message);
    }
}

TEST(World, ACoreModuleThatIsNoFileIsAnError) {
    Fixture f;
    const fs::path core = f.root / "Engine" / "Core.ModuleDLL";
    fs::create_directories(core.parent_path());
    ASSERT_EQ(mkfifo(core.c_str(), 0644), 0);
    testkit::expect_error<qb::FileError>([&] { qb::World world(f.data); },
                                         core.string() + ": not a regular file but a FIFO");
    fs::remove(core);
    fs::create_symlink("nowhere", core);  // missing: skipped, as a missing module is
    qb::World world(f.data);
    EXPECT_TRUE(world.files.empty());
}

// Run as root, the check happens in a child that has dropped to "nobody".
TEST(World, AnUnreadableFileNamesTheSystemsReason) {
    Fixture f;
    f.put("Locked.QBObjects", one_object("locked", 1));
    fs::permissions(f.data / "Locked.QBObjects", fs::perms::none);
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(f.root.path(), open);
    fs::permissions(f.data, open);
    const std::string expected = "Locked.QBObjects: Permission denied";
    auto check = [&] {
        try {
            qb::World world(f.data);
        } catch (const qb::FileError& e) {
            if (e.what() == expected) return true;
            std::fprintf(stderr, "got: %s\n", e.what());
        }
        return false;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "cannot drop to user nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Resident pages of this process, from /proc/self/statm.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// A valid file padded with 1.5 GB of holes: the tables are read, the holes
// never are.
TEST(World, AHugeSparseFileCostsOnlyWhatIsRead) {
    Fixture f;
    ObjectsBuilder b;
    b.add("head", "Thing").guid(guid(1)).text("some contents");
    const fs::path path = f.root.write("data/Huge.QBObjects", b.bytes());
    fs::resize_file(path, 1'500'000'000);
    const std::uint64_t before = resident_bytes();
    qb::World world(f.data);
    const auto ref = world.by_guid(guid(1));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.file->object_data(ref.info()).contents, testkit::bytes("some contents"));
    EXPECT_LT(resident_bytes(), before + (64u << 20));
}

TEST(World, AFileBeyondTheFormatsOffsetsIsRefusedUnread) {
    Fixture f;
    const fs::path path = f.root.write("data/Big.QBObjects", one_object("big", 1));
    fs::resize_file(path, 0x100000000);  // one byte past what 32-bit offsets reach
    testkit::expect_error<qb::FileError>(
        [&] { qb::World world(f.data); },
        "Big.QBObjects: file of 4294967296 bytes exceeds the format's limit of 4294967295 bytes");
}

// Records read later name the file and the object.
TEST(World, RecordErrorsNameTheFileAndTheObject) {
    Fixture f;
    ObjectsBuilder b;
    b.add("Broken", "Thing").packed_stream(testkit::bytes({9}));
    b.add("", "Thing").packed_stream(testkit::bytes({9}));
    b.add("Old", "Thing").packed_stream(testkit::bytes({5}));
    f.put("Robot.QBObjects", b.bytes());
    qb::World world(f.data);
    const auto& file = *world.file("Robot");
    testkit::expect_error<qb::FormatError>([&] { file.object_data(file.objects[0]); },
                                           "Robot.QBObjects: Broken: Contents: unsupported compression method 9");
    testkit::expect_error<qb::FormatError>([&] { file.object_data(file.objects[1]); },
                                           "Robot.QBObjects: Contents: unsupported compression method 9");
    // The kind of error survives: readers skip obsolete packing by its type.
    EXPECT_THROW(file.object_data(file.objects[2]), qb::ObsoleteCompression);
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

// A stored reference to a GUID no file defines is dropped, and says so once:
// one warning naming the file and the GUID however often it is resolved; a
// zero GUID is the stored "no object" and says nothing.
TEST(World, AReferenceToNoObjectWarnsOnce) {
    Fixture f;
    ObjectsBuilder b;
    b.add("near", "Thing");
    b.pool(guid(51));
    b.pool(qb::Guid{});
    f.put("A.QBObjects", b.bytes());
    qb::World world(f.data);
    const auto& a = *world.file("A");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(world.resolve(a, {qb::Reference::kPool, 0}));
    world.resolve(a, {qb::Reference::kPool, 1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: A.QBObjects: a reference to GUID " + guid(51).str() + " names no object (dropped)\n");
}

// What a reader passed over is said once per text and counted; warnings
// are not counted.
TEST(World, ReadErrorsAreSaidOnceAndCounted) {
    Fixture f;
    qb::World world(f.data);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) world.read_error("A.QBObjects: Paint: Image: bad plane");
    world.read_error("A.QBObjects: Hull: Mesh: vertex index out of range");
    world.warn("A.QBObjects: Paint: Image: bad plane");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: A.QBObjects: Paint: Image: bad plane\n"
              "error: A.QBObjects: Hull: Mesh: vertex index out of range\n"
              "warning: A.QBObjects: Paint: Image: bad plane\n");
    EXPECT_EQ(world.read_errors(), 2u);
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

namespace {

// Enough GUIDs to grow the table many times over, close together as stored
// GUIDs often are; a replaced file takes all of its GUIDs away.
TEST(World, ManyGuidsAreFoundAndForgottenWithTheirFile) {
    Fixture f;
    qb::World world(f.data);
    constexpr std::uint32_t kCount = 5000;
    ObjectsBuilder b;
    for (std::uint32_t i = 0; i < kCount; ++i) b.add("o" + std::to_string(i), "Thing").guid(guid(i));
    world.add("Many", b.bytes(), true);
    EXPECT_EQ(world.guids.size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(owner_name(world, i), "o" + std::to_string(i));
    EXPECT_FALSE(world.by_guid(guid(kCount)));

    world.add("Many", one_object("only", 7), true);
    EXPECT_EQ(world.guids.size(), 1u);
    EXPECT_EQ(owner_name(world, 7), "only");
    EXPECT_FALSE(world.by_guid(guid(8)));
}

}  // namespace
