/*
 * Checks how QBObjects files are read and written, from the header and object table down to single
 * records. ObjectsBuilder makes the bytes, ObjectsFile opens them, and a row from its objects
 * table is handed to object_data(), whose result leads on to children and extended data. Opening
 * walks the header and the table, but records are read when they are asked for, so damage shows up
 * at different moments. Damaged files are made by patching good bytes at places found with
 * layout_of(). qbo::File, a second reader that can also write its model back, serves as the check
 * on the first.
 */
#include "data/objects_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "data/objects_model.h"
#include "testkit/expect.h"
#include "testkit/objects_builder.h"

namespace {

using qb::FormatError;
using qb::ObjectsFile;
using testkit::bytes;
using testkit::expect_error;
using testkit::ObjectsBuilder;
using testkit::Ref;

// Uses the children() that takes a decoded record, which knows neither file nor object name; the
// one that takes a table row puts both in its errors.
std::vector<std::uint32_t> children_of(const ObjectsFile& file, std::uint32_t index) {
    return ObjectsFile::children(file.object_data(file.objects.at(index)));
}

// One file with a bit of everything. Pool entries keep the order in which they were added, so
// guid(100) is 0 and guid(200) is 1, the index that the second link chunk must hold. The packed
// image comes back unpacked, and its flags read 2, while the separate boolean flag comes from
// flag(1).
TEST(ObjectsFile, ReadsTheObjectTableAndData) {
    ObjectsBuilder b;
    b.pool(testkit::guid(100));
    const auto mesh = b.add("Hull", "Mesh\\Standard").text("vertices").ex("ObjExtCon", 4, bytes("ext"));
    const auto image = b.add("Paint", "Image").text("pixels").packed().stamp(12).flag(1);
    b.add("Ship", "Actor")
        .guid(testkit::guid(5))
        .children({mesh, image})
        .link_chunk(1, {})
        .link_chunk(2, {Ref::local(mesh.index()), Ref::pool(b.pool(testkit::guid(200)))});
    const ObjectsFile file = b.open();

    EXPECT_EQ(file.format, 2);
    EXPECT_EQ(file.agent.name, "testkit");
    EXPECT_EQ(file.agent.class_path, "TransferAgent\\Win\\File");
    EXPECT_EQ(file.pool, (std::vector<qb::Guid>{testkit::guid(100), testkit::guid(200)}));
    ASSERT_EQ(file.objects.size(), 3u);
    EXPECT_EQ(file.objects[0].name, "Hull");
    EXPECT_EQ(file.objects[0].class_path, "Mesh\\Standard");
    EXPECT_EQ(file.objects[0].guid, mesh.guid());
    EXPECT_EQ(file.objects[1].flags, 2u);
    EXPECT_EQ(file.objects[1].stamp, 12u);
    EXPECT_TRUE(file.objects[1].flag);
    EXPECT_FALSE(file.objects[0].flag);
    EXPECT_EQ(file.objects[2].guid, testkit::guid(5));

    const auto hull = file.object_data(file.objects[0]);
    EXPECT_EQ(hull.contents, bytes("vertices"));
    ASSERT_EQ(hull.ex.size(), 1u);
    EXPECT_EQ(hull.ex[0].name, bytes("ObjExtCon"));
    // The record holds the entry's name and where to find its payload; kind and bytes are fetched
    // by this second read.
    const auto payload = file.ex_payload(hull.ex[0]);
    EXPECT_EQ(payload.kind, 4);
    EXPECT_EQ(payload.bytes, bytes("ext"));

    EXPECT_EQ(file.object_data(file.objects[1]).contents, bytes("pixels"));  // unpacked
    const auto ship = file.object_data(file.objects[2]);
    EXPECT_EQ(ObjectsFile::children(ship), (std::vector<std::uint32_t>{0, 1}));
    // Links are handed out as raw bytes, so the expected value is both chunks one after the other,
    // the empty one included.
    auto links = testkit::link_chunk(1, {});
    const auto second = testkit::link_chunk(2, {Ref::local(0), Ref::pool(1)});
    links.insert(links.end(), second.begin(), second.end());
    EXPECT_EQ(ship.links, links);
    // Ship, row 2, lists rows 0 and 1 and is listed by nobody.
    EXPECT_EQ(file.parents(), (std::vector<std::uint32_t>{2, 2, ObjectsFile::kNoParent}));
}

TEST(ObjectsFile, SignatureFormatAndHeaderVersion) {
    // Edits the model behind the builder before the bytes are made, which allows header values
    // that no ordinary file has.
    auto with = [](auto edit) {
        ObjectsBuilder b;
        b.add("A", "B");
        edit(b.model());
        return b.bytes();
    };
    // With or without its final NUL the signature parses the same.
    const ObjectsFile without_nul([] { ObjectsBuilder b; b.add("A", "B"); b.signature_without_nul(); return b.bytes(); }());
    EXPECT_EQ(without_nul.objects.at(0).name, "A");

    const struct {
        const char* name;
        qb::Bytes bytes;
        std::string message;
    } cases[] = {
        {"old signature", with([](qbo::File& f) { f.signature = bytes("Quenvartis Bolravinthexa Objects File"); }),
         "unsupported QBObjects format 0"},
        {"other signature", with([](qbo::File& f) { f.signature = bytes({'Q', 'B', 'x', 0}); }),
         "not a QBObjects file: \"QBx\""},
        {"format 3", with([](qbo::File& f) { f.format = 3; }), "unsupported QBObjects format 3"},
        {"format 1", with([](qbo::File& f) { f.format = 1; }), "unsupported QBObjects format 1"},
        {"header version 8", with([](qbo::File& f) { f.header_version = 8; }),
         "unsupported transfer agent header version 8"},
        {"empty", {}, "Contents: read of 4 bytes at 0 exceeds size 0"},
    };
    // The old signature is reported as format 0 although the format field was not touched, so the
    // signature decides first. A signature that is neither is quoted in the message without its
    // NUL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<FormatError>([&] { ObjectsFile{c.bytes}; }, c.message);
    }
}

