/*
 * Tests the reader that walks RIFF chunks and the small structures built on it: strings, guids,
 * names, versions and file references. Files are assembled in memory, opened as a view, and then
 * read chunk by chunk. Each read moves the view's position forward, so the order of reads follows
 * the order in which the file was built. Many cases use sizes that do not fit their contents and
 * check both where the reader stops and what it logs.
 */
#include "audio/music/riff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "music_test_support.h"
#include "testkit/music_builders.h"
#include "testkit/riff_writer.h"

namespace music_test {
namespace {

using testkit::music::Bytes;
using testkit::music::Chunk;
using testkit::music::Fields;

DmRiff open(const Bytes& bytes) {
    DmRiff view;
    // A non-fatal check, because the fatal ASSERT macros work just in functions that return void.
    // The bytes stay with the caller, who keeps them alive while the view is in use.
    EXPECT_TRUE(DmRiff_init(&view, bytes.data(), bytes.size()));
    return view;
}

// The id is four characters without a terminator, so the length has to be given.
std::string id_of(const DmRiff& view) { return std::string(view.id, 4); }

TEST(MusicRiff, InitRefusesWhatIsNoRiffFile) {
    const Bytes good = Chunk::riff("TEST", {Chunk::plain("abcd", Bytes{1, 2})}).bytes();
    DmRiff view;
    ASSERT_TRUE(DmRiff_init(&view, good.data(), good.size()));
    EXPECT_EQ(id_of(view), "RIFF");
    EXPECT_TRUE(DmRiff_is(&view, "RIFF", "TEST"));
    // The 12 bytes taken off are the RIFF id, its size and the form type. Length and position
    // count from the first child.
    EXPECT_EQ(view.length, good.size() - 12);
    EXPECT_EQ(view.position, 0u);

    // The header takes 12 bytes, so 11 fall one short. A size must also cover the four bytes of
    // the form type, which 3 does not.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"11 bytes", Bytes(good.begin(), good.begin() + 11)},
        {"size beyond the buffer", Chunk::riff("TEST", {}).lie_about_size(100).bytes()},
        {"size too small for the form type", Chunk::riff("TEST", {}).lie_about_size(3).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DmRiff_init(&view, c.bytes.data(), c.bytes.size()));
    }
    EXPECT_FALSE(DmRiff_init(&view, nullptr, 100));
    EXPECT_FALSE(DmRiff_init(nullptr, good.data(), good.size()));
    // A size that leaves bytes after the form is fine: the view ends at the size.
    Bytes longer = good;
    longer.resize(good.size() + 10);
    ASSERT_TRUE(DmRiff_init(&view, longer.data(), longer.size()));
    EXPECT_EQ(view.length, good.size() - 12);
}

TEST(MusicRiff, ChunksOfOddLengthArePadded) {
    const Bytes bytes =
        Chunk::riff("TEST", {Chunk::plain("odd ", Bytes{1, 2, 3}), Chunk::plain("next", Bytes{9})}).bytes();
    DmRiff riff = open(bytes);
    EXPECT_EQ(DmRiff_chunks(&riff), 2u);
    DmRiff child;
    ASSERT_TRUE(DmRiff_readChunk(&riff, &child));
    EXPECT_TRUE(DmRiff_is(&child, "odd ", nullptr));
    // The length leaves out the pad byte, which belongs to the step between chunks and not to the
    // data.
    EXPECT_EQ(child.length, 3u);
    // 8 + 3 + 1 = 12. Without the pad byte the next header would be read one byte too early.
    EXPECT_EQ(riff.position, 12u);  // header, 3 bytes and the pad byte
    ASSERT_TRUE(DmRiff_readChunk(&riff, &child));
    EXPECT_TRUE(DmRiff_is(&child, "next", nullptr));
    EXPECT_EQ(DmRiff_readByte(&child), 9);
    EXPECT_FALSE(DmRiff_readChunk(&riff, &child));
}

TEST(MusicRiff, ListsGiveTheirTypeAndChildren) {
    const Bytes bytes =
        Chunk::riff("TEST", {Chunk::list("EMPT", {}), Chunk::list("FULL", {Chunk::plain("a   ", Bytes{1})})}).bytes();
    DmRiff riff = open(bytes);
    DmRiff list;
    ASSERT_TRUE(DmRiff_readChunk(&riff, &list));
    // A list of size 4 holds its type and nothing else.
    EXPECT_TRUE(DmRiff_is(&list, "LIST", "EMPT"));
    EXPECT_EQ(list.length, 0u);
    EXPECT_EQ(DmRiff_chunks(&list), 0u);
    ASSERT_TRUE(DmRiff_readChunk(&riff, &list));
    EXPECT_TRUE(DmRiff_is(&list, "LIST", "FULL"));
    EXPECT_FALSE(DmRiff_is(&list, "LIST", "EMPT"));
    // Passing no type asks for a chunk that has none, so a list with a type does not match even
    // though its id does.
    EXPECT_FALSE(DmRiff_is(&list, "LIST", nullptr));
    EXPECT_EQ(DmRiff_chunks(&list), 1u);
    EXPECT_FALSE(DmRiff_is(nullptr, "LIST", "FULL"));
}

TEST(MusicRiff, ShortReadsGiveZeroAndKeepThePosition) {
    const Bytes bytes = Chunk::riff("TEST", {Chunk::plain("two ", Bytes{0xAB, 0xCD})}).bytes();
    DmRiff riff = open(bytes);
    DmRiff chunk;
    ASSERT_TRUE(DmRiff_readChunk(&riff, &chunk));
    Reports reports;
    EXPECT_EQ(DmRiff_readDword(&chunk), 0u);
    // A failed read uses nothing up, so the two bytes are still there for the word read further
    // down.
    EXPECT_EQ(chunk.position, 0u);
    ASSERT_EQ(reports.all.size(), 1u);
    EXPECT_EQ(reports.all[0].level, DmLogLevel_ERROR);
    EXPECT_EQ(reports.all[0].text, "DmRiff: Tried to read 4 bytes from chunk two :[] but only 2 bytes are available");
    EXPECT_EQ(DmRiff_readWord(&chunk), 0xCDAB);

    std::uint8_t block[3] = {1, 2, 3};
    EXPECT_FALSE(DmRiff_read(&chunk, block, 3));
    // The block is cleared on failure, so a caller that ignores the result sees zeros and not old
    // contents.
    EXPECT_EQ(block[0] | block[1] | block[2], 0);
    EXPECT_FALSE(DmRiff_read(nullptr, block, 1));
    EXPECT_EQ(reports.count(DmLogLevel_ERROR, "DmRiff: Internal error: DmRiff_read called with `NULL` pointer"), 1u);
}

TEST(MusicRiff, TypedReadsAreLittleEndian) {
    Fields f;
    // The single byte in front puts the later fields on odd offsets, so the reads must work
    // without alignment.
    f.u8(0xFE).u16(0xBEEF).s16(-2).s32(-3).u32(0xDEADBEEF).f64(-1.5);
    const Bytes bytes = Chunk::riff("TEST", {Chunk::plain("data", f.take())}).bytes();
    DmRiff riff = open(bytes);
    DmRiff chunk;
    ASSERT_TRUE(DmRiff_readChunk(&riff, &chunk));
    EXPECT_EQ(DmRiff_readByte(&chunk), 0xFE);
    EXPECT_EQ(DmRiff_readWord(&chunk), 0xBEEF);
    EXPECT_EQ(DmRiff_readShort(&chunk), -2);
    EXPECT_EQ(DmRiff_readInt(&chunk), -3);
    EXPECT_EQ(DmRiff_readDword(&chunk), 0xDEADBEEFu);
    EXPECT_EQ(DmRiff_readDouble(&chunk), -1.5);
    EXPECT_EQ(DmRiff_remaining(&chunk), 0u);
}

// Sizes that lie never take the reader outside its parent.
TEST(MusicRiff, ChunksThatOverrunTheirParentAreCut) {
    Chunk inner = Chunk::plain("big ", Bytes{1, 2, 3, 4});
    // The claimed size changes while the four bytes of data stay the same, so the reader has to
    // cut the chunk at the end of its list.
    inner.lie_about_size(1000);
    const Bytes bytes = Chunk::riff("TEST", {Chunk::list("OUTR", {inner}), Chunk::plain("afte", Bytes{5})}).bytes();
    DmRiff riff = open(bytes);
    DmRiff list;
    ASSERT_TRUE(DmRiff_readChunk(&riff, &list));
    EXPECT_EQ(DmRiff_chunks(&list), 1u);
    Reports reports;
    DmRiff chunk;
    ASSERT_TRUE(DmRiff_readChunk(&list, &chunk));
    EXPECT_EQ(chunk.length, 4u);
    // The list is finished after the cut chunk. Stepping by the claimed 1000 would have put its
    // position far beyond its length.
    EXPECT_EQ(list.position, list.length);
    EXPECT_EQ(
        reports.count(DmLogLevel_ERROR, "DmRiff: Chunk big  claims 1000 bytes but only 4 are left in LIST:[OUTR]"), 1u);
    // The parent's sibling is where it was.
    ASSERT_TRUE(DmRiff_readChunk(&riff, &chunk));
    EXPECT_TRUE(DmRiff_is(&chunk, "afte", nullptr));
}

TEST(MusicRiff, ListsTooSmallForTheirTypeAreEmpty) {
    for (std::uint32_t size : {0u, 2u, 3u}) {
        SCOPED_TRACE(size);
        Chunk list = Chunk::list("TINY", {});
        // A list needs four bytes for its type, so each of these sizes is too small, even though
        // the type is still written in the file.
        list.lie_about_size(size);
        const Bytes bytes = Chunk::riff("TEST", {list, Chunk::plain("afte", Bytes{5})}).bytes();
        DmRiff riff = open(bytes);
        Reports reports;
        DmRiff child;
        ASSERT_TRUE(DmRiff_readChunk(&riff, &child));
        EXPECT_EQ(std::string(child.id, 4), "LIST");
        EXPECT_EQ(child.length, 0u);
        // With no room for a type the list has none, so it matches when none is asked for.
        EXPECT_TRUE(DmRiff_is(&child, "LIST", nullptr));
        EXPECT_EQ(reports.count(DmLogLevel_ERROR, "has no room for its type"), 1u);
        // The walk steps by the stored size (and its pad byte): into the type's bytes.
        EXPECT_EQ(riff.position, 8 + size + size % 2);
    }
}

TEST(MusicRiff, CountingStopsAtTheEnd) {
    // Two whole chunks, then 6 stray bytes: too few for a chunk header.
    Bytes body = Chunk::plain("one ", Bytes{1}).bytes();
    const Bytes two = Chunk::plain("two ", Bytes{2, 2}).bytes();
    body.insert(body.end(), two.begin(), two.end());
    body.insert(body.end(), 6, 0xEE);
    // The header is written by hand because stray bytes are not a chunk the builder could be
    // given. The size counts the form type and everything after it, so the strays lie inside the
    // form.
    Bytes bytes = Fields().fourcc("RIFF").u32(std::uint32_t(4 + body.size())).fourcc("TEST").take();
    bytes.insert(bytes.end(), body.begin(), body.end());
    DmRiff riff = open(bytes);
    EXPECT_EQ(DmRiff_chunks(&riff), 2u);
    // Counting leaves the position alone, so a caller may count the children first and then read
    // them.
    EXPECT_EQ(riff.position, 0u);
    EXPECT_EQ(DmRiff_chunks(nullptr), 0u);
}

TEST(MusicRiff, ReportDoneNamesWhatIsLeft) {
    const Bytes bytes = Chunk::riff("TEST", {Chunk::list("LIST", {Chunk::plain("abcd", Bytes(6))})}).bytes();
    DmRiff riff = open(bytes);
    DmRiff list;
    ASSERT_TRUE(DmRiff_readChunk(&riff, &list));
    Reports reports;
    DmRiff_reportDone(&list);
    ASSERT_EQ(reports.all.size(), 1u);
    EXPECT_EQ(reports.all[0].level, DmLogLevel_WARN);
    // The bytes left include the child's header: 8 + 6 = 14.
    EXPECT_EQ(reports.all[0].text, "DmRiff: Chunk LIST:[LIST] not fully parsed, 14 bytes remaining");
    // Moved to the end by hand to show that a finished chunk adds no second report.
    list.position = list.length;
    DmRiff_reportDone(&list);
    EXPECT_EQ(reports.all.size(), 1u);
}

DmRiff chunk_of(const Bytes& file, DmRiff* riff) {
    *riff = open(file);
    DmRiff chunk;
    // Reads the first child and leaves riff just behind it, so the caller can go on with the next
    // chunk.
    EXPECT_TRUE(DmRiff_readChunk(riff, &chunk));
    return chunk;
}

TEST(MusicRiff, EightBitStringsEndInsideTheirChunk) {
    const Bytes file =
        Chunk::riff("TEST", {Chunk::plain("strs", Fields().cstring("one").cstring("").cstring("three").take())})
            .bytes();
    DmRiff riff;
    DmRiff chunk = chunk_of(file, &riff);
    EXPECT_STREQ(DmRiff_readString(&chunk), "one");
    // An empty string still uses up its terminator; otherwise the third read would find the same
    // empty string again.
    EXPECT_STREQ(DmRiff_readString(&chunk), "");
    EXPECT_STREQ(DmRiff_readString(&chunk), "three");
    EXPECT_EQ(DmRiff_remaining(&chunk), 0u);
    EXPECT_STREQ(DmRiff_readString(nullptr), "");

    // No terminator inside the chunk: the bytes after it are not the string's.
    const Bytes open_ended =
        Chunk::riff("TEST", {Chunk::plain("strs", Bytes{'a', 'b'}), Chunk::plain("next", Bytes{'c', 0})}).bytes();
    chunk = chunk_of(open_ended, &riff);
    Reports reports;
    EXPECT_STREQ(DmRiff_readString(&chunk), "");
    // The whole chunk is skipped, so a string without an end is not read again as other data.
    EXPECT_EQ(chunk.position, chunk.length);
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "has no terminator"), 1u);
}

