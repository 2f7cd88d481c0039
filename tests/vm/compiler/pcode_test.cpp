/*
 * Builds p-code chunks byte by byte with a builder, reads them back with qb::PCode::parse and
 * checks the fields, the final read position or the exact format error. The early tests cover what
 * the chunk versions and chunk ids store, the middle ones odd or damaged input. The last ones use
 * the parsed elements: their qualified names, the order in which they are compiled and the text
 * listing. Elements refer to their parents by index, so the order in which a test adds them fixes
 * the numbers it expects.
 */
#include "vm/compiler/pcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/expect.h"
#include "testkit/pcode_builder.h"

namespace {

using testkit::PCodeBuilder;
using testkit::PCodeItem;

// Starts at offset 0 and drops the final position; tests that check where reading ends make their
// own Contents.
qb::PCode parse(const std::vector<std::uint8_t>& bytes) {
    qb::Contents in{bytes, 0};
    return qb::PCode::parse(in);
}

// A p-code of every kind of content, at the given version.
PCodeBuilder full(std::uint8_t version) {
    // The builder calls return an element's index, which is how Land gets Air as its parent. The
    // text "unused" is set on the globals so that a reader which takes it for stored text is
    // noticed.
    PCodeBuilder p("Walker");
    p.version(version).import("import Base;").globals({"Target", "Home"}).members("int steps;");
    p.globals_item().text = "unused";
    const int air = p.state("Air", "Sleep(1);");
    p.function("Land", "return;", air, true);
    p.include("Common", "int x;");
    return p;
}

// Keeps the stored order, so one comparison checks the count, the names and the order together.
std::vector<std::string> names(const qb::PCode& pcode) {
    std::vector<std::string> out;
    for (const auto& e : pcode.elements) out.push_back(e.name);
    return out;
}

// The import, globals and members have fixed kinds of their own, 100 to 102, and stand apart from
// the element list. In that list a method is kind 1 and an include kind 2. Both a state and a
// function are methods, told apart by mode 0 and 1, and a parent of -1 marks a root.
TEST(PCode, VersionFiveReadsEveryPart) {
    const qb::PCode pcode = parse(full(5).bytes());
    EXPECT_EQ(pcode.name, "Walker");
    EXPECT_EQ(pcode.import.kind, 100u);
    EXPECT_EQ(pcode.import.name, "Import");
    EXPECT_EQ(pcode.import.text, "import Base;");
    EXPECT_EQ(pcode.global.kind, 101u);
    EXPECT_EQ(pcode.global.name, "Globals");
    EXPECT_EQ(pcode.global.text, "");  // a global chunk of id 3 stores lines, not text
    EXPECT_EQ(pcode.global.globals, (std::vector<std::string>{"Target", "Home"}));
    EXPECT_EQ(pcode.members.kind, 102u);
    EXPECT_EQ(pcode.members.text, "int steps;");
    ASSERT_EQ(names(pcode), (std::vector<std::string>{"Air", "Land", "Common"}));

    const auto& air = pcode.elements[0];
    EXPECT_EQ(air.kind, 1u);
    EXPECT_EQ(air.mode, 0u);
    EXPECT_FALSE(air.exported);
    EXPECT_FALSE(air.disabled);
    EXPECT_EQ(air.parent, -1);
    const auto& land = pcode.elements[1];
    EXPECT_EQ(land.mode, 1u);
    EXPECT_TRUE(land.exported);
    EXPECT_EQ(land.parent, 0);
    EXPECT_EQ(pcode.elements[2].kind, 2u);
    EXPECT_EQ(pcode.elements[2].text, "int x;");
}

// The same content is written at each version, and parts the version lacks must come back empty.
// Version 1 keeps only the name, version 2 adds the elements, version 3 the import, and version 5
// the globals and members.
TEST(PCode, EarlierVersionsStoreLess) {
    struct Case {
        std::uint8_t version;
        bool import, global_and_members;
        std::size_t elements;
    };
    for (const Case c : {Case{1, false, false, 0}, Case{2, false, false, 3}, Case{3, true, false, 3},
                         Case{4, true, false, 3}, Case{5, true, true, 3}}) {
        SCOPED_TRACE(int(c.version));
        const qb::PCode pcode = parse(full(c.version).bytes());
        EXPECT_EQ(pcode.name, "Walker");
        // Both sides are negated: the text must be empty exactly when the version does not store
        // it.
        EXPECT_EQ(pcode.import.text.empty(), !c.import);
        EXPECT_EQ(pcode.global.globals.empty(), !c.global_and_members);
        EXPECT_EQ(pcode.members.text.empty(), !c.global_and_members);
        EXPECT_EQ(pcode.elements.size(), c.elements);
    }
}

// The bytes after the name would make no sense as elements, so reading them would show up as an
// error or a wrong result. The position must still move to the chunk's end, past the unread tail.
TEST(PCode, VersionOneIgnoresWhateverFollowsTheName) {
    PCodeBuilder p("Old");
    p.version(1).tail(testkit::bytes({0xFF, 0xFF, 0xFF, 0xFF, 9, 9}));
    const auto bytes = p.bytes();
    qb::Contents in{bytes, 0};
    const qb::PCode pcode = qb::PCode::parse(in);
    EXPECT_EQ(pcode.name, "Old");
    EXPECT_TRUE(pcode.elements.empty());
    EXPECT_EQ(in.pos, bytes.size());
}

// A chunk can sit in the middle of other data, so reading starts at offset 1 and must jump over
// the three tail bytes by means of the stored chunk size. The position then points at 0xBB, the
// last byte, at size - 1.
TEST(PCode, LeavesThePositionAtTheChunkEnd) {
    auto bytes = testkit::bytes({0xAA});  // something before
    const auto chunk = full(5).tail(testkit::bytes({1, 2, 3})).bytes();
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    bytes.push_back(0xBB);  // and after
    qb::Contents in{bytes, 1};
    EXPECT_EQ(qb::PCode::parse(in).elements.size(), 3u);
    EXPECT_EQ(in.pos, bytes.size() - 1);
}

// The export byte works backwards: 0 means exported and 1 means not. The disable byte is plain,
// with any nonzero value such as 7 meaning disabled. Both may be missing at the end of the chunk,
// which gives neither exported nor disabled.
TEST(PCode, MethodChunkModeAndFlags) {
    struct Case {
        const char* name;
        std::uint8_t chunk_id;
        std::uint32_t mode;
        std::optional<std::uint8_t> export_byte, disable_byte;
        std::uint32_t want_mode;
        bool exported, disabled;
    };
    const Case cases[] = {
        {"version 8 stores no mode", 8, 1, 1, 0, 0, false, false},
        {"version 9 stores the mode", 9, 2, 1, 0, 2, false, false},
        {"ends after its text", 9, 1, std::nullopt, std::nullopt, 1, false, false},
        {"a single byte 0", 9, 0, 0, std::nullopt, 0, true, false},
        {"bytes 1, 1", 9, 0, 1, 1, 0, false, true},
        {"bytes 0, 7", 9, 0, 0, 7, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PCodeBuilder p;
        PCodeItem item = testkit::pcode_item(1, c.chunk_id, "M", "body");
        item.mode = c.mode;
        item.export_byte = c.export_byte;
        item.disable_byte = c.disable_byte;
        // Extra bytes are added only when both flag bytes are present; otherwise the reader would
        // take the first 5 for a missing flag.
        item.tail = c.disable_byte ? testkit::bytes({5, 5}) : testkit::Bytes{};  // extra bytes are skipped
        p.add(item);
        const auto m = parse(p.bytes()).elements.at(0);
        EXPECT_EQ(m.name, "M");
        EXPECT_EQ(m.text, "body");
        EXPECT_EQ(m.mode, c.want_mode);
        EXPECT_EQ(m.exported, c.exported);
        EXPECT_EQ(m.disabled, c.disabled);
    }
}

// An id of 0 leaves the element in the list with its kind alone, so that the indexes of later
// elements, and the parent links that use them, do not shift. The five tail bytes must be skipped
// for "After" to be read from the right place.
TEST(PCode, SourceElementOfIdZeroStoresNothing) {
    PCodeBuilder p;
    PCodeItem item = testkit::pcode_item(3, 0, "ignored", "ignored");
    item.tail = testkit::bytes({1, 2, 3, 4, 5});
    p.add(item);
    p.state("After", "x");
    p.import_item().chunk_id = 0;
    p.import_item().name = "not stored";
    const qb::PCode pcode = parse(p.bytes());
    EXPECT_EQ(pcode.import.name, "");
    ASSERT_EQ(names(pcode), (std::vector<std::string>{"", "After"}));
    EXPECT_EQ(pcode.elements[0].kind, 3u);
    EXPECT_EQ(pcode.elements[0].text, "");
}

// The chunk id decides the form: 0 holds neither text nor lines, 1 holds text, and 2 and 3 hold
// lines. The fixed name "Globals" is there for all of these ids.
TEST(PCode, GlobalChunkForms) {
    struct Case {
        std::uint8_t id;
        std::string text;
        std::vector<std::string> lines;
    };
    for (const Case& c : {Case{0, "", {}}, Case{1, "int a;", {}}, Case{2, "", {"A", "B"}},
                          Case{3, "", {"A", "B"}}, Case{7, "", {"A"}}}) {
        SCOPED_TRACE(int(c.id));
        PCodeBuilder p;
        p.globals({"A", "B"});
        p.globals_item().chunk_id = c.id;
        p.globals_item().text = "int a;";
        // One byte too many, so a reader that goes on from where it stopped, instead of from the
        // chunk's end, misreads the members.
        p.globals_item().tail = testkit::bytes({9});
        if (c.id == 7) p.globals({"A"});
        p.members("m");
        const qb::PCode pcode = parse(p.bytes());
        EXPECT_EQ(pcode.global.name, "Globals");
        EXPECT_EQ(pcode.global.text, c.text);
        EXPECT_EQ(pcode.global.globals, c.lines);
        EXPECT_EQ(pcode.members.text, "m");  // the chunk end was found
    }
}

// The counts tried are -1 and the lowest 32-bit value. Taken as unsigned they would be in the
// billions, so the sign must be kept.
TEST(PCode, NegativeCountsMeanNone) {
    PCodeBuilder p;
    p.stored_count(-1);  // no elements and then no parent indices
    p.tail(testkit::bytes({7, 7, 7, 7, 7, 7, 7, 7}));
    EXPECT_TRUE(parse(p.bytes()).elements.empty());
    PCodeBuilder high;
    high.stored_count(std::int32_t(0x80000000u));
    EXPECT_TRUE(parse(high.bytes()).elements.empty());
}

// Lengths are passed explicitly, because a view made from a plain literal ends at its first NUL.
// Only zeros at the end are dropped: "a\0b" keeps all three bytes, while "\0\0" becomes empty.
TEST(PCode, TextsLoseEveryTrailingZero) {
    PCodeBuilder p(std::string_view("Name\0\0\0", 7));
    p.state(std::string_view("a\0b", 3), std::string_view("\0\0", 2));
    const qb::PCode pcode = parse(p.bytes());
    EXPECT_EQ(pcode.name, "Name");
    EXPECT_EQ(pcode.elements[0].name, std::string("a\0b", 3));
    EXPECT_EQ(pcode.elements[0].text, "");
}

TEST(PCode, RejectsMalformed) {
    // The tail has four bytes and three are cut, so the contents are still whole and only the
    // final jump to the chunk's end fails.
    auto truncated = full(5).tail(testkit::bytes({1, 2, 3, 4})).bytes();
    truncated.resize(truncated.size() - 3);  // the chunk's end lies beyond the data
    // The parent indexes come last, four bytes each. Cutting three leaves one byte of the last
    // index, so the failing read starts at size - 1.
    auto cut_parents = full(5).bytes();
    cut_parents.resize(cut_parents.size() - 3);
    auto short_head = full(5).bytes();
    short_head.resize(1);

    PCodeBuilder bad_kind;
    bad_kind.add(testkit::pcode_item(4, 1, "x"));
    PCodeBuilder negative_kind;
    negative_kind.add(testkit::pcode_item(0xFFFFFFFFu, 1, "x"));
    // The one stored element is followed by its parent index, -1. With the count raised, the
    // reader takes those four bytes for the kind of a second element, hence the message about type
    // -1. Setting aside room for 2147483647 elements first could fail in another way.
    PCodeBuilder runaway;  // more elements claimed than stored
    runaway.state("A", "");
    runaway.stored_count(0x7FFFFFFF);

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"version 0", PCodeBuilder().version(0).bytes(), "PCode: unsupported version 0"},
        {"version 6", PCodeBuilder().version(6).bytes(), "PCode: unsupported version 6"},
        {"version 255", PCodeBuilder().version(255).bytes(), "PCode: unsupported version 255"},
        {"element kind 4", bad_kind.bytes(), "PCode: unknown element type 4"},
        {"element kind all ones", negative_kind.bytes(), "PCode: unknown element type -1"},
        {"chunk end beyond the data", truncated, "Contents: seek past end"},
        {"parent index cut short", cut_parents,
         "Contents: read of 4 bytes at " + std::to_string(cut_parents.size() - 1) + " exceeds size " +
             std::to_string(cut_parents.size())},
        {"no chunk size", short_head, "Contents: read of 1 bytes at 1 exceeds size 1"},
        {"empty", {}, "Contents: read of 1 bytes at 0 exceeds size 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::expect_error<qb::FormatError>([&] { parse(c.bytes); }, c.message);
    }
    testkit::expect_error<qb::FormatError>([&] { parse(runaway.bytes()); }, "PCode: unknown element type -1");
}

// Names are joined from the outermost ancestor inwards. A parent index past the end of the list,
// such as 1000, counts as no parent. An element that is its own parent would never reach a root,
// so the climb stops after 64 ancestors and the result has 65 names.
TEST(PCode, QualifiedNames) {
    PCodeBuilder p;
    const int z = p.state("Z", "");
    const int y = p.state("Y", "", z);
    const int x = p.state("X", "", y);
    const int self = p.state("Self", "");
    p.item(self).parent = self;
    const int wild = p.state("Wild", "", 1000);
    const qb::PCode pcode = parse(p.bytes());
    EXPECT_EQ(pcode.qualified_name(std::uint64_t(z)), "Z");
    EXPECT_EQ(pcode.qualified_name(std::uint64_t(y)), "Z.Y");
    EXPECT_EQ(pcode.qualified_name(std::uint64_t(x)), "Z.Y.X");
    EXPECT_EQ(pcode.qualified_name(std::uint64_t(wild)), "Wild");
    std::string cycle;
    for (int i = 0; i < 64; ++i) cycle += "Self.";
    EXPECT_EQ(pcode.qualified_name(std::uint64_t(self)), cycle + "Self");  // a 65th ancestor is left out
}

// The order is each root method followed at once by its descendants, with roots in stored order:
// A, AInner, B, BInner, Last. A method of mode 2 or a disabled one takes its whole subtree with
// it, and so does a parent that is not a method. Cycle1 and Cycle2 name each other as parent, so
// no root leads to them.
TEST(PCode, CompiledElementsWalkTheMethodTrees) {
    PCodeBuilder p;
    const int a = p.state("A", "");               // 0
    const int cls = p.class_element("C", "");     // 1
    p.state("InClass", "", cls);                  // 2: under a class, never compiled
    const int b = p.function("B", "");            // 3
    p.state("AInner", "", a);                     // 4: follows A
    const int skipped = p.state("Mode2", "");     // 5
    p.item(skipped).mode = 2;
    p.state("UnderMode2", "", skipped);           // 6
    const int off = p.state("Off", "");           // 7
    p.item(off).disable_byte = 1;
    p.state("UnderOff", "", off);                 // 8
    p.state("BInner", "", b);                     // 9
    const int inc = p.include("I", "");           // 10
    p.state("InInclude", "", inc);                // 11
    const int c1 = p.state("Cycle1", "");         // 12
    const int c2 = p.state("Cycle2", "", c1);     // 13
    p.item(c1).parent = c2;
    p.state("Last", "", -5);                      // 14: a negative parent is a root
    const qb::PCode pcode = parse(p.bytes());
    EXPECT_EQ(vm::compiled_elements(pcode), (std::vector<std::uint64_t>{0, 4, 3, 9, 14}));
}

// Each element is the child of the one before, and the first gets parent -1. A walk that recursed
// once per level could exhaust the stack at 200000 levels.
TEST(PCode, CompiledElementsOfADeepChain) {
    qb::PCode pcode;
    constexpr int kDepth = 200000;
    for (int i = 0; i < kDepth; ++i) {
        qb::PCodeElement e = qb::PCodeElement::of_kind(1);
        e.parent = i - 1;
        pcode.elements.push_back(e);
    }
    const auto order = vm::compiled_elements(pcode);
    ASSERT_EQ(order.size(), std::size_t(kDepth));
    EXPECT_EQ(order.back(), std::uint64_t(kDepth - 1));
}

// Parts without text are left out, so an element with only a name adds no heading.
TEST(PCode, ListingOfAnEmptyPCodeIsItsHeader) {
    PCodeBuilder p("Quiet");
    p.state("NoText", "");
    EXPECT_EQ(parse(p.bytes()).text(), "// Behavior: Quiet\n");
}

// Each section opens with a blank line and a heading. A line feed is added only where the text
// lacks one: "int steps;" gains it, while "return;\n" is not given a second. Global names are
// listed as comment lines, a nested method gets its qualified name, Air.Land, and the method
// without text does not appear.
TEST(PCode, Listing) {
    PCodeBuilder p("Walker");
    p.import("import Base;\n").globals({"Target"}).members("int steps;");
    const int air = p.state("Air", "Sleep(1);");
    p.function("Land", "return;\n", air);
    p.include("Common", "int x;");
    p.class_element("Local", "class L;");
    p.add(testkit::pcode_item(1, 9, "Empty"));
    EXPECT_EQ(parse(p.bytes()).text(),
              "// Behavior: Walker\n"
              "\n// ---- import Import\nimport Base;\n"
              "\n// ---- global Globals\n// global Target\n"
              "\n// ---- members Members\nint steps;\n"
              "\n// ---- method Air\nSleep(1);\n"
              "\n// ---- method Air.Land\nreturn;\n"
              "\n// ---- include Common\nint x;\n"
              "\n// ---- class Local\nclass L;\n");
}

}  // namespace