// An unknown header version is refused, but an unknown contents version or info version is not.
// Unknown bytes after the known fields are stepped over in the info records, contents, header and
// agent, and bytes after the last record do no harm.
TEST(ObjectsFile, LenientAboutWhatItDoesNotNeed) {
    ObjectsBuilder b;
    b.add("Five", "C").info_version(5).text("still here").info_tail(bytes("tail"));
    b.add("One", "C").info_version(1).text("one");
    b.contents_version(3).contents_tail(bytes("unknown")).header_tail(bytes("ht")).trailing(bytes("tr"));
    b.agent_info().ext_tail = bytes("xt");
    auto file_bytes = b.bytes();
    testkit::put_u32(file_bytes, testkit::layout_of(file_bytes).agent_entries_at, 9);  // ignored

    const ObjectsFile file(file_bytes);
    ASSERT_EQ(file.objects.size(), 2u);
    // An unknown info version reads no fields but keeps its data offset.
    EXPECT_EQ(file.objects[0].name, "");
    // The empty fields come from info version 5, which the reader does not know. Version 1 below
    // is known and has a name, but no GUID, so that stays zero.
    EXPECT_EQ(file.objects[0].class_path, "");
    EXPECT_TRUE(file.objects[0].guid.is_zero());
    EXPECT_EQ(file.object_data(file.objects[0]).contents, bytes("still here"));
    EXPECT_EQ(file.objects[1].name, "One");
    EXPECT_TRUE(file.objects[1].guid.is_zero());
    EXPECT_EQ(file.object_data(file.objects[1]).contents, bytes("one"));
    EXPECT_TRUE(file.pool.empty());
}

// A table without rows is valid, and parents() has one entry for each row, so it is empty too.
TEST(ObjectsFile, NoObjects) {
    const ObjectsFile file = ObjectsBuilder().open();
    EXPECT_TRUE(file.objects.empty());
    EXPECT_TRUE(file.parents().empty());
}

// The packed mark is the bit of value 2. Flags 6 are 4 + 2 and give the unpacked "abc"; flags 4
// lack the bit, so contents that happen to be a packed stream come back as stored.
TEST(ObjectsFile, PackedOnlyWithFlagsBitOne) {
    ObjectsBuilder b;
    b.add("Six", "C").text("abc").flags(6);
    b.add("Four", "C").contents(testkit::pack_stored(bytes("abc"))).flags(4);
    const ObjectsFile file = b.open();
    EXPECT_EQ(file.object_data(file.objects[0]).contents, bytes("abc"));
    EXPECT_EQ(file.object_data(file.objects[1]).contents, testkit::pack_stored(bytes("abc")));
}