struct Text {
    explicit Text(char* t) : text(t) {}
    // Strings from DmRiff_readStringUtf belong to the caller. Freeing them here also covers a test
    // that leaves early through a failed ASSERT.
    ~Text() { Dm_free(text); }
    char* text;
};

TEST(MusicRiff, Utf16StringsBecomeUtf8) {
    // The cases cover one, two, three and four UTF-8 bytes a character. The clef lies beyond 16
    // bits and is stored as a surrogate pair.
    const struct { const char* text; } cases[] = {{"Plain"}, {"Grüße"}, {"音楽"}, {"clef \xF0\x9D\x84\x9E"}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes file = Chunk::riff("TEST", {Chunk::plain("text", Fields().utf16z(c.text).u8(7).take())}).bytes();
        DmRiff riff;
        DmRiff chunk = chunk_of(file, &riff);
        const Text read(DmRiff_readStringUtf(&chunk));
        ASSERT_NE(read.text, nullptr);
        EXPECT_STREQ(read.text, c.text);
        EXPECT_EQ(DmRiff_readByte(&chunk), 7);  // the position moved past the terminator
    }
    EXPECT_EQ(DmRiff_readStringUtf(nullptr), nullptr);

    // Without a terminator the string ends with its chunk; a lone surrogate
    // becomes the replacement character.
    const Bytes file =
        Chunk::riff("TEST", {Chunk::plain("text", Fields().u16('a').u16(0xD800).u16('b').u8('c').take())}).bytes();
    DmRiff riff;
    DmRiff chunk = chunk_of(file, &riff);
    const Text read(DmRiff_readStringUtf(&chunk));
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // would have become part of it.
    EXPECT_STREQ(read.text,
                 "a\xEF\xBF\xBD"
                 "b");
    // The last byte, c, is half a UTF-16 unit. It adds no character but is passed over with the
    // rest.
    EXPECT_EQ(chunk.position, chunk.length);
}

