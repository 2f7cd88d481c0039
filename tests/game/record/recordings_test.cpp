// The life of a recording: when a session is recorded, what its end writes
// and where, and the listing, loading, renaming and deleting of recordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "authoring/game/sample_menus.h"
#include "game/record/record_port.h"
#include "game/record/recording_file.h"
#include "game/record/recordings.h"
#include "game/record/state_capture.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/command.h"
#include "testkit/game_scripts.h"
#include "testkit/record_builders.h"
#include "testkit/scoped_env.h"
#include "testkit/session_builders.h"
#include "testkit/temp_dir.h"

namespace {

using game::SessionRecord;
using testkit::ObjectsBuilder;

// Members are built in declaration order, and the order matters: b refers into d, bot and session
// are added through them, and the two masters that have contents quote session.guid(), so session
// has to stand before them. The tests later find these objects in the world by their index()
// within "Game".
struct Data {
    testkit::SampleData d;
    ObjectsBuilder& b = d.builder();
    // A creature with a state manager, recorded while the session runs.
    ObjectsBuilder::Object bot = [this] {
        testkit::CreatureRecord r = testkit::creature_with_identity(0x08);
        r.rate = 0;  // its states are stamped with scene milliseconds
        auto o = d.creature("Bot", r);
        testkit::add_state_manager(d, o);
        return o;
    }();
    ObjectsBuilder::Object session = [this] {
        testkit::add_registry_interface(b, testkit::session_test_natives());
        return testkit::add_logging_modifier(b, "Duel Session", {"begin"});
    }();
    // The last argument of master_contents is the one difference between this master and plain,
    // and the tests treat it as the permission to record.
    ObjectsBuilder::Object recordable = b.add("Duel", "Description\\SessionMaster")
                                            .contents(authoring::master_contents(session.guid(), false, false, true));
    ObjectsBuilder::Object plain = b.add("Plain Duel", "Description\\SessionMaster")
                                       .contents(authoring::master_contents(session.guid(), false, false, false));
    // Added without contents, so the session meets a master that says nothing at all about
    // recording.
    ObjectsBuilder::Object bare = b.add("Bare", "Description\\SessionMaster");
};

// A world with the real replay port, recording into a folder of its own.
struct Recording : testing::Test {
    // The order of these members is needed: the folder exists before XDG_DATA_HOME points at it,
    // and the variable is set before the world is built. Destruction runs backwards, so the world
    // is gone before the variable and the folder are given up.
    testkit::TempDir home;
    testkit::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
    Data data;
    testkit::GameWorld world{{{"Game", data.d.bytes()}}};
    game::World& w = *world;
    testkit::SessionLog log{w};
    game::ReplayWorld& rw = game::install_record_port(w);

    // Every test of this fixture starts with recording switched on; those that want it off change
    // the setting before they begin a session.
    Recording() { w.settings["Gamepley\\Record Session"] = "1"; }

    // Brings a session up to its running state without a menu. The master is assigned by hand,
    // because start_session is given only the session object. It has to be in place before the
    // steps that follow, since whether the session is recorded, and the name in the "recording
    // Duel" line, depend on it.
    game::SessionState* begin(const ObjectsBuilder::Object& master) {
        game::SessionState* s = game::start_session(w, {world.ref("Game", data.session.index())});
        s->master_description = w.global_object(world.ref("Game", master.index()));
        game::add_client(w, true, "User");
        game::begin_session(w);
        return s;
    }