// Pool references, the none reference and empty kinds are passed over without ending the list. An
// index is not compared with the table: 300 is returned although there are eight objects, so a
// caller must test the range before using it.
TEST(ObjectsFile, ChildrenTakeLocalReferencesOnly) {
    ObjectsBuilder b;
    for (int i = 0; i < 8; ++i) b.add("O" + std::to_string(i), "C");
    b.object(0).child_refs({Ref::local(1), Ref::pool(0), Ref::none(), Ref::empty_kind(7), Ref::local16(2),
                            Ref::pool16(3), Ref::pool32(4), Ref::local(300)});
    b.object(1).child_refs({Ref::local(3)}, 2);  // chunk id 2: no children
    b.object(2).children_bytes(testkit::chunk(1, testkit::ref_run({Ref::local(4), Ref::local(5)}, true)));
    b.object(2).model().children.push_back(1);  // after the chunk: never read
    const ObjectsFile file = b.open();
    EXPECT_EQ(children_of(file, 0), (std::vector<std::uint32_t>{1, 2, 300}));
    EXPECT_TRUE(children_of(file, 1).empty());
    EXPECT_EQ(children_of(file, 2), (std::vector<std::uint32_t>{4, 5}));
    EXPECT_TRUE(children_of(file, 3).empty());  // empty children bytes
    // The presence byte 0 ends the run before the chunk does.
    auto run = testkit::ref_run({Ref::local(4)}, true);
    // The added bytes would be one more child if the run went on: 1 says that a reference follows,
    // and 55 is local index 55 - 50 = 5. They lie after the 0 and still inside the chunk, so only
    // 4 comes back.
    run.push_back(1);
    run.push_back(50 + 5);
    b.object(2).children_bytes(testkit::chunk(1, run));
    EXPECT_EQ(children_of(b.open(), 2), (std::vector<std::uint32_t>{4}));
}

// Objects 3 and 7 both list object 1, and the later row wins, so its parent is 7. The index 8 is
// one past the last row and must not be written to the result.
TEST(ObjectsFile, ParentIsTheLastListingObject) {
    ObjectsBuilder b;
    for (int i = 0; i < 8; ++i) b.add("O" + std::to_string(i), "C");
    b.object(3).children({1, 8});  // 8 is the object count: ignored
    b.object(7).children({1, 2});
    const auto parents = b.open().parents();
    const auto none = ObjectsFile::kNoParent;
    EXPECT_EQ(parents, (std::vector<std::uint32_t>{none, 7, 7, none, none, none, none, none}));
}

// One final NUL is dropped from a stored name before it is compared, so "VMC2\0" and "VMC2" are
// the same name and the first entry wins. A lone NUL is found as the empty name, and "Two\0\0"
// only as "Two\0". A prefix such as "VMC" does not match, and a name that is absent gives an empty
// result. The string views carry their length because a plain literal would end at the first NUL.
TEST(ObjectsFile, ExtendedDataByName) {
    ObjectsBuilder b;
    b.add("A", "C")
        .ex("Other", 1, bytes("o"))
        .ex(std::string_view("VMC2\0", 5), 13, bytes("compiled"))
        .ex("VMC2", 14, bytes("second"))
        .ex(std::string_view("\0", 1), 2, bytes("lone nul"))
        .ex(std::string_view("Two\0\0", 5), 3, bytes("two nuls"));
    const ObjectsFile file = b.open();
    const auto data = file.object_data(file.objects[0]);
    EXPECT_EQ(file.ex_payload(data, "VMC2")->bytes, bytes("compiled"));
    EXPECT_EQ(file.ex_payload(data, "VMC2")->kind, 13);
    EXPECT_EQ(file.ex_payload(data, "")->bytes, bytes("lone nul"));
    EXPECT_EQ(file.ex_payload(data, std::string_view("Two\0", 4))->bytes, bytes("two nuls"));
    EXPECT_FALSE(file.ex_payload(data, "Two"));
    EXPECT_FALSE(file.ex_payload(data, "VMC"));
    EXPECT_FALSE(file.ex_payload(data, "Missing"));
}

