/*
 * Checks that an objects file can be parsed into a qbo::File model and written back without loss,
 * along with the text conversions the model relies on. ObjectsBuilder makes the input bytes.
 * layout_of finds the offset fields in them, so a test can patch one field and leave the rest
 * valid. The patched bytes then go through File::read, which either fails with a stated message or
 * yields a model whose fields, notes and trailing bytes are compared. Writer tests run the other
 * way, from a model to bytes, and often read the result again. Offsets computed by hand assume the
 * signature length used in that test.
 */
#include "data/objects_model.h"

#include <gtest/gtest.h>

#include "testkit/expect.h"
#include "testkit/objects_builder.h"

namespace {

using qbo::ChunkSize;
using qbo::Error;
using testkit::bytes;
using testkit::expect_error;
using testkit::ObjectsBuilder;
using testkit::Ref;

// Copies n bytes starting at offset at. The caller must keep at + n within b, because the
// iterators are formed without a range check.
qbo::Bytes sub(const qbo::Bytes& b, std::size_t at, std::size_t n) {
    return qbo::Bytes(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
}

// A file with a bit of everything the format carries.
ObjectsBuilder rich_file() {
    // The order of the add calls matters: tests address Leaf, Packed and Root as objects 0, 1 and
    // 2, and Root needs the references of the other two for its children.
    ObjectsBuilder b;
    const auto leaf = b.add("Leaf", "Mesh\\Standard").text("leaf data").ex("ObjExtCon", 3, bytes("xyz"));
    const auto packed = b.add("Packed", "Image").text("packed contents").packed();
    // The explicit length 5 in the first extended data name keeps its NUL, which a plain literal
    // would lose. The second entry has an empty name and payload, so the last payload in the file
    // is the smallest possible one.
    b.add("Root", "Actor")
        .children({leaf, packed})
        .link_chunk(1, {})
        .link_chunk(2, {Ref::local(0), Ref::pool(b.pool(testkit::guid(7)))})
        .ex(std::string_view("VMC2\0", 5), 13, bytes("class"))
        .ex("", 0, {})
        .stamp(77)
        .flag(1);
    return b;
}

// ---- text helpers --------------------------------------------------------------

TEST(ObjectsModelText, StoredBytesDropOneFinalNul) {
    // Exactly one final NUL goes: seven stored bytes ending in two NULs give six characters, the
    // last still a NUL. That expected string needs its explicit length, or it would end at the
    // NUL.
    const struct {
        qbo::Bytes stored;
        std::string text;
    } cases[] = {
        {bytes({'a', 'b', 'c', 'd', 'e', 0}), "abcde"},
        {bytes({'a', 'b', 'c', 'd', 'e', 0, 0}), std::string("abcde\0", 6)},
        {bytes("abcde"), "abcde"},
        {{}, ""},
        {bytes({0}), ""},
    };
    for (const auto& c : cases) {
        qbo::Info info;
        info.name = c.stored;
        info.class_path = c.stored;
        EXPECT_EQ(info.name_text(), c.text);
        EXPECT_EQ(info.class_text(), c.text);
    }
}

// The first three groups print their bytes in reverse, so stored 00 01 02 03 reads 03020100 and 04
// 05 reads 0504. The last eight bytes print in stored order. Parsing takes braces, upper case and
// a form without dashes.
TEST(ObjectsModelText, GuidTextRoundTrips) {
    qbo::Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[std::size_t(i)] = std::uint8_t(i);
    EXPECT_EQ(g.str(), "03020100-0504-0706-0809-0a0b0c0d0e0f");
    for (const char* text : {"03020100-0504-0706-0809-0a0b0c0d0e0f", "{03020100-0504-0706-0809-0a0b0c0d0e0f}",
                             "03020100-0504-0706-0809-0A0B0C0D0E0F", "030201000504070608090a0b0c0d0e0f"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(qbo::Guid::parse(text), g);
    }
}

TEST(ObjectsModelText, GuidParseFailures) {
    expect_error<Error>([] { qbo::Guid::parse(""); }, "not a GUID: \"\"");
    expect_error<Error>([] { qbo::Guid::parse("{0302}"); }, "not a GUID: \"{0302}\"");
    // This text is 32 characters long, so it gets past a length test and fails on its first
    // character. The bad digit is reported even though the 31 characters other than the space are
    // also an odd number.
    expect_error<Error>([] { qbo::Guid::parse("g3020100050407060809 a0b0c0d0e0f"); }, "bad hex digit 'g'");
    // Spaces count as characters but decode to nothing: too few bytes.
    expect_error<Error>([] { qbo::Guid::parse("0302010005040706080 a0b0c0d0e0f "); },
                        "not a GUID: \"0302010005040706080 a0b0c0d0e0f \"");
}

TEST(ObjectsModelText, Hex) {
    EXPECT_EQ(qbo::to_hex(bytes({0x00, 0xFF, 0x10})), "00ff10");
    EXPECT_EQ(qbo::to_hex({}), "");
    EXPECT_EQ(qbo::from_hex("0a 1B\n"), bytes({0x0A, 0x1B}));
    // White space may even split the two digits of one byte. Only some of it is skipped, though:
    // the vertical tab tested below counts as a bad digit.
    EXPECT_EQ(qbo::from_hex("a b"), bytes({0xAB}));
    EXPECT_EQ(qbo::from_hex(""), bytes({}));
    expect_error<Error>([] { qbo::from_hex("abc"); }, "hex text has an odd number of digits");
    expect_error<Error>([] { qbo::from_hex("0x10"); }, "bad hex digit 'x'");
    expect_error<Error>([] { qbo::from_hex("0\v"); }, "bad hex digit '\v'");
    // A single character is also an odd count, so this shows that digits are checked before their
    // number is.
    expect_error<Error>([] { qbo::from_hex("\xE9"); }, "bad hex digit '\xE9'");
}

// Two kinds of failure have separate messages. A complete two-byte sequence above U+00FF names its
// code point, while a three-byte sequence, a cut-off one or a stray continuation byte quotes the
// whole text.
TEST(ObjectsModelText, Latin1AndUtf8) {
    EXPECT_EQ(qbo::latin1_to_utf8(bytes({'a', 0xE9})), "a\xC3\xA9");
    EXPECT_EQ(qbo::utf8_to_latin1("a\xC3\xA9"), bytes({'a', 0xE9}));
    // C1 BF carries the bits 1 and 3F, so its code is 1 * 64 + 63 = 0x7F, which fits in one byte
    // and is accepted.
    EXPECT_EQ(qbo::utf8_to_latin1("\xC1\xBF"), bytes({0x7F}));  // overlong forms give their code
    expect_error<Error>([] { qbo::utf8_to_latin1("\xC4\x80"); },
                        "character U+0100 cannot be stored (Latin-1 only)");
    expect_error<Error>([] { qbo::utf8_to_latin1("x\xE2\x82\xAC"); },
                        "text \"x\xE2\x82\xAC\" has a character outside Latin-1, which the game cannot store");
    expect_error<Error>([] { qbo::utf8_to_latin1("ab\xC3"); },
                        "text \"ab\xC3\" has a character outside Latin-1, which the game cannot store");
    expect_error<Error>([] { qbo::utf8_to_latin1("\x80"); },
                        "text \"\x80\" has a character outside Latin-1, which the game cannot store");
}

// Several writer tests start from a bare File and set only what they examine, so they depend on
// these defaults. A pool flag of 1, for example, is what lets them add pool entries.
TEST(ObjectsModel, DefaultFile) {
    const qbo::File f;
    EXPECT_EQ(f.format, 2);
    EXPECT_EQ(f.header_version, 9);
    EXPECT_EQ(f.agent.version, 4);
    EXPECT_EQ(f.contents_version, 1);
    EXPECT_EQ(f.pool_flag, 1);
    EXPECT_EQ(f.end_flag, 1);
    EXPECT_TRUE(f.signature.empty() && f.objects.empty() && f.pool.empty() && f.trailing.empty());
}

// ---- the reader ------------------------------------------------------------------

TEST(ObjectsModelReader, SizeFieldsRememberTheirForm) {
    // A size below 255 takes one byte; 255 announces a four-byte little-endian size after it. The
    // expected end is the field's length plus the size: 1 + 40 = 41, 5 + 40 = 45, 5 + 300 = 305.
    // The form is wide only where one byte would have been enough, so 300 in five bytes still
    // counts as minimal.
    const struct {
        qbo::Bytes field;
        std::uint64_t end;
        ChunkSize form;
    } cases[] = {
        {bytes({40}), 41, ChunkSize::minimal},
        {bytes({255, 40, 0, 0, 0}), 45, ChunkSize::wide},
        {bytes({255, 254, 0, 0, 0}), 259, ChunkSize::wide},
        {bytes({255, 0x2C, 1, 0, 0}), 305, ChunkSize::minimal},  // 300
    };
    for (const auto& c : cases) {
        auto data = c.field;
        // Fills the data up to exactly the announced end, so the range is just long enough and an
        // off-by-one in the bounds check would show.
        data.resize(c.end, 0xAA);
        qbo::Reader r(data);
        // Starts as wide so that the minimal rows pass only if sized() really assigns the form.
        ChunkSize form = ChunkSize::wide;
        EXPECT_EQ(r.sized(&form), c.end);
        EXPECT_EQ(form, c.form);
        // The position stops at the first byte of the body; sized() returns the end but does not
        // move there.
        EXPECT_EQ(r.pos, c.field.size());
    }
    const auto short_range = bytes({5, 1, 2});
    qbo::Reader r(short_range);
    expect_error<Error>([&] { r.sized(); }, "read of 5 bytes at offset 1 runs past the end (3)");
}

TEST(ObjectsModelReader, RejectsMalformedFiles) {
    // Edits the model of a newly built rich file before it is turned into bytes, so the cases
    // cannot affect each other.
    auto with = [](auto edit) {
        auto b = rich_file();
        edit(b.model());
        return b.bytes();
    };
    const auto file = rich_file().bytes();
    const auto layout = testkit::layout_of(file);
    // Overwrites four bytes in a copy of the finished file, for values such as offsets that must
    // be wrong in the bytes themselves.
    auto put = [&](std::size_t at, std::uint32_t v) {
        auto b = file;
        testkit::put_u32(b, at, v);
        return b;
    };
    // A small file, whose header size fits one byte: the header chunk's id is
    // at 52, its size at 53.
    ObjectsBuilder one;
    one.add("A", "B");
    const auto small = one.bytes();
    // The signature with its NUL is 39 bytes, so the header's length is at 4 + 39 + 1 + 4 = 48 and
    // the header itself begins at 52.
    const auto small_header = testkit::get_u32(small, 48);
    // Holds up the fixed positions that follow: below 255 the header chunk's size is the single
    // byte at 53, and patching that byte changes the whole size.
    ASSERT_LT(small_header, 255u);
    auto patched = [&](std::initializer_list<std::pair<std::size_t, std::uint8_t>> edits) {
        auto b = small;
        for (auto [at, v] : edits) b.at(at) = v;
        return b;
    };

    // Offsets in the messages are relative to the block being read: header failures count from the
    // start of the header, record failures from the start of the file. An offset of file size + 1
    // already fails in the seek, while file size - 2 can be reached and fails on the four-byte
    // read after it. With the huge object count, the one real record is read first and the next
    // one fails on its first byte, at the header's end.
    const struct {
        const char* name;
        qbo::Bytes bytes;
        std::string message;
    } cases[] = {
        {"empty input", {}, "read of 4 bytes at offset 0 runs past the end (0)"},
        {"old format", with([](qbo::File& f) { f.signature = bytes("Quenvartis Bolravinthexa Objects File"); }),
         "this is an old-format (\"File\", not \"File2\") QBObjects file, which is not supported"},
        {"lower-case letter", with([](qbo::File& f) { f.signature[0] = 'q'; }), "not a QBObjects file"},
        {"format 3", with([](qbo::File& f) { f.format = 3; }), "QBObjects format 3 is not supported (only 2)"},
        {"agent entries", put(layout.agent_entries_at, 2),
         "the transfer agent has 2 extended data entries, which is not supported"},
        {"header version 8", with([](qbo::File& f) { f.header_version = 8; }),
         "transfer agent header version 8 is not supported (only 9)"},
        // The size is tested first, with positions inside the header block.
        {"header size past the block, id 8", patched({{52, 8}, {53, 250}}),
         "read of 250 bytes at offset 2 runs past the end (" + std::to_string(small_header) + ")"},
        {"info version 5", with([](qbo::File& f) { f.objects[1].info.version = 5; }),
         "object info version 5 is not supported"},
        {"info version 0", with([](qbo::File& f) { f.agent.version = 0; }), "object info version 0 is not supported"},
        {"data offset past the end", put(layout.data_offset_at[1], std::uint32_t(file.size() + 1)),
         "seek past the end"},
        {"record past the end", put(layout.data_offset_at[1], std::uint32_t(file.size() - 2)),
         "read of 4 bytes at offset " + std::to_string(file.size() - 2) + " runs past the end (" +
             std::to_string(file.size()) + ")"},
        {"payload offset past the end", put(layout.payload_offset_at[2][0], 0x7FFFFFFF), "seek past the end"},
        // Reserves nothing from the count: fails on the first record that is not there.
        {"hostile object count",
         // The count follows the agent (54: version, size A, body, 5 bytes of
         // extension) and the contents chunk (id, size, 24 bytes): at 87 + A.
         [&] { auto b = small; testkit::put_u32(b, 87 + small[55], 0xFFFFFFFF); return b; }(),
         "read of 1 bytes at offset " + std::to_string(small_header) + " runs past the end (" +
             std::to_string(small_header) + ")"},
        {"packed contents that do not decode",
         [] { auto b = rich_file(); b.object(1).packed_stream(bytes({9})); return b.bytes(); }(),
         "Contents: unsupported compression method 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<Error>([&] { qbo::File::read(c.bytes); }, c.message);
    }
}

// Fields that overrun their sized range: shrink the size field by one byte of
// tail, so the defined fields end one byte past it.
TEST(ObjectsModelReader, FieldsOverrunningTheirSize) {
    // Lowers a declared size while the bytes stay where they are. The fields can still be read in
    // full, so only a comparison with the declared end can notice the overrun. The byte must be at
    // least as large as by, or the subtraction wraps round.
    auto shrink_size_at = [](qbo::Bytes b, std::size_t at, std::uint8_t by) {
        b.at(at) = std::uint8_t(b.at(at) - by);
        return b;
    };
    const std::size_t h = 52;  // header block of a file whose signature has its NUL

    {  // the agent's record (version at h+2, size at h+3) one byte short of its fields
        const auto file = ObjectsBuilder().bytes();
        expect_error<Error>([&] { qbo::File::read(shrink_size_at(file, h + 3, 1)); },
                            "object info overruns its chunk");
    }
    {  // extension of the agent: its data offset needs four bytes
        ObjectsBuilder b;
        // With no tail, the extension holds just the four-byte data offset, so taking one byte off
        // its size cuts into a defined field instead of shortening the tail.
        b.agent_info().ext_tail = bytes({});
        const auto file = b.bytes();
        // agent: version at h+2, size at h+3, body, then the extension size field.
        const std::size_t ext_size_at = h + 4 + file[h + 3];
        EXPECT_EQ(file[ext_size_at], 4);
        expect_error<Error>([&] { qbo::File::read(shrink_size_at(file, ext_size_at, 1)); },
                            "object info extension overruns its chunk");
    }
    {  // the contents chunk: empty block, GUID, pool flag, count, end flag = 24 bytes
        ObjectsBuilder b;
        const auto file = b.bytes();
        const std::size_t ext_size_at = h + 4 + file[h + 3];
        // Adding the extension's size byte and its body leads to the contents chunk's id; the last
        // + 1 steps over that id to the size field.
        const std::size_t contents_size_at = ext_size_at + 1 + file[ext_size_at] + 1;
        // In order: the empty block's length, the GUID, the pool flag, the two-byte count and the
        // end flag. The check proves that the computed position is right before the byte is
        // changed.
        EXPECT_EQ(file[contents_size_at], 4 + 16 + 1 + 2 + 1);
        expect_error<Error>([&] { qbo::File::read(shrink_size_at(file, contents_size_at, 1)); },
                            "transfer agent contents overrun their chunk");
    }
    {  // the header chunk's size one short of the object table
        ObjectsBuilder b;
        b.add("A", "B");
        const auto file = b.bytes();
        expect_error<Error>([&] { qbo::File::read(shrink_size_at(file, h + 1, 1)); },
                            "object table overruns the header");
    }
    {  // one byte more in the header block than its chunk covers
        ObjectsBuilder b;
        b.header_tail(bytes({7}));
        // The chunk gives up its one tail byte, but the block's own length at 48 is unchanged. The
        // byte is therefore inside the block and outside the chunk.
        auto file = shrink_size_at(b.bytes(), h + 1, 1);
        expect_error<Error>([&] { qbo::File::read(file); }, "the header block has 1 bytes after its chunk");
    }
}

// Each version adds fields to the one before: 1 has name and class, 2 adds the GUID, 3 the flag
// and stamp, 4 the flags. Fields a version lacks keep their defaults after reading, and extra
// bytes after the known fields go to the tails.
TEST(ObjectsModelReader, InfoVersionsAndTails) {
    ObjectsBuilder b;
    b.add("One", "C").info_version(1).stamp(5).flags(2).flag(1);  // fields it lacks are not written
    b.add("Two", "C").info_version(2).guid(testkit::guid(2)).stamp(5);
    b.add("Three", "C").info_version(3).flag(9).stamp(5).flags(2);
    b.add("Four", "C").stamp(5).flags(4).info_tail(bytes("tail")).ext_tail(bytes("ext"));
    const auto f = qbo::File::read(b.bytes());
    ASSERT_EQ(f.objects.size(), 4u);
    const auto& one = f.objects[0].info;
    EXPECT_EQ(one.version, 1);
    EXPECT_EQ(one.guid, qbo::Guid{});
    EXPECT_EQ(one.flag, 0);
    EXPECT_EQ(one.stamp, 0u);
    EXPECT_EQ(one.flags, 0u);
    EXPECT_EQ(f.objects[1].info.guid, testkit::to_model(testkit::guid(2)));
    EXPECT_EQ(f.objects[1].info.stamp, 0u);
    EXPECT_EQ(f.objects[2].info.flag, 9);
    EXPECT_EQ(f.objects[2].info.stamp, 5u);
    EXPECT_EQ(f.objects[2].info.flags, 0u);
    const auto& four = f.objects[3].info;
    EXPECT_EQ(four.name_text(), "Four");
    EXPECT_EQ(four.flags, 4u);
    EXPECT_EQ(four.tail, bytes("tail"));
    EXPECT_EQ(four.ext_tail, bytes("ext"));
    EXPECT_TRUE(f.notes.empty());
}

TEST(ObjectsModelReader, ContentsChunkForms) {
    {  // another contents version: the whole body is tail, no pool
        ObjectsBuilder b;
        b.contents_version(2).contents_tail(bytes("opaque body"));
        b.pool(testkit::guid(1));  // not written for version 2
        const auto f = qbo::File::read(b.bytes());
        EXPECT_EQ(f.contents_version, 2);
        EXPECT_EQ(f.contents_tail, bytes("opaque body"));
        EXPECT_TRUE(f.pool.empty());
    }
    {  // pool flag 0: no count, the end flag follows directly
        ObjectsBuilder b;
        // With the count left out, the end flag sits where the count would begin. The unusual
        // value 0x42 shows that this byte was read as the end flag and not replaced by the default
        // 1.
        b.pool_flag(0).model().end_flag = 0x42;
        const auto file = b.bytes();
        const auto f = qbo::File::read(file);
        EXPECT_EQ(f.pool_flag, 0);
        EXPECT_EQ(f.end_flag, 0x42);
        EXPECT_TRUE(f.pool.empty());
        EXPECT_EQ(f.write(), file);
    }
    {  // a pool, and the contents block and GUID kept as stored
        ObjectsBuilder b;
        b.pool(testkit::guid(1));
        b.pool(testkit::guid(2));
        b.model().contents_block = bytes("cb");
        b.model().contents_guid = testkit::to_model(testkit::guid(3));
        const auto f = qbo::File::read(b.bytes());
        ASSERT_EQ(f.pool.size(), 2u);
        EXPECT_EQ(f.pool[1], testkit::to_model(testkit::guid(2)));
        EXPECT_EQ(f.contents_block, bytes("cb"));
        EXPECT_EQ(f.contents_guid, testkit::to_model(testkit::guid(3)));
    }
}

// The reader follows each stored offset but also tracks where the next record would start if all
// were stored in order, and notes every difference. Say First is 20 bytes at 100 and Second 25
// bytes at 120. After the swap First is at 125, not 100. It ends at 145, so Second at 100 is noted
// as not at 145. Reading Second ends at 125, and everything from there on becomes trailing.
TEST(ObjectsModelReader, MisplacedRecordsGiveNotes) {
    ObjectsBuilder b;
    b.add("First", "C").text("first");
    b.add("Second", "C").text("second");
    const auto file = b.bytes();
    const auto layout = testkit::layout_of(file);
    const auto first_at = testkit::get_u32(file, layout.data_offset_at[0]);
    const auto second_at = testkit::get_u32(file, layout.data_offset_at[1]);

    // Swap the records: the second now comes first.
    const auto first_record = sub(file, first_at, second_at - first_at);
    // Neither object has extended data, so no payloads follow and the rest of the file is the
    // second record.
    const auto second_record = sub(file, second_at, file.size() - second_at);
    auto swapped = sub(file, 0, first_at);
    swapped.insert(swapped.end(), second_record.begin(), second_record.end());
    swapped.insert(swapped.end(), first_record.begin(), first_record.end());
    const auto moved_first_at = std::uint32_t(first_at + second_record.size());
    // Offsets are fixed four-byte fields, so patching them leaves the header's length alone and
    // first_at is still where the records start.
    testkit::put_u32(swapped, layout.data_offset_at[0], moved_first_at);
    testkit::put_u32(swapped, layout.data_offset_at[1], first_at);

    const auto f = qbo::File::read(swapped);
    ASSERT_EQ(f.objects.size(), 2u);
    EXPECT_EQ(f.objects[0].contents, bytes("first"));
    EXPECT_EQ(f.objects[1].contents, bytes("second"));
    const std::vector<std::string> notes = {
        "object 0 data is at " + std::to_string(moved_first_at) + ", not " + std::to_string(first_at),
        "object 1 data is at " + std::to_string(first_at) + ", not " + std::to_string(swapped.size()),
    };
    EXPECT_EQ(f.notes, notes);
    // E ends after the second object's record: the first one's follows as trailing.
    EXPECT_EQ(f.trailing, first_record);

    // Written back in the canonical layout, which reads without remarks.
    const auto again = qbo::File::read(f.write());
    EXPECT_TRUE(again.notes.empty());
    EXPECT_EQ(again.trailing, first_record);
    ASSERT_EQ(again.objects.size(), 2u);
    EXPECT_EQ(again.objects[1].contents, bytes("second"));
}

// Swaps only the two offsets, not the payload bytes. Object 0 then reads the last payload and ends
// at the end of the file, which becomes the expected place for object 1. Object 1 reads the first
// payload and ends at p1, so the second payload is reported as trailing too.
TEST(ObjectsModelReader, MisplacedPayloadsGiveNotes) {
    ObjectsBuilder b;
    b.add("First", "C").ex("E", 1, bytes("p0"));
    b.add("Second", "C").ex("F", 2, bytes("p1"));
    auto file = b.bytes();
    const auto layout = testkit::layout_of(file);
    const auto p0 = testkit::get_u32(file, layout.payload_offset_at[0][0]);
    const auto p1 = testkit::get_u32(file, layout.payload_offset_at[1][0]);
    testkit::put_u32(file, layout.payload_offset_at[0][0], p1);
    testkit::put_u32(file, layout.payload_offset_at[1][0], p0);

    const auto f = qbo::File::read(file);
    EXPECT_EQ(f.objects[0].ex[0].payload, bytes("p1"));
    // The kind changes along with the payload, so it is stored at the place the offset points to
    // and not beside the offset in the object's record.
    EXPECT_EQ(f.objects[0].ex[0].kind, 2);
    EXPECT_EQ(f.objects[1].ex[0].payload, bytes("p0"));
    const std::vector<std::string> notes = {
        "object 0 extended data 0 is at " + std::to_string(p1) + ", not " + std::to_string(p0),
        "object 1 extended data 0 is at " + std::to_string(p0) + ", not " + std::to_string(file.size()),
    };
    EXPECT_EQ(f.notes, notes);
    EXPECT_EQ(f.trailing, sub(file, p1, file.size() - p1));
}

TEST(ObjectsModelReader, TrailingBytesAfterTheLastPayload) {
    auto b = rich_file();
    auto file = b.bytes();
    file.insert(file.end(), {'e', 'n', 'd'});
    const auto f = qbo::File::read(file);
    EXPECT_EQ(f.trailing, bytes("end"));
    EXPECT_TRUE(f.notes.empty());
}

TEST(ObjectsModelReader, HeaderOnlyIgnoresDamagedRecords) {
    auto b = rich_file();
    auto file = b.bytes();
    const auto layout = testkit::layout_of(file);
    // This offset lies far beyond the file, so a full read has to fail as soon as it follows it.
    testkit::put_u32(file, layout.data_offset_at[2], 0xFFFFFF00);
    expect_error<Error>([&] { qbo::File::read(file); }, "seek past the end");

    // The second argument stops reading after the header. The bad offset is kept as a plain number
    // and not followed, while names and stamps are already available.
    const auto f = qbo::File::read(file, true);
    ASSERT_EQ(f.objects.size(), 3u);
    EXPECT_EQ(f.objects[2].info.name_text(), "Root");
    EXPECT_EQ(f.objects[2].info.data_offset, 0xFFFFFF00u);
    EXPECT_EQ(f.objects[2].info.stamp, 77u);
    for (const auto& o : f.objects)
        EXPECT_TRUE(o.contents.empty() && o.packed.empty() && o.links.empty() && o.children.empty() &&
                    o.ex.empty() && !o.keep_packed);
    EXPECT_TRUE(f.trailing.empty() && f.notes.empty());
}

TEST(ObjectsModelReader, PackedObjectsKeepBothForms) {
    ObjectsBuilder b;
    b.add("P", "C").text("abc").packed();
    const auto f = qbo::File::read(b.bytes());
    EXPECT_EQ(f.objects[0].contents, bytes("abc"));
    EXPECT_EQ(f.objects[0].packed, testkit::pack_stored(bytes("abc")));
    // Reading leaves keep_packed off, so a later write compares the packed bytes with the contents
    // before using them again.
    EXPECT_FALSE(f.objects[0].keep_packed);
}

// ---- the writer ------------------------------------------------------------------

TEST(ObjectsModelWriter, ReadFilesWriteBackByteForByte) {
    const struct {
        const char* name;
        ObjectsBuilder builder;
    } cases[] = {
        {"rich", rich_file()},
        {"empty", ObjectsBuilder()},
        {"signature without NUL", [] { auto b = rich_file(); b.signature_without_nul(); return b; }()},
        {"wide sizes everywhere",
         [] {
             // All these sizes would fit in one byte. The file comes back unchanged only if the
             // reader records the five-byte form for each field separately.
             auto b = rich_file();
             b.wide_header_size().wide_contents_size();
             b.agent_info().size = ChunkSize::wide;
             b.agent_info().ext_size = ChunkSize::wide;
             b.object(0).wide_size().wide_ext_size();
             return b;
         }()},
        {"tails and trailing",
         [] {
             auto b = rich_file();
             b.contents_tail(bytes("ct")).header_tail(bytes("ht")).trailing(bytes("trail"));
             b.object(2).info_tail(bytes("it")).ext_tail(bytes("et"));
             // The agent's own data offset comes back exactly as stored, unlike the objects'
             // offsets, which the writer computes.
             b.agent_info().data_offset = 1234;
             return b;
         }()},
        {"large sizes", [] {
             ObjectsBuilder b;
             // The 300-byte name pushes the info record past 254 bytes, which forces a five-byte
             // size even in the minimal form. The contents are longer than a 16-bit length could
             // express.
             b.add(std::string(300, 'n'), "C").contents(qbo::Bytes(70000, 0x5A)).info_tail(qbo::Bytes(255, 1));
             return b;
         }()},
        {"old info versions",
         [] {
             ObjectsBuilder b;
             b.add("a", "C").info_version(1);
             b.add("b", "C").info_version(2);
             b.add("c", "C").info_version(3);
             b.agent_info().version = 2;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.builder.bytes();
        const auto f = qbo::File::read(file);
        // An identical result can be expected only for a file already in canonical order, since a
        // file with notes is laid out anew when written.
        EXPECT_TRUE(f.notes.empty());
        EXPECT_EQ(f.write(), file);
    }
}

TEST(ObjectsModelWriter, StoredFormsOfPackedContents) {
    // Writes a file with one object and returns the first block of its record: a four-byte length
    // at the data offset, then that many bytes.
    auto stored = [](auto edit) {
        qbo::File f;
        f.signature = bytes("Quenvartis Bolravinthexa Objects File2");
        auto& o = f.objects.emplace_back();
        // This flag makes the writer store the contents in packed form; the edits below only vary
        // which packed bytes it has to start from.
        o.info.flags = 2;
        o.contents = bytes("abc");
        edit(o);
        const auto file = f.write();
        const auto at = testkit::get_u32(file, testkit::layout_of(file).data_offset_at[0]);
        return sub(file, at + 4, testkit::get_u32(file, at));
    };
    // No packed form: method 0 of the contents.
    EXPECT_EQ(stored([](qbo::Object&) {}), bytes({0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}));
    // keep_packed: written as held, unchecked.
    EXPECT_EQ(stored([](qbo::Object& o) { o.packed = bytes({9, 8, 7, 6, 5}), o.keep_packed = true; }),
              bytes({9, 8, 7, 6, 5}));
    // A packed form that still decodes to the contents is kept (here a longer method number).
    EXPECT_EQ(stored([](qbo::Object& o) { o.packed = bytes({0xFE, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}); }),
              bytes({0xFE, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
    // One that decodes to other bytes, or not at all, is replaced by method 0.
    EXPECT_EQ(stored([](qbo::Object& o) { o.packed = testkit::pack_stored(bytes("xyz")); }),
              testkit::pack_stored(bytes("abc")));
    // The same bytes make the reader fail, but the writer quietly packs the contents again,
    // because the contents are what counts unless keep_packed is set.
    EXPECT_EQ(stored([](qbo::Object& o) { o.packed = bytes({9}); }), testkit::pack_stored(bytes("abc")));
}

TEST(ObjectsModelWriter, GuidPoolLimits) {
    qbo::File f;
    // The count is stored in two bytes, so 65535 is the largest pool that can be written.
    f.pool.resize(65535);
    // The signature is empty here, so the chunk position summed below is 19 bytes up to the agent
    // plus 40 for the agent, which makes 59.
    auto file = f.write();
    // Header: id, size (5), agent (id, size, two empty blocks, GUID, flag, stamp,
    // flags, ext size, offset), then the contents chunk.
    const std::size_t contents_at = 4 + 0 + 1 + 4 + 4 + 1 + 5 + (2 + 4 + 4 + 16 + 1 + 4 + 4 + 1 + 4);
    // id 1, size 24 + 65535 * 16 = 0x100008 in five bytes, empty block, zero
    // GUID, pool flag 1, count FF FF.
    qbo::Bytes expected = bytes({1, 0xFF, 0x08, 0x00, 0x10, 0x00, 0, 0, 0, 0});
    expected.resize(expected.size() + 16, 0);
    expected.insert(expected.end(), {1, 0xFF, 0xFF});
    EXPECT_EQ(sub(file, contents_at, expected.size()), expected);
    f.pool.emplace_back();
    expect_error<Error>([&] { f.write(); }, "the GUID pool has more than 65535 entries");

    qbo::File g;
    // Without the flag no count is written and the entries would have no place in the file, so the
    // writer refuses instead of dropping them.
    g.pool_flag = 0;
    g.pool.emplace_back();
    expect_error<Error>([&] { g.write(); }, "the GUID pool has entries but pool_flag is not 1");
}

TEST(ObjectsModelWriter, SizeFieldForms) {
    // 254 is the largest size that fits in one byte, as 255 is the marker for the long form. From
    // 255 on, both forms give the same five bytes.
    const struct {
        std::size_t body;
        ChunkSize form;
        qbo::Bytes field;
    } cases[] = {
        {10, ChunkSize::wide, bytes({0xFF, 0x0A, 0, 0, 0})},
        {10, ChunkSize::minimal, bytes({0x0A})},
        {254, ChunkSize::minimal, bytes({0xFE})},
        {255, ChunkSize::minimal, bytes({0xFF, 0xFF, 0, 0, 0})},
        {255, ChunkSize::wide, bytes({0xFF, 0xFF, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // An info record of version 1 whose body is its two blocks: tail fills it up.
        qbo::File f;
        auto& info = f.objects.emplace_back().info;
        info.version = 1;
        info.size = c.form;
        // The two empty blocks take four bytes each, so a body of 10 needs a tail of 2. A body
        // below 8 would make the subtraction wrap round.
        info.tail.assign(c.body - 8, 0);
        const auto file = f.write();
        const auto at = testkit::layout_of(file).data_offset_at[0];
        // The object's record: version, size field, body; then its extension.
        const auto record_end = at - 1;
        // The byte before the data offset is the extension's size, so the body ends at at - 1. For
        // a body of 10 in the wide form the field starts at at - 1 - 10 - 5 = at - 16, and the
        // byte before it is the version.
        const auto field_at = record_end - c.body - c.field.size();
        EXPECT_EQ(file[field_at - 1], 1);
        EXPECT_EQ(sub(file, field_at, c.field.size()), c.field);
    }
}

// The model holds a flag, stamp and flags that version 2 has no room for. The record size of 25
// shows that they are left out without an error, and they read back as zero.
TEST(ObjectsModelWriter, VersionDecidesWhichFieldsAreWritten) {
    qbo::Info info;
    info.version = 2;
    info.name = bytes("n");
    info.guid.bytes.fill(0x11);
    info.flag = 1;
    info.stamp = 2;
    info.flags = 3;
    qbo::File f;
    f.signature = bytes("Quenvartis Bolravinthexa Objects File2");
    f.objects.emplace_back().info = info;
    const auto file = f.write();
    const auto at = testkit::layout_of(file).data_offset_at[0];
    // version 2, size 4+1 + 4 + 16, then the extension.
    const std::size_t record_at = at - 1 - 25 - 2;
    EXPECT_EQ(file[record_at], 2);
    EXPECT_EQ(file[record_at + 1], 25);
    const auto f2 = qbo::File::read(file);
    EXPECT_EQ(f2.objects[0].info.guid, info.guid);
    EXPECT_EQ(f2.objects[0].info.stamp, 0u);
}

TEST(ObjectsModelWriter, NoObjectsWritesHeaderThenTrailing) {
    qbo::File f;
    f.signature = bytes("Quenvartis Bolravinthexa Objects File2");
    f.trailing = bytes("tt");
    const auto file = f.write();
    // This signature has no NUL and is 38 bytes long, so the header's length is at 47, one byte
    // earlier than in files whose signature ends in a NUL.
    const auto header_length = testkit::get_u32(file, 4 + 38 + 1 + 4);
    EXPECT_EQ(file.size(), 4 + 38 + 1 + 4 + 4 + header_length + 2);
    // The last six bytes are the four-byte object count and the two trailing bytes.
    EXPECT_EQ(testkit::get_u32(file, file.size() - 6), 0u);  // the object count ends the header
    EXPECT_EQ(sub(file, file.size() - 2, 2), bytes("tt"));
}

// A header-only model has lost its record data, so writing it gives a valid file that is not a
// copy of the source. Object 1 is still flagged as packed and gets a five-byte stream: method 0
// and a length of zero.
TEST(ObjectsModelWriter, HeaderOnlyModelWritesEmptyObjects) {
    const auto f = qbo::File::read(rich_file().bytes(), true);
    const auto again = qbo::File::read(f.write());
    ASSERT_EQ(again.objects.size(), 3u);
    for (const auto& o : again.objects)
        EXPECT_TRUE(o.contents.empty() && o.links.empty() && o.children.empty() && o.ex.empty());
    EXPECT_EQ(again.objects[1].packed, bytes({0, 0, 0, 0, 0}));  // method 0 of nothing
    EXPECT_EQ(again.objects[2].info.stamp, 77u);
}

TEST(ObjectsModelWriter, WritingNeverChangesTheModel) {
    const auto b = rich_file();
    const qbo::File& model = b.model();
    const auto first = model.write();
    EXPECT_EQ(model.write(), first);
    // The offsets computed during a write go only into the output. The model still holds the
    // builder's 0, so a second write starts from the same state.
    EXPECT_EQ(model.objects[0].info.data_offset, 0u);
}

}  // namespace