    // What the session's beginning and end print.
    std::string run_session(const ObjectsBuilder::Object& master, std::uint32_t end_frame = 3000) {
        testing::internal::CaptureStdout();
        game::SessionState* s = begin(master);
        // The frame counter is set rather than ticked up to, which is enough because the date of a
        // recording is worked out from this number alone unless a real-time clock is set. Two runs
        // with the same end_frame therefore end in the same simulated second.
        w.frame = end_frame;
        game::end_session(w, *s);
        // Pushes out what stdio still buffers while the capture is in place, so that the last line
        // printed by end_session is part of the returned text.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // With the error_code overload a missing folder yields an empty range instead of an exception,
    // so a test may call this before anything was written. Directory order is unspecified, hence
    // the sort.
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(game::recordings_dir(), ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The default end frame gives 3000 × 20 / 1000 = 60 seconds after 1074902400, which is midnight
// UTC of that Saturday, and a 12-hour clock shows one minute past midnight as 12-01-00AM.
const std::string kFirstName = "Session Recording, Sat January 24 2004, 12-01-00AM";

TEST_F(Recording, ASessionEndingAtFrame3000IsWrittenUnderItsSimulatedDate) {
    const std::string path = (game::recordings_dir() / (kFirstName + ".QBObjects")).string();
    // No object with a state manager is brought into the world here, so the counts are zero. An
    // empty recording is still written and announced.
    EXPECT_EQ(run_session(data.recordable), "recording Duel\nrecorded " + path + ": 0 managers, 0 states\n");
    EXPECT_EQ(game::recordings_dir(), home.path() / "tarnek" / "Recordings");
    ASSERT_EQ(files(), std::vector<std::filesystem::path>{path});
    // From here on the values come from the file on disk, so the checks cover writing and reading
    // together.
    const auto r = game::load_recording(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Server") << "no server name set";
    EXPECT_EQ(r->server_name, "Server");
    EXPECT_EQ(r->date, 1074902400 + 60);
    EXPECT_EQ(r->file_name, kFirstName);
    EXPECT_EQ(r->master_description, data.recordable.guid());
    EXPECT_TRUE(r->session_description.is_zero()) << "the session's root is made at run time, from no data";
    EXPECT_FALSE(r->file_guid.is_zero());
    EXPECT_NE(r->file_guid, r->object_guid);
    EXPECT_FALSE(rw.record) << "the bookkeeping is forgotten";
}

// run_session can't be used here, because states have to be registered between the beginning and
// the end of the session. The test follows three states from the manager that holds them while the
// session runs into the timeline that the file keeps.
TEST_F(Recording, TheEndMovesEveryStateLeftIntoTheTimelinesAndTracesThem) {
    testkit::ScopedEnv debug("TARNEK_DEBUG_REPLAY", "1");
    testing::internal::CaptureStdout();
    game::SessionState* s = begin(data.recordable);
    game::GameObject* bot = w.copy_tree(*w.global_object(world.ref("Game", data.bot.index())), false);
    ASSERT_TRUE(bot);
    // Bot's rate of 0 makes the scene time its stamp, so moving scene_ms before each capture gives
    // three separate states, stamped 0, 20 and 40.
    for (std::uint32_t ms : {0u, 20u, 40u}) {
        w.scene_ms = ms;
        game::register_state(rw, bot, {});
    }
    // Nothing joined the bot explicitly: the timeline is there because register_state did so. The
    // check for an empty list turns a missing timeline into a failed assertion instead of a call
    // of front() on an empty vector.
    game::StateRecord* line = rw.record->timelines.empty() ? nullptr : rw.record->timelines.front().get();
    ASSERT_NE(line, nullptr) << "the capture joined the bot to a timeline";
    EXPECT_TRUE(line->states.empty()) << "the states are still the manager's";
    w.frame = 3000;
    // The capture of stderr starts only now, so err holds what the end of the session traces and
    // nothing from the captures before it.
    testing::internal::CaptureStderr();
    game::end_session(w, *s);
    const std::string err = testing::internal::GetCapturedStderr();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(": 1 managers, 3 states\n"), std::string::npos) << out;
    const auto r = game::load_recording((game::recordings_dir() / (kFirstName + ".QBObjects")).string());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->timelines.size(), 1u);
    ASSERT_EQ(r->timelines[0]->states.size(), 3u);
    const std::string& name = r->timelines[0]->name;
    EXPECT_TRUE(name.starts_with("Bot")) << "named by its name";
    std::string shown = name;
    // The name can hold unprintable bytes, and the trace is expected to show each of them as a
    // dot, so the expected text is made the same way. The cast gives bytes of 128 and above their
    // true value where char is signed.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '.';
    char sizes[64];
    const auto& st = r->timelines[0]->states;
    // Each state is traced as its time, a slash and its size in bytes, so three states of n bytes
    // read " 0/n 20/n 40/n" and end the line.
    std::snprintf(sizes, sizeof sizes, " %u/%zu %u/%zu %u/%zu\n", st[0].first, st[0].second.size(), st[1].first,
                  st[1].second.size(), st[2].first, st[2].second.size());
    EXPECT_NE(err.find("[record] " + shown + ":" + sizes), std::string::npos) << err;
}

TEST_F(Recording, NamesComeFromTheNetworkSettings) {
    w.settings["Network\\Server Name"] = "Arena One";
    w.settings["Network\\Player Name"] = "Pilot";
    run_session(data.recordable);
    // With nullptr no game data is searched, so the one entry expected is the file this run wrote.
    // Reading it through the list shows that the names are available without loading the
    // timelines.
    const auto listed = game::list_recordings(nullptr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->name, "Arena One");
    EXPECT_EQ(listed[0]->player_name, "Pilot");
}

// The setting is compared as it stands, without trimming or reading it as a yes or no: "1 " with a
// trailing space records nothing. The master has to agree as well, which the last case covers. All
// cases share one world, so each session must also end without leaving anything that changes the
// next.
TEST_F(Recording, OnlyTheExactSettingOnARecordableMasterRecords) {
    struct Case {
        const char* setting;
        bool recordable_master;
        bool recorded;
    } cases[] = {{"1", true, true}, {"1 ", true, false}, {"yes", true, false},
                 {"", true, false}, {"0", true, false},  {"1", false, false}};
    for (const Case& c : cases) {
        // The quotes make the trailing space and the empty setting visible in a failure message.
        SCOPED_TRACE(std::string("'") + c.setting + "'");
        w.settings["Gamepley\\Record Session"] = c.setting;
        const std::string out = run_session(c.recordable_master ? data.recordable : data.plain);
        EXPECT_EQ(out.starts_with("recording Duel\n"), c.recorded) << out;
    }
    // The last case left the setting at "1", so the silence expected here comes from the master
    // and not from the setting.
    EXPECT_EQ(run_session(data.bare), "") << "a master without a second chunk";
}

TEST_F(Recording, NothingOnAClientOrWhileAnotherRecordIsAttached) {
    rw.role = game::NetRole::kClient;
    EXPECT_EQ(run_session(data.recordable), "");
    rw.role = game::NetRole::kServer;
    EXPECT_TRUE(run_session(data.recordable).starts_with("recording Duel\n")) << "a server records";
    // The second half needs single player again, so that a refusal there can come only from the
    // record already attached.
    rw.role = game::NetRole::kNone;

    testing::internal::CaptureStdout();
    game::SessionState* first = begin(data.recordable);
    // Begun while the first session's record is still attached to the replay world. The second
    // session runs but gets no record of its own, and the first keeps its own.
    game::SessionState* second = begin(data.recordable);
    EXPECT_EQ(second->record, nullptr);
    EXPECT_EQ(first->record, rw.record);
    // The sessions end in this order on purpose: if the end of an unrecorded session detached
    // whatever record it found, the first recording would be lost before its own end could write
    // it.
    game::end_session(w, *second);
    EXPECT_TRUE(rw.record) << "the second session's end leaves the first recording";
    game::end_session(w, *first);
    std::fflush(stdout);
    // The first announcement stands at position 0, so a search from position 1 finds only a second
    // one, and there must be none.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("recording Duel\n", 1), std::string::npos);
}

// Both runs end at frame 3000 and so ask for the same file name. The later one must take another
// name instead of replacing the earlier file.
TEST_F(Recording, ASecondRecordingOfTheSameSecondIsKeptBeside) {
    run_session(data.recordable);
    run_session(data.recordable);
    const auto names = files();
    ASSERT_EQ(names.size(), 2u);
    // The numbered file was written second but sorts first, because the names differ where one has
    // a space (0x20) and the other a dot (0x2E).
    EXPECT_EQ(names[0].filename().string(), kFirstName + " (2).QBObjects");
    EXPECT_EQ(names[1].filename().string(), kFirstName + ".QBObjects");
}

TEST_F(Recording, AnUnwritableFolderLosesTheRecordingWithAMessage) {
    std::filesystem::create_directories(home.path() / "tarnek");
    // A plain file already holds the name the folder needs, so the folder can't be created. This
    // fails for every user, whereas removed write permission would not stop root.
    home.write("tarnek/Recordings", "a file where the folder goes");
    testing::internal::CaptureStderr();
    // The beginning is announced as usual, and the "recorded" line is absent because nothing was
    // written.
    EXPECT_EQ(run_session(data.recordable), "recording Duel\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("cannot write recording " + (game::recordings_dir() / kFirstName).string())) << err;
    // A failed write still detaches the record; were it kept, the next session would find a record
    // attached and not be recorded.
    EXPECT_FALSE(rw.record);
}

// The 12-hour clock has two turns to get right: hour 0 is shown as 12 AM, and 13:07:09 as
// 01-07-09PM with its leading zero.
TEST(RecordingName, FollowsStrftimeOfTheSameSecond) {
    EXPECT_EQ(game::recording_file_name(1074902400, false), "Session Recording, Sat January 24 2004, 12-00-00AM");
    EXPECT_EQ(game::recording_file_name(1074902400 + 13 * 3600 + 7 * 60 + 9, false),
              "Session Recording, Sat January 24 2004, 01-07-09PM");
}

TEST(RecordingName, AgreesWithPythonsStrftime) {
    // The third date differs from the others in weekday, month, year and half of the day: it is
    // Tue November 14 2023, 10-13-20PM in UTC.
    for (std::int64_t date : {std::int64_t(1074902400), std::int64_t(1074902400 + 60), std::int64_t(1700000000)}) {
        // The date is passed as an argument and read with gmtime, so the host's time zone plays no
        // part, and end="" keeps a newline out of the comparison. The test needs /usr/bin/python3;
        // without its output the assertion below fails.
        const auto out = testkit::capture(
            "/usr/bin/python3 -c 'import time,sys; print(time.strftime(\"Session Recording, %a %B %d %Y, "
            "%I-%M-%S%p\", time.gmtime(int(sys.argv[1]))), end=\"\")' " +
            std::to_string(date));
        ASSERT_TRUE(out);
        EXPECT_EQ(game::recording_file_name(date, false), *out);
    }
}

TEST(RecordingDate, CountsFramesFromTheBaseDay) {
    testkit::GameWorld world;
    world->frame = 3000;
    EXPECT_EQ(game::recording_date(*world), 1074902460);
    world->frame = 0x10000000;  // frames × 20 wraps in 32 bits
    // The product is 5368709120, which leaves 1073741824 in 32 bits. Divided by 1000 that is
    // 1073741 seconds after the base day, so the wrap is part of the expected result and a 64-bit
    // product would break it.
    EXPECT_EQ(game::recording_date(*world), std::int64_t((0x10000000u * 20u) / 1000u) + 1074902400);
    world->realtime_clock = [] { return 0u; };
    // With a real-time clock set, the date comes from the host's clock and not from the frame
    // count, nor from the 0 that the function returns. The five seconds allow for the time between
    // the two readings.
    EXPECT_NEAR(double(game::recording_date(*world)), double(std::time(nullptr)), 5.0);
}

// ---- the folder ----

struct Folder : testing::Test {
    testkit::TempDir home;
    testkit::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};

    // Makes a recording file directly, without a world or a session. The path has to be set before
    // write_record, which is given nothing but the record. The failure check is an EXPECT, because
    // gtest's ASSERT macros can't be used in a function that returns a value.
    std::shared_ptr<SessionRecord> write(const std::string& file, const std::string& name, std::int64_t date) {
        auto r = std::make_shared<SessionRecord>();
        r->name = name;
        r->date = date;
        r->file_name = file;
        r->file_guid = game::record_guid(false);
        r->object_guid = game::record_guid(false);
        // Two states give the rename tests something to compare, and give the listing tests
        // something that must be left out.
        r->add_timeline("Robot").states = {{0, {1}}, {20, {2}}};
        std::filesystem::create_directories(game::recordings_dir());
        r->path = (game::recordings_dir() / (file + ".QBObjects")).string();
        EXPECT_TRUE(game::write_record(*r));
        return r;
    }
};

TEST_F(Folder, ListsHeadersNewestFirstAndOnlyExactExtensions) {
    write("a", "Old", 100);
    write("b", "New", 300);
    write("c", "Middle", 200);
    const auto upper = write("d", "Upper", 400);
    // Its date of 400 would put it at the top of the list, so a comparison of extensions that
    // ignored case would show at once.
    std::filesystem::rename(upper->path, game::recordings_dir() / "d.QBOBJECTS");
    home.write("tarnek/Recordings/e.QBObjects", "not an objects file");
    const auto listed = game::list_recordings(nullptr);
    std::vector<std::string> names;
    for (const auto& r : listed) {
        names.push_back(r->name);
        // The files do hold a "Robot" timeline; a listing reads only the header of each record,
        // and the states come with load_recording.
        EXPECT_TRUE(r->timelines.empty());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"New", "Middle", "Old"}));
}

TEST_F(Folder, FilesOver256MegabytesAreNotListed) {
    write("a", "Small", 100);
    const auto big = write("b", "Big", 200);
    // The limit itself is 268435456 bytes, and this is one byte more. The beginning of the file is
    // still a valid recording, so its size alone keeps it out.
    std::filesystem::resize_file(big->path, (256u << 20) + 1);  // sparse: no disk taken
    testing::internal::CaptureStderr();
    const auto listed = game::list_recordings(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->name, "Small");
    // Comparing the whole of stderr also shows that the file is turned away with one warning, and
    // not tried and reported a second time.
    EXPECT_EQ(err, "warning: recording " + big->path + " is over 256 MB: not listed\n");
}

// Recordings are traded: one cut short, forged or not a file at all costs
// its own row, with a warning that names it, and never the list.
TEST_F(Folder, FilesThatCannotBeReadAreSkippedWithAWarning) {
    write("a", "Whole", 100);
    const auto cut = write("b", "Cut", 200);
    std::filesystem::resize_file(cut->path, std::filesystem::file_size(cut->path) / 2);
    home.write("tarnek/Recordings/text.QBObjects", "not an objects file");
    // A folder may carry the extension too, so the listing can't rely on the name to know that it
    // has a file to open.
    std::filesystem::create_directory(game::recordings_dir() / "folder.QBObjects");
    testing::internal::CaptureStderr();
    const auto listed = game::list_recordings(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->name, "Whole");
    // These are the names of the files, not of the records: the one called "Cut" is stored in
    // b.QBObjects.
    for (const std::string name : {"b", "text", "folder"}) {
        const std::string path = (game::recordings_dir() / (name + ".QBObjects")).string();
        EXPECT_NE(err.find("warning: " + path + ": "), std::string::npos) << name << ": " << err;
    }
    EXPECT_NE(err.find("warning: " + (game::recordings_dir() / "folder.QBObjects").string() +
                       ": not a regular file but a folder: not listed\n"),
              std::string::npos)
        << err;
    // One line for each file skipped; the whole recording "a" causes none.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(Folder, LoadingSaysWhatCannotBeRead) {
    const auto cut = write("b", "Cut", 200);
    // Only the last 20 bytes are missing, yet the load is expected to give nothing at all, not a
    // record with the part that could be read.
    std::filesystem::resize_file(cut->path, std::filesystem::file_size(cut->path) - 20);
    std::string error;
    EXPECT_EQ(game::load_recording(cut->path, &error), nullptr);
    EXPECT_TRUE(error.starts_with(cut->path + ": ")) << error;
    const auto whole = write("a", "Whole", 100);
    // The error text of the failed load is still in the string at this point, so success is judged
    // by the returned pointer and not by an empty message.
    EXPECT_NE(game::load_recording(whole->path, &error), nullptr);
}

TEST_F(Folder, AMissingFolderListsNothingAndLoadingAMissingFileGivesNone) {
    EXPECT_TRUE(game::list_recordings(nullptr).empty());
    // The error argument may be left out, as here, and the result is still a plain null.
    EXPECT_EQ(game::load_recording((home / "none.QBObjects").string()), nullptr);
}

TEST_F(Folder, RenameKeepsIdentityDateAndTimelines) {
    const auto r = write("a", "Old name", 100);
    const auto listed = game::list_recordings(nullptr);
    ASSERT_EQ(listed.size(), 1u);
    // The entry comes from a listing and has no timelines. Renaming must take them from the file:
    // writing the entry back as it is would erase every recorded state.
    ASSERT_TRUE(game::rename_recording(*listed[0], "New name"));
    EXPECT_EQ(listed[0]->name, "New name");
    const auto back = game::load_recording(r->path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "New name");
    EXPECT_EQ(back->path, r->path);
    EXPECT_EQ(back->file_name, r->file_name);
    EXPECT_EQ(back->file_guid, r->file_guid);
    EXPECT_EQ(back->object_guid, r->object_guid);
    EXPECT_EQ(back->date, r->date);
    ASSERT_EQ(back->timelines.size(), 1u);
    EXPECT_EQ(back->timelines[0]->states, r->timelines[0]->states);
}

// One file can hold several records. Renaming has to pick its record by object GUID, change that
// one and write the others back as they were.
TEST_F(Folder, RenameChangesOnlyTheRecordOfItsGuid) {
    const auto first = write("two", "First", 100);
    SessionRecord second;
    second.name = "Second";
    second.object_guid = game::record_guid(false);
    second.add_timeline("Other").states = {{5, {5}}};
    qb::NewObject a{
        "First", "SessionRecord", first->object_guid, game::record_contents(*first), {2, 0, 1, 0}, {1, 1, 0}, 0};
    qb::NewObject b{
        "Second", "SessionRecord", second.object_guid, game::record_contents(second), {2, 0, 1, 0}, {1, 1, 0}, 0};
    // Replaces the file that write() made with one of two records, keeping its path and file GUID,
    // so the entries read below still belong to the same file.
    ASSERT_TRUE(game::write_file_safely(first->path, qb::write_objects_file("two", first->file_guid, {a, b})));

    auto listed = game::read_records(first->path, false);
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_TRUE(game::rename_recording(*listed[1], "Renamed"));
    // The second argument asks for the timelines, which the first read left out; they are needed
    // here to compare the states.
    const auto back = game::read_records(first->path, true);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->name, "First");
    EXPECT_EQ(back[0]->object_guid, first->object_guid);
    EXPECT_EQ(back[1]->name, "Renamed");
    EXPECT_EQ(back[1]->object_guid, second.object_guid);
    EXPECT_EQ(back[1]->timelines.at(0)->states, second.timelines.at(0)->states);
    EXPECT_EQ(back[0]->file_guid, first->file_guid);