TEST(ObjectsFile, DamagedRecordsFailWhenRead) {
    ObjectsBuilder b;
    b.add("A", "C").ex("E", 1, bytes("p"));
    b.add("B", "C");
    const auto good = b.bytes();
    const auto layout = testkit::layout_of(good);
    // Changes one 32-bit value in a copy of the good bytes and opens the result. The opening has
    // to succeed, since record and payload offsets are not looked at before their record or
    // payload is read.
    auto put = [&](std::size_t at, std::uint32_t v) {
        auto bytes = good;
        testkit::put_u32(bytes, at, v);
        return ObjectsFile(bytes);
    };
    const auto size = std::to_string(good.size());

    // A data offset is tested only when that object's record is read.
    const auto past = put(layout.data_offset_at[1], std::uint32_t(good.size() + 1));
    // The undamaged neighbour still reads. parents() needs the children of the whole table, so it
    // meets the bad offset as well.
    EXPECT_EQ(past.object_data(past.objects[0]).contents, bytes({}));
    expect_error<FormatError>([&] { past.object_data(past.objects[1]); }, "Contents: seek past end");
    expect_error<FormatError>([&] { past.parents(); }, "Contents: seek past end");

    // Two bytes before the end is a legal place to seek to, but the first 4-byte length of the
    // record does not fit there.
    const auto near_end = put(layout.data_offset_at[1], std::uint32_t(good.size() - 2));
    expect_error<FormatError>([&] { near_end.object_data(near_end.objects[1]); },
                              "Contents: read of 4 bytes at " + std::to_string(good.size() - 2) +
                                  " exceeds size " + size);

    // Here the record is intact and lists its entry; what fails is the later read of the payload's
    // kind byte, at the very end of the file.
    const auto payload = put(layout.payload_offset_at[0][0], std::uint32_t(good.size()));
    const auto entry = payload.object_data(payload.objects[0]).ex.at(0);
    expect_error<FormatError>([&] { payload.ex_payload(entry); },
                              "Contents: read of 1 bytes at " + size + " exceeds size " + size);

    // A hostile entry count reserves nothing and fails on the entries: here
    // the only record, with empty blocks, ends the file.
    ObjectsBuilder last;
    last.add("A", "C");
    auto hostile = last.bytes();
    // The three empty blocks at the start of the record are three 4-byte lengths of 0, so the
    // entry count stands 12 bytes into it. It is the last value in the file, so the first entry
    // already fails at the file's size.
    testkit::put_u32(hostile, testkit::get_u32(hostile, testkit::layout_of(hostile).data_offset_at[0]) + 12,
                     0xFFFFFFFF);
    const ObjectsFile entries(hostile);
    const auto hostile_size = std::to_string(hostile.size());
    expect_error<FormatError>([&] { entries.object_data(entries.objects[0]); },
                              "Contents: read of 4 bytes at " + hostile_size + " exceeds size " + hostile_size);

    // The bad method byte is noticed when the record is unpacked; open() does not complain.
    ObjectsBuilder bad_packing;
    bad_packing.add("P", "C").packed_stream(bytes({9}));
    const auto file = bad_packing.open();
    expect_error<FormatError>([&] { file.object_data(file.objects[0]); },
                              "Contents: unsupported compression method 9");
}

TEST(ObjectsFile, ANamedFileNamesItselfAndTheObjectInEveryReadOfARecord) {
    ObjectsBuilder b;
    b.add("Hull", "Mesh\\Standard");
    b.add("", "C");
    b.add("Ship", "Actor");
    // The children blocks claim more bytes than they hold.
    b.object(1).children_bytes(testkit::chunk(1, bytes({1})));
    // Chunk id 1 with a stated size of 9 but one byte of body. That byte, 1, says that a reference
    // follows, and its kind byte would be at position 3, past the end.
    b.object(2).children_bytes(bytes({1, 9, 1}));
    const ObjectsFile file(qb::FileBytes::hold(b.bytes()), "Ship.QBObjects");
    expect_error<FormatError>([&] { file.children(file.objects[2]); },
                              "Ship.QBObjects: Ship: Contents: read of 1 bytes at 3 exceeds size 3");
    // An object without a name is named by its file alone.
    const std::string unnamed_object = "Ship.QBObjects: Contents: read of 1 bytes at 3 exceeds size 3";
    expect_error<FormatError>([&] { file.children(file.objects[1]); }, unnamed_object);
    // Rows are read in order, so parents() stops at row 1, the object without a name, before it
    // gets to Ship.
    expect_error<FormatError>([&] { file.parents(); }, unnamed_object);
    EXPECT_TRUE(file.children(file.objects[0]).empty());
    // Bytes from no file say only what failed.
    const ObjectsFile unnamed(b.bytes());
    expect_error<FormatError>([&] { unnamed.children(unnamed.objects[2]); },
                              "Contents: read of 1 bytes at 3 exceeds size 3");
}