TEST(MusicRiff, Utf8OutputKeepsWholeCharactersInItsRoom) {
    const Bytes units = Fields().utf16z("ab音楽").take();
    char out[6];
    // Two letters and one three-byte character make 5 bytes, and the terminator fills the sixth.
    // The returned length does not count the terminator.
    EXPECT_EQ(Dm_utf16ToUtf8(out, sizeof out, units.data(), 4), 5u);
    EXPECT_STREQ(out, "ab音");  // the second character would not leave room for the terminator
    char tiny[1];
    // The only byte goes to the terminator, so the text is empty and still valid as a string.
    EXPECT_EQ(Dm_utf16ToUtf8(tiny, 1, units.data(), 4), 0u);
    EXPECT_STREQ(tiny, "");
}

TEST(MusicRiff, GuidsCompareAndPrintInStoredOrder) {
    const auto g = testkit::music::guid(0x01020304);
    const Bytes file = Chunk::riff("TEST", {testkit::music::guid_chunk(g)}).bytes();
    DmRiff riff;
    DmRiff chunk = chunk_of(file, &riff);
    DmGuid a{};
    DmGuid_parse(&a, &chunk);
    EXPECT_EQ(std::memcmp(a.data, g.bytes.data(), 16), 0);
    DmGuid b = a;
    EXPECT_TRUE(DmGuid_equals(&a, &b));
    // Changes one bit of the last byte, so a comparison that stops early would still call the two
    // equal.
    b.data[15] ^= 1;
    EXPECT_FALSE(DmGuid_equals(&a, &b));

    char text[40];
    EXPECT_EQ(DmGuid_toString(&a, text, sizeof text), 36);
    // The number 0x01020304 is stored low byte first, and the text follows the stored bytes
    // without swapping them back.
    EXPECT_EQ(std::string(text).substr(0, 9), "04030201-");
    EXPECT_EQ(DmGuid_toString(nullptr, text, sizeof text), 0);
}