    // Has the right path and even a matching name, but its object GUID was never set to one in the
    // file. A rename that fell back to the name would hit "First".
    SessionRecord stranger;
    stranger.name = "First";
    stranger.path = first->path;
    EXPECT_FALSE(game::rename_recording(stranger, "Nobody")) << "no record of that GUID";
    // A rename that fails must leave the name in memory alone too, or the list would show a name
    // the file doesn't have.
    EXPECT_EQ(stranger.name, "First");
}

TEST_F(Folder, DeleteRemovesTheFileOnce) {
    const auto r = write("a", "Gone", 100);
    EXPECT_TRUE(game::delete_recording(*r));
    EXPECT_FALSE(std::filesystem::exists(r->path));
    EXPECT_FALSE(game::delete_recording(*r)) << "already gone";
}

TEST_F(Folder, RecordingsOfTheGameDataAreListedAndReadOnly) {
    SessionRecord shipped;
    shipped.name = "Shipped";
    // Older than the 100 of "Mine", so the shipped recording comes second: both sources are merged
    // into one order by date.
    shipped.date = 50;
    shipped.object_guid = game::record_guid(false);
    ObjectsBuilder b;
    b.add("Shipped", "SessionRecord").contents(game::record_contents(shipped));
    testkit::GameWorld world{{{"Demo", b.bytes()}}};
    write("a", "Mine", 100);
    // Passing the game data adds its SessionRecord objects to those from the folder. Their path is
    // that of the data file itself, so a rename or delete that was let through would damage the
    // game data.
    const auto listed = game::list_recordings(&world->data);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->name, "Mine");
    EXPECT_EQ(listed[1]->name, "Shipped");
    EXPECT_EQ(listed[1]->path, (world->data.folder / "Demo.QBObjects").string());
    EXPECT_FALSE(game::recording_writable(*listed[1]));
    EXPECT_TRUE(game::recording_writable(*listed[0]));
    // Read before the two refused calls and compared after them, since a false result alone would
    // not show that the file was left untouched.
    const auto before = testkit::read_file(listed[1]->path);
    EXPECT_FALSE(game::rename_recording(*listed[1], "Mine now"));
    EXPECT_FALSE(game::delete_recording(*listed[1]));
    EXPECT_EQ(testkit::read_file(listed[1]->path), before);
}

}  // namespace