// The text is built as file, then what, then reason, joined by ": ", and an empty part is left out
// with its separator. A name already at the start of the reason is not repeated, but it has to be
// followed by the separator: a reason that is just "Menu.QBObjects" is kept whole.
TEST(ErrorInFile, NamesTheFileOnceAndWhatFailedAfterIt) {
    ObjectsBuilder b;
    b.add("A", "C");
    const ObjectsFile file(qb::FileBytes::hold(b.bytes()), "Menu.QBObjects");
    const struct {
        const char* what;
        const char* reason;
        const char* text;
    } cases[] = {
        {"Area", "Mesh: vertex index out of range", "Menu.QBObjects: Area: Mesh: vertex index out of range"},
        {"", "no FighterModel found", "Menu.QBObjects: no FighterModel found"},
        // The file named by the reader's message already is not named twice,
        // nor the object it names after it.
        {"Area", "Menu.QBObjects: Mesh: bad", "Menu.QBObjects: Area: Mesh: bad"},
        {"Area", "Menu.QBObjects: Area: Contents: seek past end", "Menu.QBObjects: Area: Contents: seek past end"},
        {"font F", "Menu.QBObjects: Glyphs: Contents: seek past end",
         "Menu.QBObjects: font F: Glyphs: Contents: seek past end"},
        // Another file's message keeps its name.
        {"Area", "Other.QBObjects: Contents: seek past end", "Menu.QBObjects: Area: Other.QBObjects: Contents: seek past end"},
        {"Area", "Menu.QBObjects", "Menu.QBObjects: Area: Menu.QBObjects"},
    };
    for (const auto& c : cases) EXPECT_EQ(qb::error_in_file(file, c.what, c.reason), c.text) << c.reason;
    // A file opened from plain bytes has no name to put in front.
    EXPECT_EQ(qb::error_in_file(ObjectsFile(b.bytes()), "Area", "Mesh: bad"), "Area: Mesh: bad");

    // The kind stays: a reader's error is still one, any other error a
    // runtime error.
    expect_error<FormatError>([&] { qb::rethrow_in_file(file, "A", FormatError("Mesh: bad")); },
                              "Menu.QBObjects: A: Mesh: bad");
    // The more specific error type must survive too, so that a caller who catches
    // ObsoleteCompression still can.
    expect_error<qb::ObsoleteCompression>(
        [&] { qb::rethrow_in_file(file, "A", qb::ObsoleteCompression("Contents: obsolete")); },
        "Menu.QBObjects: A: Contents: obsolete");
    try {
        // A logic_error does not derive from runtime_error, so the one caught below is a new
        // exception with the extended text. The FormatError handler stands first because handlers
        // are tried in order, and a reader's error that is also a runtime error would otherwise
        // pass unnoticed.
        qb::rethrow_in_file(file, "", std::logic_error("no FighterModel found"));
    } catch (const FormatError&) {
        ADD_FAILURE() << "a runtime error became a reader's error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Menu.QBObjects: no FighterModel found");
    }
}

TEST(ObjectsFile, DamagedHeaders) {
    // The header chunk's size, one byte at 53 in a small file, points past the block.
    ObjectsBuilder b;
    b.add("A", "C");
    auto file = b.bytes();
    // Makes sure the size is in its one-byte form and smaller than 250, so that the change really
    // makes the chunk longer.
    ASSERT_LT(file[53], 250);
    file[53] = 250;
    expect_error<FormatError>([&] { ObjectsFile{file}; }, "Contents: seek past end");

    // A hostile object count: the header holds one record, then runs out.
    auto counted = b.bytes();
    // The 32-bit length of the header block is at 48 and the block itself starts at 52. Positions
    // in errors from inside the block count from its start, which is why the message below gives
    // header_length for both position and size.
    const auto header_length = testkit::get_u32(counted, 48);
    testkit::put_u32(counted, 87 + counted[55], 0xFFFFFFFF);  // see the exact reader's test
    expect_error<FormatError>([&] { ObjectsFile{counted}; },
                              "Contents: read of 1 bytes at " + std::to_string(header_length) +
                                  " exceeds size " + std::to_string(header_length));

    // A truncated file fails inside the header block.
    auto truncated = b.bytes();
    // Eight bytes of the header block are left. The block is taken in one read, so this error
    // counts from the start of the file: header_length bytes at 52.
    truncated.resize(60);
    expect_error<FormatError>([&] { ObjectsFile{truncated}; },
                              "Contents: read of " + std::to_string(header_length) + " bytes at 52 exceeds size 60");
}

// A table whose rows all name one record reads (and unpacks) it once: every
// row gets the same decoded record, not a copy of its own.
TEST(ObjectsFile, RowsNamingOneRecordShareIt) {
    qb::Bytes text(4096);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = std::uint8_t(i * 31);
    // Both forms are tried: sharing has to hold for a record that must be unpacked and for one
    // that is stored plainly.
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed);
        ObjectsBuilder b;
        for (int i = 0; i < 64; ++i) {
            auto o = b.add("O", "C").contents(text).link_chunk(2, {Ref::local(0)}).ex("E", 1, bytes("p"));
            if (packed) o.packed();
        }
        auto shared = b.bytes();
        // Points the 64 rows at a single record; the rows themselves stay separate.
        testkit::name_one_record(shared);
        const ObjectsFile file(shared);
        const ObjectsFile::ObjectData& first = file.object_data(file.objects[0]);
        EXPECT_EQ(first.contents, text);
        // Comparing addresses, not contents, is the point: 64 equal copies would pass a comparison
        // of values. It also means that object_data() returns a reference into the file object,
        // which callers must not outlive.
        for (const auto& info : file.objects) EXPECT_EQ(&file.object_data(info), &first);
    }
}