TEST(MusicRiff, UnfoInfoAndVersion) {
    const Bytes file = Chunk::riff("TEST", {Chunk::list("UNFO", {Chunk::plain("UNAM", Fields().utf16z("first")),
                                                                 Chunk::plain("UNAM", Fields().utf16z("second")),
                                                                 Chunk::plain("UCMT", Fields().utf16z("ignored"))}),
                                            Chunk::list("INFO", {Chunk::plain("INAM", Fields().cstring("Name")),
                                                                 Chunk::plain("ICOP", Fields().cstring("(c)")),
                                                                 Chunk::plain("DATE", Fields().cstring("today")),
                                                                 Chunk::plain("IXYZ", Fields().cstring("?"))}),
                                            testkit::music::version(0x00020003, 0x00040005)})
                           .bytes();
    DmRiff riff = open(file);
    DmRiff chunk;
    Reports reports;
    ASSERT_TRUE(DmRiff_readChunk(&riff, &chunk));
    char* name = nullptr;
    DmUnfo_parse(&name, &chunk);
    EXPECT_STREQ(name, "second");  // the last one wins
    Dm_free(name);
    // An entry that is not used is not dropped silently: it is reported because nothing has read
    // its contents.
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "Chunk UCMT:[] not fully parsed"), 1u);

    ASSERT_TRUE(DmRiff_readChunk(&riff, &chunk));
    DmInfo info{};
    DmInfo_parse(&info, &chunk);
    EXPECT_STREQ(info.name, "Name");
    EXPECT_STREQ(info.copyright, "(c)");
    EXPECT_STREQ(info.date, "today");
    // A field whose chunk is missing keeps the null it was given when info was cleared.
    EXPECT_EQ(info.comment, nullptr);
    EXPECT_STREQ(DmInfo_name(&info), "Name");
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "Chunk IXYZ:[] not fully parsed"), 1u);

    ASSERT_TRUE(DmRiff_readChunk(&riff, &chunk));
    DmVersion v{};
    DmVersion_parse(&v, &chunk);
    EXPECT_EQ(v.ms, 0x00020003u);
    EXPECT_EQ(v.ls, 0x00040005u);
}

