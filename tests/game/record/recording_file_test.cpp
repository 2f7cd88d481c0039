// Recording files: records written and read back, every version of the
// contents, several records in one file, the deterministic GUIDs, and the
// engine against an independent reader and writer (recording_reader.py,
// written from the file formats alone).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <random>

#include <unistd.h>

#include "data/objects_file.h"
#include "game/record/recording_file.h"
#include "testkit/child_test.h"
#include "testkit/command.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

using namespace std::string_literals;

namespace {

using game::SessionRecord;

// The build has to define TARNEK_RECORD_TESTS_DIR as the folder that holds the script.
const std::string kReader = std::string(TARNEK_RECORD_TESTS_DIR) + "/recording_reader.py";

// Sixteen bytes counting up from `first`: guid(0x10) is 10 11 ... 1f. Starts that lie 0x10 apart
// share no byte, so a mixed-up or shifted GUID shows in a comparison.
qb::Guid guid(std::uint8_t first) {
    qb::Guid g;
    for (std::size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = static_cast<std::uint8_t>(first + i);
    return g;
}

// The loop variable is an unsigned char so that a byte of 0x80 or more prints as two digits; a
// sign-extended char would print as ffffff80 and be cut by the buffer.
std::string hex(std::string_view b) {
    std::string s;
    char two[3];
    for (unsigned char v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

std::string hex(const std::vector<std::uint8_t>& b) {
    return hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// A record with every field set and two timelines: one named with zero
// bytes inside, one holding a state of no bytes.
SessionRecord full_record(const std::string& path) {
    SessionRecord r;
    r.name = "Duel at noon";
    r.master_description = guid(0x10);
    r.modifiers = {guid(0x20), guid(0x30)};
    r.session_description = guid(0x40);
    r.end_time = 61234;
    r.date = 1074902460;
    r.reserved = 1;
    r.length = 61.234f;
    r.player_name = "Pilot";
    r.server_name = "Duel at noon";
    // The length 8 is given because the string constructor would otherwise stop at the first zero
    // byte and keep only "Robot".
    r.add_timeline(std::string("Robot\0A\x01", 8)).states = {{0, {1, 2, 3}}, {40, {4}}};
    r.add_timeline("Session").states = {{20, {}}, {1000, {9, 9}}};
    // Only write_record and read_records need a real path here; tests that build the contents in
    // memory pass "unused".
    r.path = path;
    r.file_name = "Session Recording, Sat January 24 2004, 12-01-00AM";
    r.file_guid = guid(0x50);
    r.object_guid = guid(0x60);
    return r;
}

// Leaves out the timelines, so that it also fits a record read without them.
void expect_same_fields(const SessionRecord& a, const SessionRecord& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.master_description, b.master_description);
    EXPECT_EQ(a.modifiers, b.modifiers);
    EXPECT_EQ(a.session_description, b.session_description);
    EXPECT_EQ(a.end_time, b.end_time);
    EXPECT_EQ(a.date, b.date);
    EXPECT_EQ(a.reserved, b.reserved);
    // Comparing the bits demands the exact float: a length that came back rounded, or as minus
    // zero for zero, would fail.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.length), std::bit_cast<std::uint32_t>(b.length));
    EXPECT_EQ(a.player_name, b.player_name);
    EXPECT_EQ(a.server_name, b.server_name);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.file_name, b.file_name);
    EXPECT_EQ(a.file_guid, b.file_guid);
    EXPECT_EQ(a.object_guid, b.object_guid);
}

void expect_same_timelines(const SessionRecord& a, const SessionRecord& b) {
    // The ASSERT leaves only this helper, not the calling test; it keeps the loop from indexing
    // past the shorter list.
    ASSERT_EQ(a.timelines.size(), b.timelines.size());
    for (std::size_t i = 0; i < a.timelines.size(); ++i) {
        EXPECT_EQ(a.timelines[i]->name, b.timelines[i]->name);
        EXPECT_EQ(a.timelines[i]->states, b.timelines[i]->states);
    }
}

TEST(RecordingFile, WritesAndReadsBackEveryField) {
    const testkit::TempDir dir;
    const SessionRecord r = full_record((dir / "a.QBObjects").string());
    ASSERT_TRUE(game::write_record(r));
    const auto back = game::read_records(r.path, true);
    ASSERT_EQ(back.size(), 1u);
    expect_same_fields(r, *back[0]);
    expect_same_timelines(r, *back[0]);
    EXPECT_FALSE(back[0]->being_recorded);

    // With false as the second argument every other field still has to come back, including those
    // stored behind the timelines.
    const auto heads = game::read_records(r.path, false);
    ASSERT_EQ(heads.size(), 1u);
    expect_same_fields(r, *heads[0]);
    EXPECT_TRUE(heads[0]->timelines.empty());
}

TEST(RecordingFile, ObjectIsAnUnpackedSessionRecordWithFixedLinksAndChildren) {
    const SessionRecord r = full_record("unused");
    const qb::ObjectsFile file(game::recording_file_bytes(r));
    EXPECT_EQ(file.agent.name, r.file_name);
    EXPECT_EQ(file.agent.guid, r.file_guid);
    ASSERT_EQ(file.objects.size(), 1u);
    const qb::ObjectInfo& info = file.objects[0];
    EXPECT_EQ(info.name, r.name);
    EXPECT_EQ(info.class_path, "SessionRecord");
    EXPECT_EQ(info.guid, r.object_guid);
    EXPECT_EQ(info.flags, 0u);
    const auto& data = file.object_data(info);
    EXPECT_EQ(data.links, (qb::Bytes{0x02, 0x00, 0x01, 0x00}));
    EXPECT_EQ(data.children, (qb::Bytes{0x01, 0x01, 0x00}));
    EXPECT_EQ(data.contents, game::record_contents(r));
    // The first byte is the tag of the contents chunk and carries the version; the engine writes
    // version 5.
    EXPECT_EQ(data.contents[0], 5);
    // The contents end in the player and server names and 50 zero bytes.
    const std::string tail = "Pilot\0\x0d\0\0\0Duel at noon\0"s;
    const qb::Bytes& c = data.contents;
    // The tail has 23 bytes: "Pilot" with its zero byte (6), a 32-bit length (4) and the server
    // name with its zero byte (13, the 0x0d in the length). Fewer than 73 bytes would put the
    // iterators below before the start.
    ASSERT_GE(c.size(), tail.size() + 50);
    EXPECT_EQ(std::string(c.end() - 50 - std::ptrdiff_t(tail.size()), c.end() - 50), tail);
    EXPECT_EQ(qb::Bytes(c.end() - 50, c.end()), qb::Bytes(50, 0));
}

TEST(RecordingFile, EmptyListsAndNames) {
    SessionRecord r;
    const qb::Bytes c = game::record_contents(r);
    // Tag, size, u32 0 for the empty name, the zero GUID, then 01 00 00.
    const std::size_t at = 2 + 4 + 16;
    ASSERT_GT(c.size(), at + 3);
    EXPECT_EQ(qb::Bytes(c.begin() + at, c.begin() + at + 3), (qb::Bytes{1, 0, 0}));
    // An empty name is a length of 0 with no zero byte after it, while a name with text counts its
    // closing zero byte in the length.
    EXPECT_EQ(qb::Bytes(c.begin() + 2, c.begin() + 6), qb::Bytes(4, 0));
    SessionRecord back;
    qb::Contents in{c, 0};
    game::read_contents(back, in, true);
    EXPECT_TRUE(back.modifiers.empty());
    EXPECT_TRUE(back.name.empty());
    EXPECT_TRUE(back.player_name.empty());
    EXPECT_TRUE(back.timelines.empty());
}

TEST(RecordingFile, NameWithZeroByteReadsBackCutThere) {
    SessionRecord r = full_record("unused");
    // The count of 11 keeps "hidden" in the string handed to the writer, so the cut seen below
    // happens on the way through the contents and not in this line.
    r.name = std::string("Duel\0hidden", 11);
    SessionRecord back;
    qb::Contents in{game::record_contents(r), 0};
    game::read_contents(back, in, true);
    EXPECT_EQ(back.name, "Duel");
    EXPECT_EQ(back.timelines[0]->name, std::string("Robot\0A\x01", 8)) << "timeline names keep every byte";
}

TEST(RecordingFile, DateAfter2106KeepsItsLow32Bits) {
    SessionRecord r = full_record("unused");
    // 2^32 + 77 needs 33 bits; the contents hold the date as a u32, which leaves 77.
    r.date = (std::int64_t(1) << 32) + 77;
    SessionRecord back;
    qb::Contents in{game::record_contents(r), 0};
    // The date lies behind the timelines, so even a read without them has to step over them
    // correctly to find it.
    game::read_contents(back, in, false);
    EXPECT_EQ(back.date, 77);
}

// Contents made field by field with the objects-file writer.
struct Contents {
    // `out` must stay declared before `chunk`: members are initialised in declaration order, and
    // `chunk` comes from a call on `out`.
    qb::ContentsWriter out;
    std::uint64_t chunk;
    // Opens the outer chunk with the version as its tag and writes the name, the first field in
    // every version. The test adds the remaining fields in file order.
    explicit Contents(std::uint8_t version) : chunk(out.begin_chunk(version)) { out.string("Name"); }
    // Raw bytes with no length in front, as the fixed-size GUID fields are stored.
    void guid(const qb::Guid& g) { out.data.insert(out.data.end(), g.bytes.begin(), g.bytes.end()); }
    // Ends the outer chunk and then parses from offset 0, so call it once, after the last field.
    SessionRecord read(bool with_timelines = true) {
        out.end_chunk(chunk);
        SessionRecord r;
        qb::Contents in{out.data, 0};
        game::read_contents(r, in, with_timelines);
        return r;
    }
};

TEST(RecordingFile, CountsWithTheTopBitSetHoldNothing) {
    Contents c(5);
    c.guid(guid(1));
    c.out.guid_pool({});
    c.out.u32(1);
    const std::uint64_t line = c.out.begin_chunk(1);
    c.out.block(qb::Bytes{'A'});
    // As a signed number this count is negative. A reader that merely dropped the top bit would
    // see a count of 1 and try to read a state that is not there.
    c.out.u32(0x80000001u);
    c.out.end_chunk(line);
    c.guid(guid(2));
    // The rest of a version 5 record in file order: end time, length, date, reserved, player name,
    // server name.
    c.out.u32(500);
    c.out.f32(0.5f);
    c.out.u32(9);
    c.out.u32(1);
    c.out.string("P");
    c.out.string("S");
    const SessionRecord r = c.read();
    ASSERT_EQ(r.timelines.size(), 1u);
    EXPECT_TRUE(r.timelines[0]->states.empty());
    // The fields behind the timeline are checked too: they come out right only if the reader goes
    // on at the proper place after the refused count.
    EXPECT_EQ(r.session_description, guid(2));
    EXPECT_EQ(r.server_name, "S");

    Contents none(5);
    none.guid(guid(1));
    none.out.guid_pool({});
    // The same rule for the number of timelines: none are read, and the reader goes on with the
    // session GUID and the end time 7. Version 5 then needs a length, and the data is at its end.
    none.out.u32(0xFFFFFFFFu);
    none.guid(guid(3));
    none.out.u32(7);
    EXPECT_THROW(none.read(), qb::FormatError) << "the fields after the timelines end early";
}

TEST(RecordingFile, ExtraBytesInATimelineChunkAreSkipped) {
    Contents c(2);
    c.guid(guid(1));
    c.out.guid_pool({guid(5)});
    c.out.u32(2);
    for (char name : {'A', 'B'}) {
        // Each timeline is a chunk of its own, so its end is known without understanding all of
        // its bytes. If the reader went on right after the last field it knows, the extra u32
        // would be taken for the start of timeline B.
        const std::uint64_t line = c.out.begin_chunk(1);
        c.out.block(qb::Bytes{std::uint8_t(name)});
        c.out.u32(1);
        c.out.u32(10);
        c.out.block(qb::Bytes{std::uint8_t(name), 0});
        c.out.u32(0xDEADBEEF);  // beyond the fields read
        c.out.end_chunk(line);
    }
    c.guid(guid(2));
    c.out.u32(300);
    const SessionRecord r = c.read();
    ASSERT_EQ(r.timelines.size(), 2u);
    EXPECT_EQ(r.timelines[1]->name, "B");
    EXPECT_EQ(r.timelines[1]->states.at(0).second, (std::vector<std::uint8_t>{'B', 0}));
    EXPECT_EQ(r.modifiers, std::vector<qb::Guid>{guid(5)});
    EXPECT_EQ(r.end_time, 300u);
    // Version 2 ends with the end time, so date and reserved keep the defaults of a new
    // SessionRecord, 0 and 1.
    EXPECT_EQ(r.date, 0);
    EXPECT_EQ(r.reserved, 1u);
}

TEST(RecordingFile, AModifierMarkerOtherThanOneMeansNoList) {
    Contents c(3);
    c.guid(guid(1));
    // This byte stands where guid_pool puts a 1. With another value the reader takes just this one
    // byte and no count, so the u32 that follows is the number of timelines.
    c.out.data.push_back(0);
    c.out.u32(0);
    c.guid(guid(2));
    // Version 3 goes straight from the end time, 300, to the date, 1000. A reader expecting a
    // length here would take the date's bytes for it.
    c.out.u32(300);
    c.out.u32(1000);
    c.out.u32(1);
    const SessionRecord r = c.read();
    EXPECT_TRUE(r.modifiers.empty());
    EXPECT_EQ(r.date, 1000);
    EXPECT_EQ(r.length, 0.0f) << "version 3 stores no length";
}

TEST(RecordingFile, ContentsThatEndEarlyAreAnError) {
    qb::Bytes c = game::record_contents(full_record("unused"));
    // Sixty bytes are the 50 closing zeros and the last 10 bytes of the server name, so the name's
    // length still says 13 while 3 bytes are left.
    c.resize(c.size() - 60);
    // The second byte is the chunk's size, not counting the tag and itself. It is lowered to agree
    // with the shortened data, so that the fields run out inside a chunk that is itself
    // consistent; 255 is the most one byte holds.
    c[1] = static_cast<std::uint8_t>(c.size() - 2 < 255 ? c.size() - 2 : 255);
    SessionRecord r;
    qb::Contents in{c, 0};
    EXPECT_THROW(game::read_contents(r, in, true), qb::FormatError);
}

TEST(RecordingFile, FindComparesWholeIdentities) {
    const SessionRecord r = full_record("unused");
    // The result points at the record's own timeline, not at a copy.
    EXPECT_EQ(r.find(std::string("Robot\0A\x01", 8)), r.timelines[0].get());
    EXPECT_EQ(r.find(std::string("Robot\0A", 7)), nullptr) << "a prefix";
    // "Robot" is what a comparison stopping at the first zero byte would accept.
    EXPECT_EQ(r.find("Robot"), nullptr);
}

TEST(RecordingFile, FilesThatAreNoObjectsFilesHoldNoRecord) {
    const testkit::TempDir dir;
    // Neither case throws, and the error text may be left out by callers that only want the
    // records.
    EXPECT_TRUE(game::read_records((dir / "missing.QBObjects").string(), true).empty());
    EXPECT_TRUE(game::read_records(dir.write("text.QBObjects", "not an objects file").string(), true).empty());
}

// What a reader leaves out is named with its file: traded files may be cut
// or forged, and the player is told which one and why.
TEST(RecordingFile, WhatCannotBeReadIsNamed) {
    const testkit::TempDir dir;
    const SessionRecord good = full_record("unused");
    const auto object = [&good](const std::string& name, qb::Bytes contents) {
        qb::NewObject o;
        o.name = name;
        o.class_path = "SessionRecord";
        // The first letter of the name seeds the GUID, so "Broken" and "Whole" differ when they
        // share a file. The name must not be empty, since at(0) would throw.
        o.guid = guid(std::uint8_t(name.at(0)));
        o.contents = std::move(contents);
        return o;
    };
    qb::Bytes cut = game::record_contents(good);
    // Half the contents still holds the first fields, so the failure comes in the middle of the
    // record, and it comes whether or not the timelines are wanted.
    cut.resize(cut.size() / 2);
    qb::NewObject other = object("Other", {0x01, 0x01, 0x00});
    // The class path is what makes this object no recording: the file is well formed, yet it
    // yields "holds no recording".
    other.class_path = "Description\\Other";
    const auto file = [&](const std::string& name, std::vector<qb::NewObject> objects) {
        const qb::Bytes bytes = qb::write_objects_file(name, guid(0x60), objects);
        return dir.write(name, bytes).string();
    };
    struct Case {
        std::string what, path;
        std::size_t read;
        std::string error;  // "" for none; a trailing '*' matches any rest
    };
    const std::string missing = (dir / "missing.QBObjects").string();
    const std::string text = dir.write("text.QBObjects", "not an objects file").string();
    const std::string none = file("none.QBObjects", {other});
    const std::string broken = file("broken.QBObjects", {object("Broken", cut)});
    // The broken recording comes first, so the whole one is found only if the reader goes on after
    // a failure. The result is then one record together with an error.
    const std::string mixed = file("mixed.QBObjects", {object("Broken", cut), object("Whole", game::record_contents(good))});
    const std::string whole = file("whole.QBObjects", {object("Whole", game::record_contents(good))});
    const std::vector<Case> cases = {
        {"a missing file", missing, 0, missing + ": No such file or directory"},
        {"no objects file", text, 0, text + ": *"},
        {"an objects file without recordings", none, 0, none + ": holds no recording"},
        {"a recording cut short", broken, 0, broken + ": recording Broken: Contents: *"},
        {"one recording cut short beside one whole", mixed, 1, mixed + ": recording Broken: Contents: *"},
        {"a whole recording", whole, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool with_timelines : {false, true}) {
            // A start value that is not empty shows that a clean read clears the text: the last
            // case expects "" and not "untouched".
            std::string error = "untouched";
            EXPECT_EQ(game::read_records(c.path, with_timelines, 0xFFFFFFFFu, &error).size(), c.read);
            // The star is dropped and the rest compared as a prefix, because what follows is the
            // wording of a lower layer. An empty expectation has no star and so has to match
            // exactly.
            if (c.error.ends_with('*'))
                EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
            else
                EXPECT_EQ(error, c.error);
        }
    }
}

TEST(RecordingFile, AFolderThatCannotBeWrittenFailsWithItsReason) {
    const testkit::TempDir dir;
    // The folder "none" does not exist, and write_record must report that rather than create it.
    SessionRecord r = full_record((dir / "none" / "a.QBObjects").string());
    std::string error;
    EXPECT_FALSE(game::write_record(r, &error));
    // Just the system's reason, without the path that read_records puts in front of its errors.
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(RecordingFile, AFailedWriteLeavesTheOldFile) {
    const testkit::TempDir dir;
    SessionRecord r = full_record((dir / "a.QBObjects").string());
    ASSERT_TRUE(game::write_record(r));
    const auto before = testkit::read_file(r.path);
    // A folder in the way of the temporary file: the write cannot begin.
    std::filesystem::create_directories(r.path + "." + std::to_string(::getpid()) + ".tmp");
    // The record has to differ from the one on disk; otherwise a file that was overwritten after
    // all would still compare equal below.
    r.name = "Other";
    // This fails only while the folder's name matches the temporary name that write_record uses:
    // the path, the process id and ".tmp". If that naming changes, the folder above has to follow,
    // or the write will succeed.
    EXPECT_FALSE(game::write_record(r));
    EXPECT_EQ(testkit::read_file(r.path), before);
}

// ---- the deterministic GUIDs ----

TEST(RecordingGuidChild, DISABLED_Run) {
    // Run by RecordingGuid in a process of its own, where no other test has drawn from the
    // sequence yet. DISABLED_ keeps it out of ordinary runs. The three fixed GUIDs must be printed
    // before the random one, since the parent splits the output by length.
    for (int i = 0; i < 3; ++i) std::fprintf(stderr, "%s\n", game::record_guid(false).str().c_str());
    std::fprintf(stderr, "%s\n", game::record_guid(true).str().c_str());
}

TEST(RecordingGuid, FollowsOneMersenneTwisterSeeded8483) {
    std::mt19937_64 rng(8483);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        qb::Guid g;
        // Each GUID uses two 64-bit outputs, the first for bytes 0 to 7 and the second for bytes 8
        // to 15, lowest byte first: an output of 0x0102030405060708 is stored as 08 07 06 05 04 03
        // 02 01.
        for (int half = 0; half < 2; ++half)
            for (std::uint64_t v = rng(), b = 0; b < 8; ++b, v >>= 8) g.bytes[half * 8 + b] = std::uint8_t(v);
        expected += g.str() + "\n";
    }
    const std::string first = testkit::run_child_test("", "RecordingGuidChild");
    const std::string second = testkit::run_child_test("", "RecordingGuidChild");
    // An ASSERT, because the substr of `first` further down throws if the output is shorter than
    // the expected part.
    ASSERT_EQ(first.substr(0, expected.size()), expected);
    EXPECT_EQ(second.substr(0, expected.size()), expected) << "the same in every run";
    EXPECT_NE(first.substr(expected.size()), second.substr(expected.size())) << "random with real time";
}

// ---- against the independent reader and writer ----

struct RecordingChecker : testing::Test {
    // GTEST_SKIP in SetUp keeps the test body from running, so without Python these tests count as
    // skipped and not as failed.
    void SetUp() override {
        if (!testkit::require_tool("/usr/bin/python3")) GTEST_SKIP();
    }
    // The arguments go into a command line as they are, so callers quote each path themselves. A
    // failed command is reported here and gives "", which lets the caller go on.
    std::string run(const std::string& args) {
        const auto out = testkit::capture("/usr/bin/python3 " + testkit::shell_quote(kReader) + " " + args);
        EXPECT_TRUE(out) << args;
        return out.value_or("");
    }
};

// The lines the checker prints for a record.
std::string checker_lines(const SessionRecord& r, int version) {
    // Holds only the record line, which snprintf would cut at 1023 characters; timelines and
    // states are added to the string directly and may be of any length.
    char line[1024];
    std::string mods;
    for (const qb::Guid& g : r.modifiers) mods += (mods.empty() ? "" : ",") + g.str();
    std::string out = "file name=" + hex(r.file_name) + " guid=" + r.file_guid.str() + "\n";
    // The length is printed as the eight hex digits of its bits, 3f000000 for 0.5, so that no
    // decimal rounding can hide a difference. The date is narrowed to 32 bits as in the file.
    std::snprintf(line, sizeof line,
                  "record object=%s version=%d name=%s master=%s modifiers=%s session=%s end=%u length=%08x "
                  "date=%u reserved=%u player=%s server=%s timelines=%zu\n",
                  r.object_guid.str().c_str(), version, hex(r.name).c_str(), r.master_description.str().c_str(),
                  mods.c_str(), r.session_description.str().c_str(), r.end_time, std::bit_cast<std::uint32_t>(r.length),
                  static_cast<std::uint32_t>(r.date), r.reserved, hex(r.player_name).c_str(),
                  hex(r.server_name).c_str(), r.timelines.size());
    out += line;
    for (const auto& t : r.timelines) {
        out += "timeline " + hex(t->name) + " states=" + std::to_string(t->states.size()) + "\n";
        // A state of no bytes gives a line that ends in the space after its time.
        for (const auto& [time, bytes] : t->states) out += "state " + std::to_string(time) + " " + hex(bytes) + "\n";
    }
    return out;
}

TEST_F(RecordingChecker, ReadsWhatTheEngineWrites) {
    const testkit::TempDir dir;
    const SessionRecord r = full_record((dir / "a.QBObjects").string());
    ASSERT_TRUE(game::write_record(r));
    EXPECT_EQ(run("read " + testkit::shell_quote(r.path)), checker_lines(r, 5));
}

// The JSON of a record for the checker's writer.
std::string json_of(const SessionRecord& r, int version) {
    // The record's names go into the JSON unescaped, so they must not hold quotes, backslashes or
    // control characters. Timeline names may hold zero bytes and therefore travel as hex, like the
    // states.
    std::string mods, lines;
    for (const qb::Guid& g : r.modifiers) mods += (mods.empty() ? "\"" : ", \"") + g.str() + "\"";
    for (const auto& t : r.timelines) {
        std::string states;
        for (const auto& [time, bytes] : t->states)
            states += (states.empty() ? "[" : ", [") + std::to_string(time) + ", \"" + hex(bytes) + "\"]";
        lines += (lines.empty() ? "[\"" : ", [\"") + hex(t->name) + "\", [" + states + "]]";
    }
    char text[4096];
    // Nine significant digits (%.9g) are enough to bring any float back bit for bit, which
    // expect_same_fields demands of the length. The whole text must fit into 4096 bytes, or its
    // end is cut off.
    std::snprintf(text, sizeof text,
                  "{\"class\": \"SessionRecord\", \"guid\": \"%s\", \"version\": %d, \"name\": \"%s\", "
                  "\"master\": \"%s\", \"modifiers\": [%s], \"session\": \"%s\", \"end\": %u, \"length\": %.9g, "
                  "\"date\": %u, \"reserved\": %u, \"player\": \"%s\", \"server\": \"%s\", \"timelines\": [%s]}",
                  r.object_guid.str().c_str(), version, r.name.c_str(), r.master_description.str().c_str(),
                  mods.c_str(), r.session_description.str().c_str(), r.end_time, double(r.length),
                  static_cast<std::uint32_t>(r.date), r.reserved, r.player_name.c_str(), r.server_name.c_str(),
                  lines.c_str());
    return text;
}

// Only the file's name and GUID come from `r`; the objects are finished JSON and are written in
// the order given.
std::string file_json(const SessionRecord& r, const std::vector<std::string>& objects) {
    std::string list;
    for (const auto& o : objects) list += (list.empty() ? "" : ", ") + o;
    return "{\"file_name\": \"" + r.file_name + "\", \"file_guid\": \"" + r.file_guid.str() + "\", \"objects\": [" +
           list + "]}";
}

// What a reader of each version keeps of the full record.
SessionRecord as_version(const SessionRecord& full, int version) {
    // Starts from a new record, so whatever a version does not store stays at its default, just as
    // in the record that is read.
    SessionRecord r;
    r.name = full.name;
    r.path = full.path;
    r.file_name = full.file_name;
    r.file_guid = full.file_guid;
    r.object_guid = full.object_guid;
    // Versions outside 2 to 5 still give a record, but only its name and the identity of file and
    // object are kept.
    if (version < 2 || version > 5) return r;
    r.master_description = full.master_description;
    r.modifiers = full.modifiers;
    for (const auto& t : full.timelines) r.add_timeline(t->name).states = t->states;
    r.session_description = full.session_description;
    r.end_time = full.end_time;
    if (version >= 4) r.length = full.length;
    // Placed after the length check and before the date: version 2 has neither, version 3 adds
    // date and reserved, version 4 the length, version 5 the two names.
    if (version == 2) return r;
    r.date = full.date;
    r.reserved = full.reserved;
    if (version == 5) {
        r.player_name = full.player_name;
        r.server_name = full.server_name;
    }
    return r;
}

TEST_F(RecordingChecker, EngineReadsEveryVersionTheCheckerWrites) {
    // Versions 1 and 6 lie just outside the range that is understood and cover both ends of it.
    for (int version = 1; version <= 6; ++version) {
        SCOPED_TRACE(version);
        const testkit::TempDir dir;
        SessionRecord full = full_record((dir / "v.QBObjects").string());
        // The value differs from the default of 1, so a version that does store the field cannot
        // pass by leaving it alone.
        full.reserved = 3;  // read back, never interpreted
        const auto layout = dir.write("layout.json", file_json(full, {json_of(full, version)}));
        run("write " + testkit::shell_quote(full.path) + " " + testkit::shell_quote(layout.string()));
        const auto back = game::read_records(full.path, true);
        ASSERT_EQ(back.size(), 1u);
        const SessionRecord expected = as_version(full, version);
        expect_same_fields(expected, *back[0]);
        expect_same_timelines(expected, *back[0]);
    }
}

TEST_F(RecordingChecker, TwoRecordsAndAnotherObjectInOneFile) {
    const testkit::TempDir dir;
    SessionRecord a = full_record((dir / "two.QBObjects").string());
    SessionRecord b = full_record(a.path);
    b.name = "Second";
    b.object_guid = guid(0x70);
    b.timelines.clear();
    const std::string other = "{\"class\": \"Description\", \"guid\": \"" + guid(0x80).str() + "\"}";
    // The foreign object sits between the two recordings, so the reader has to step over it and
    // keep the order. The recordings have different versions, which shows that the version belongs
    // to each object and not to the file.
    const auto layout = dir.write("layout.json", file_json(a, {json_of(a, 4), other, json_of(b, 5)}));
    run("write " + testkit::shell_quote(a.path) + " " + testkit::shell_quote(layout.string()));
    const auto back = game::read_records(a.path, false);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->object_guid, a.object_guid);
    EXPECT_EQ(back[0]->server_name, "") << "version 4";
    EXPECT_EQ(back[1]->name, "Second");
    EXPECT_EQ(back[1]->server_name, b.server_name);
}

}  // namespace