// A failed record must not be remembered as an empty or half-read one. Two rounds over two rows
// that share the record ask four times and get the same message.
TEST(ObjectsFile, RecordThatFailsRaisesTheSameErrorEachTime) {
    ObjectsBuilder b;
    b.add("Bad", "C").packed_stream(bytes({9}));
    b.add("Bad too", "C").packed_stream(bytes({9}));
    auto shared = b.bytes();
    testkit::name_one_record(shared);
    const ObjectsFile file(shared);
    for (int i = 0; i < 2; ++i)
        for (const auto& info : file.objects)
            expect_error<FormatError>([&] { file.object_data(info); }, "Contents: unsupported compression method 9");
}

// A copy decodes its records anew and has its own addresses, so references taken from the original
// do not lead into it. A move carries the decoded records along, so a pointer taken before it is
// still the record of the moved-to file.
TEST(ObjectsFile, CopiesAndMovesKeepReadingAlike) {
    ObjectsBuilder b;
    b.add("A", "C").text("abc");
    const ObjectsFile original = b.open();
    const ObjectsFile::ObjectData& before = original.object_data(original.objects[0]);
    const ObjectsFile copy = original;
    EXPECT_NE(&copy.object_data(copy.objects[0]), &before);
    EXPECT_EQ(copy.object_data(copy.objects[0]).contents, bytes("abc"));
    ObjectsFile source = b.open();
    const ObjectsFile::ObjectData* read = &source.object_data(source.objects[0]);
    const ObjectsFile moved = std::move(source);
    EXPECT_EQ(&moved.object_data(moved.objects[0]), read);
}

// The rows are made on the first look at them. A copy or a move taken
// before that or after reads the same rows, and threads that look first at
// once all get the one table.
TEST(ObjectsFile, RowsMadeOnFirstLookReadAlike) {
    constexpr int kRows = 200;
    ObjectsBuilder b;
    for (int i = 0; i < kRows; ++i)
        b.add("Object " + std::to_string(i), "Class\\Path").guid(testkit::guid(std::uint32_t(i))).stamp(i);
    b.object(3).info_version(1);  // a row without a GUID
    const auto bytes = b.bytes();
    // Row 3 has info version 1, which has neither GUID nor stamp, so zeros are expected there
    // although the builder was given both; name and class path are read as in the other rows.
    const auto expect_rows = [&](const ObjectsFile& file) {
        ASSERT_EQ(file.objects.size(), std::size_t(kRows));
        for (int i = 0; i < kRows; ++i) {
            SCOPED_TRACE(i);
            const auto& info = file.objects[std::size_t(i)];
            EXPECT_EQ(info.name, "Object " + std::to_string(i));
            EXPECT_EQ(info.class_path, "Class\\Path");
            EXPECT_EQ(info.guid, i == 3 ? qb::Guid{} : testkit::guid(std::uint32_t(i)));
            EXPECT_EQ(info.stamp, i == 3 ? 0u : std::uint32_t(i));
        }
    };

    // The order matters: the copy and the move are taken here, before expect_rows() looks at a row
    // of either source, so they start from files whose rows are not yet made.
    const ObjectsFile unread(bytes);
    const ObjectsFile copied_unread = unread;
    ObjectsFile source(bytes);
    const ObjectsFile moved_unread = std::move(source);
    expect_rows(unread);
    // By now the rows of unread have been made, so this is the other case, a copy taken after the
    // first look.
    const ObjectsFile copied_read = unread;
    ObjectsFile read_source(bytes);
    expect_rows(read_source);
    const qb::ObjectInfo* kept = &read_source.objects[0];
    const ObjectsFile moved_read = std::move(read_source);
    // The rows move with the file and keep their addresses, so pointers to them stay good.
    EXPECT_EQ(&moved_read.objects[0], kept);
    for (const ObjectsFile* file : {&copied_unread, &moved_unread, &copied_read, &moved_read}) expect_rows(*file);

    const ObjectsFile shared(bytes);
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not move. Nothing has looked at the rows of shared yet, which makes the eight threads
    // compete for the first look.
    std::vector<const qb::ObjectInfo*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] { seen[t] = &shared.objects[kRows - 1]; });
    // The joins must come before seen is read; without them the loop below would race with the
    // writes.
    for (auto& thread : threads) thread.join();
    for (const auto* row : seen) EXPECT_EQ(row, seen[0]);
    expect_rows(shared);
}

// Every row is walked when the file is opened: a fault in the last one
// ends the opening, as reading that row would.
TEST(ObjectsFile, AFaultInTheLastRowFailsTheOpening) {
    ObjectsBuilder b;
    for (int i = 0; i < 50; ++i) b.add("O", "C");
    auto file = b.bytes();
    const auto layout = testkit::layout_of(file);
    // The byte before the last row's data offset is the size of its extension. The rows before it
    // stay good, so the fault is found only if the walk goes to the end.
    file[layout.data_offset_at.back() - 1] = 250;  // the last row's extension runs past the header
    expect_error<FormatError>([&] { ObjectsFile{file}; }, "Contents: seek past end");
}