TEST(MusicRiff, ReferencesNameAnotherFile) {
    const auto reference = testkit::music::Reference()
                               .class_id(testkit::music::guid(7))
                               .valid(0x13)
                               .object(testkit::music::guid(8))
                               .name("Strings")
                               .file("Strings.dls")
                               .category("Orchestra");
    const Bytes file = Chunk::riff("TEST", {reference.chunk()}).bytes();
    DmRiff riff;
    // The reference is itself a list, and DmReference_parse goes through its children, so it needs
    // the opened list and not the whole file.
    DmRiff list = chunk_of(file, &riff);
    Reports reports;
    DmReference r{};
    DmReference_parse(&r, &list);
    EXPECT_EQ(std::memcmp(r.class_id.data, testkit::music::guid(7).bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(r.guid.data, testkit::music::guid(8).bytes.data(), 16), 0);
    EXPECT_EQ(r.valid, 0x13u);
    EXPECT_STREQ(r.name, "Strings");
    EXPECT_STREQ(r.file, "Strings.dls");
    EXPECT_STREQ(DmReference_label(&r), "Strings");
    // Chunks the reader does not use are reported as not fully parsed.
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "Chunk catg:[] not fully parsed"), 1u);
    DmReference_free(&r);
    // The pointer is cleared as well as freed, so the structure does not keep an address that is
    // no longer valid.
    EXPECT_EQ(r.name, nullptr);
}

TEST(MusicRiff, TimeSignaturesPackIntoOneWord) {
    const DmTimeSignature six_eight{6, 8, 3};
    // Beats take the low byte, the beat unit the second, and the grids the upper half: 6 + (8 <<
    // 8) + (3 << 16).
    EXPECT_EQ(DmTimeSignature_pack(six_eight), 0x00030806u);
    const DmTimeSignature back = DmTimeSignature_unpack(0x00030806u);
    EXPECT_EQ(back.beats_per_measure, 6);
    EXPECT_EQ(back.beat, 8);
    EXPECT_EQ(back.grids_per_beat, 3);
}

TEST(MusicRiff, EmbellishmentsMapToCommands) {
    // From 1 to 6 the command is one less than the embellishment; 0 and anything above 6 tried
    // here give 0. These are not the bits a pattern carries, where 1 marks a fill.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2},  {4, 3},
                                                             {5, 4}, {6, 5}, {7, 0}, {256, 0}};
    for (const auto& [embellishment, command] : cases)
        EXPECT_EQ(Dm_embellishmentToCommand(embellishment), command) << embellishment;
}

}  // namespace
}  // namespace music_test