TEST(ObjectsFile, ConstReadsLeaveTheBytesAlone) {
    ObjectsBuilder b;
    b.add("A", "C").text("abc").ex("E", 1, bytes("p"));
    b.add("B", "C").children({0});
    b.add("Bad", "C").packed_stream(bytes({9}));
    const ObjectsFile file = b.open();
    const auto before = file.bytes();
    // A separate copy is needed because before is a view of the file's own bytes and would show a
    // change on both sides of the comparison.
    const qb::Bytes copy(before.begin(), before.end());
    const auto data = file.object_data(file.objects[0]);
    file.ex_payload(data, "E");
    file.children(file.object_data(file.objects[1]));
    // A read that fails half-way must leave the bytes alone as well.
    expect_error<FormatError>([&] { file.object_data(file.objects[2]); }, "Contents: unsupported compression method 9");
    EXPECT_EQ(file.bytes().data(), before.data());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), file.bytes().begin(), file.bytes().end()));
}

// ---- both readers agree on what the writer makes -----------------------------------

void expect_readers_agree(const qb::Bytes& bytes) {
    // The same bytes go through both readers. The loading reader gives plain text and unpacked
    // contents, while the exact one keeps names as stored, so its text accessors are used for the
    // comparison.
    const ObjectsFile loading(bytes);
    const auto exact = qbo::File::read(bytes);
    // Fatal, because the loops index both tables with the same i. It leaves only this helper, and
    // the calling test goes on to its next file.
    ASSERT_EQ(loading.objects.size(), exact.objects.size());
    // The GUIDs are known before the rows are made, and stay the rows' own.
    for (std::size_t i = 0; i < exact.objects.size(); ++i)
        EXPECT_EQ(loading.objects.guid(i).bytes, exact.objects[i].info.guid.bytes) << i;
    EXPECT_EQ(loading.agent.name, exact.agent.name_text());
    ASSERT_EQ(loading.pool.size(), exact.pool.size());
    for (std::size_t i = 0; i < exact.pool.size(); ++i) EXPECT_EQ(loading.pool[i].bytes, exact.pool[i].bytes);
    for (std::size_t i = 0; i < exact.objects.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& info = loading.objects[i];
        const auto& o = exact.objects[i];
        EXPECT_EQ(info.name, o.info.name_text());
        EXPECT_EQ(info.class_path, o.info.class_text());
        EXPECT_EQ(info.guid.bytes, o.info.guid.bytes);
        // Asked again now that the row exists: the quick lookup and the row must give the same
        // GUID.
        EXPECT_EQ(loading.objects.guid(i), info.guid);
        // The exact reader keeps the flag as a number, and the loading reader turns a value other
        // than 0 into true.
        EXPECT_EQ(info.flag, o.info.flag != 0);
        EXPECT_EQ(info.stamp, o.info.stamp);
        EXPECT_EQ(info.flags, o.info.flags);
        EXPECT_EQ(info.data_offset, o.info.data_offset);
        const auto data = loading.object_data(info);
        EXPECT_EQ(data.contents, o.contents);
        EXPECT_EQ(data.links, o.links);
        EXPECT_EQ(data.children, o.children);
        ASSERT_EQ(data.ex.size(), o.ex.size());
        for (std::size_t j = 0; j < o.ex.size(); ++j) {
            EXPECT_EQ(data.ex[j].name, o.ex[j].name);
            const auto payload = loading.ex_payload(data.ex[j]);
            EXPECT_EQ(payload.kind, o.ex[j].kind);
            EXPECT_EQ(payload.bytes, o.ex[j].payload);
        }
    }
}

TEST(ObjectsFile, AgreesWithTheExactReader) {
    ObjectsBuilder rich;
    const auto leaf = rich.add("Leaf", "Mesh\\Standard").text("leaf").ex("ObjExtCon", 3, bytes("xyz"));
    rich.add("Packed", "Image").text("packed").packed().stamp(3).flag(2);
    rich.add("Root", "Actor").children({leaf}).link_chunk(2, {Ref::pool(rich.pool(testkit::guid(1)))});
    // Takes a copy of rich and changes the copy, so the same objects are tested in their plain
    // form and with wide sizes, older info versions and unknown bytes after the known fields.
    ObjectsBuilder odd = rich;
    odd.signature_without_nul().wide_header_size().wide_contents_size().header_tail(bytes("h"));
    odd.object(0).info_version(2).wide_size().info_tail(bytes("t")).ext_tail(bytes("e"));
    odd.object(1).info_version(3);
    odd.trailing(bytes("after"));
    // 300 rows need local indexes and counts beyond one byte. Contents run from 0 bytes in the
    // first object to 897 in the last, so the empty block is covered as well.
    ObjectsBuilder big;
    for (int i = 0; i < 300; ++i)
        big.add("Object " + std::to_string(i), "Class").contents(qb::Bytes(std::size_t(i) * 3, std::uint8_t(i)));

    for (const auto* builder : {&rich, &odd, &big}) expect_readers_agree(builder->bytes());
}

TEST(ObjectsFile, SampleFilesReadAlikeAndWriteBack) {
    for (const auto& sample : testkit::sample_objects_files()) {
        expect_readers_agree(sample);
        const auto exact = qbo::File::read(sample);
        EXPECT_TRUE(exact.notes.empty());
        // Writing the model back must give the same file byte for byte, which is stricter than two
        // readers agreeing. The empty notes above show that the reader had nothing to remark on.
        EXPECT_EQ(exact.write(), sample);
    }
}

// ---- writing -----------------------------------------------------------------------

TEST(WriteObjectsFile, EmptyObjectList) {
    const auto file = qb::write_objects_file("Recorder", testkit::guid(9), {});
    const auto header_length = testkit::get_u32(file, 48);
    // Without objects nothing follows the header block, so the file is the 52 bytes before it and
    // the block itself.
    EXPECT_EQ(file.size(), 52 + header_length);
    const ObjectsFile read(file);
    EXPECT_TRUE(read.objects.empty());
    EXPECT_EQ(read.agent.name, "Recorder");
    EXPECT_EQ(read.agent.class_path, "TransferAgent\\Win\\File");
    EXPECT_EQ(read.agent.guid, testkit::guid(9));
    EXPECT_EQ(read.agent.data_offset, 0u);
    const auto exact = qbo::File::read(file);
    EXPECT_EQ(exact.signature.size(), 39u);
    // The writer stores the name with a final NUL, which the loading reader above took off again.
    EXPECT_EQ(exact.agent.name, bytes({'R', 'e', 'c', 'o', 'r', 'd', 'e', 'r', 0}));
    EXPECT_EQ(exact.pool_flag, 1);
    EXPECT_EQ(exact.end_flag, 1);
}

TEST(WriteObjectsFile, ObjectsAsGiven) {
    // The last value is the flags word. The children block is given ready-made as a chunk that
    // lists object 1, the second object of this file.
    qb::NewObject record{"Session", "SessionRecord", testkit::guid(1), bytes("timeline"), bytes("links"),
                         testkit::children_chunk(std::vector<std::uint32_t>{1}), 0};
    // With flags 2 the caller supplies contents that are already packed. The writer does not pack
    // them, so setting the bit on plain bytes would make a record that the reader then tries to
    // unpack.
    qb::NewObject packed{"", "Blob", testkit::guid(2), testkit::pack_stored(bytes("abc")), {}, {}, 2};
    const auto file = qb::write_objects_file("Recorder", testkit::guid(9), {record, packed});

    const auto exact = qbo::File::read(file);
    EXPECT_TRUE(exact.notes.empty());
    ASSERT_EQ(exact.objects.size(), 2u);
    EXPECT_EQ(exact.objects[0].info.name, bytes({'S', 'e', 's', 's', 'i', 'o', 'n', 0}));
    EXPECT_TRUE(exact.objects[1].info.name.empty());  // the empty name is a block of length 0
    EXPECT_EQ(exact.objects[1].packed, testkit::pack_stored(bytes("abc")));  // stored as given

    const ObjectsFile read(file);
    EXPECT_EQ(read.objects[0].class_path, "SessionRecord");
    EXPECT_EQ(read.objects[1].guid, testkit::guid(2));
    const auto data = read.object_data(read.objects[0]);
    EXPECT_EQ(data.contents, bytes("timeline"));
    EXPECT_EQ(data.links, bytes("links"));
    EXPECT_EQ(ObjectsFile::children(data), (std::vector<std::uint32_t>{1}));
    // The loading reader sees the bit and unpacks what the exact reader showed as stored.
    EXPECT_EQ(read.object_data(read.objects[1]).contents, bytes("abc"));
    // Session lists row 1, so that row's parent is 0, and Session itself has none.
    EXPECT_EQ(read.parents(), (std::vector<std::uint32_t>{ObjectsFile::kNoParent, 0}));
}

TEST(NewGuid, SuccessiveGuidsDiffer) {
    const auto a = qb::new_guid();
    const auto b = qb::new_guid();
    EXPECT_NE(a, b);
    // A zero GUID is what a row without one reads as, so a new GUID must differ from it.
    EXPECT_FALSE(a.is_zero());
}

}  // namespace
