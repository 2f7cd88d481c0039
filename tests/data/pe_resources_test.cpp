/*
 * Checks that qb::pe_qbobjects_resources collects the data stored below a root entry named
 * QBOBJECTS in a PE image, and that damaged or hostile images yield less data instead of an error
 * or endless work. PeBuilder lays out a resource tree, found() serialises it and runs the
 * extractor, and the result is compared as a list whose order matters. Damage is done either
 * through the builder, with false counts, links and raw entries, or by patching the finished
 * bytes. The parameterised tests run for both PE32 and PE32+. Two tests bring in LLVM tools, so
 * that builder and extractor are not checked only against each other.
 */
#include "data/pe_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "testkit/command.h"
#include "testkit/expect.h"
#include "testkit/pe_builder.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace testkit {
// Names the parameter in test listings.
void PrintTo(PeBuilder::Bits bits, std::ostream* os) { *os << (bits == PeBuilder::Bits::k32 ? "PE32" : "PE32+"); }
}  // namespace testkit

namespace {

using testkit::bytes;
using testkit::PeBuilder;
using Images = std::vector<std::vector<std::uint8_t>>;
using Bits = PeBuilder::Bits;

Images found(const std::vector<std::uint8_t>& image) { return qb::pe_qbobjects_resources(image); }
// The image is serialised on each call, so a test can extract, add more to the same builder and
// extract again.
Images found(const PeBuilder& pe) { return found(pe.bytes()); }

// Writes the low byte first, as PE headers store numbers. at() throws when an offset lies outside
// the image, so a miscalculated patch fails the test instead of writing past the buffer.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = std::uint8_t(v);
    b.at(at + 1) = std::uint8_t(v >> 8);
}
// The low half goes first: 0x500000 is written as 00 00 50 00.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put_u16(b, at, std::uint16_t(v));
    put_u16(b, at + 2, std::uint16_t(v >> 16));
}

// Type "QBOBJECTS" holding "FIRST" in two languages and "SECOND" in one,
// beside a numbered type whose data must not be taken.
PeBuilder usual(Bits bits) {
    PeBuilder pe(bits);
    pe.resource(10, 7, 1033, bytes("numbered type"));
    pe.resource("QBOBJECTS", "FIRST", 1033, bytes("first, english"));
    pe.resource("QBOBJECTS", "FIRST", 1031, bytes("first, german"));
    pe.resource("QBOBJECTS", "SECOND", 1033, bytes("second"));
    return pe;
}

// Goes down two levels, type and then name, to the directory that holds the language entries. In
// usual() those are 1033 and 1031, so claiming other counts here affects only FIRST.
PeBuilder::Dir first_name(PeBuilder& pe) {
    return pe.directory_of(pe.directory_of(PeBuilder::kRoot, "QBOBJECTS"), "FIRST");
}

// English (1033) stands before German (1031) because that is the order of insertion in usual(). An
// extractor that sorted languages by number would not match this list.
const Images kUsual = {bytes("first, english"), bytes("first, german"), bytes("second")};

class PeResources : public ::testing::TestWithParam<Bits> {};

TEST_P(PeResources, TakesEveryLanguageOfEveryNameInStoredOrder) { EXPECT_EQ(found(usual(GetParam())), kUsual); }

TEST_P(PeResources, OnlyTheExactTypeNameMatches) {
    PeBuilder pe(GetParam());
    // Near misses in case, length and prefix, plus the empty name. Each resource holds its own
    // type name as data, so a wrong match shows in the failure output which name was accepted.
    for (const char* type : {"qbobjects", "QBOBJECTS1", "QBOBJECT", "XQBOBJECTS", ""})
        pe.resource(type, "NAME", 1033, bytes(type));
    // The right name one level too low must not count: only the entry in the root is compared.
    pe.resource(10, "QBOBJECTS", 1033, bytes("a name below a numbered type"));
    EXPECT_EQ(found(pe), Images{});
    // Below a matching type the name may be a number. The near misses are still in the tree, so
    // this also shows that they do not hide a real match.
    pe.resource("QBOBJECTS", 1, 0, bytes("numbered name"));
    EXPECT_EQ(found(pe), Images{bytes("numbered name")});
}

TEST_P(PeResources, DataAnywhereInTheTree) {
    PeBuilder pe(GetParam());
    // A data entry may hang directly in the root, with no name or language level, and is still
    // taken.
    pe.data(PeBuilder::kRoot, "QBOBJECTS", bytes("directly in the root"));
    pe.resource("QBOBJECTS", "OTHER", 0, bytes("in another section"), PeBuilder::Placement::kOtherSection);
    // A resource of zero length is reported as an empty vector, not left out; the expected list
    // has {} in its place.
    pe.resource("QBOBJECTS", "EMPTY", 0, {});
    // Builds QBOBJECTS/1/2/3/4, so the walk must not assume the usual three levels of type, name
    // and language.
    auto deep = pe.subdirectory(pe.subdirectory(pe.subdirectory(PeBuilder::kRoot, "QBOBJECTS"), 1), 2);
    pe.data(pe.subdirectory(deep, 3), 4, bytes("five levels down"));
    EXPECT_EQ(found(pe), (Images{bytes("directly in the root"), bytes("in another section"), {},
                                 bytes("five levels down")}));
}

TEST_P(PeResources, DataMustEndInsideTheInput) {
    PeBuilder pe(GetParam());
    pe.resource("QBOBJECTS", "A", 0, bytes("kept"));
    const auto last = pe.resource("QBOBJECTS", "B", 0, bytes("at the end"));
    const auto image = pe.build();
    auto cut = image.bytes;
    // "at the end" is 10 bytes long, so the image now stops right after the last byte of that
    // resource.
    cut.resize(image.data_offsets[last] + 10);  // ends exactly at the end
    EXPECT_EQ(found(cut), (Images{bytes("kept"), bytes("at the end")}));
    // A resource that lacks even one byte is dropped whole, not shortened, and the one before it
    // is still returned.
    cut.pop_back();  // one byte past the end
    EXPECT_EQ(found(cut), Images{bytes("kept")});
}

TEST_P(PeResources, SkipsDataEntriesThatPointNowhere) {
    PeBuilder pe(GetParam());
    const auto past_sections = pe.resource("QBOBJECTS", "A", 0, bytes("a"));
    const auto huge = pe.resource("QBOBJECTS", "B", 0, bytes("b"));
    const auto zero_rva = pe.resource("QBOBJECTS", "C", 0, bytes("c"));
    pe.resource("QBOBJECTS", "D", 0, bytes("d"));
    // std::nullopt leaves a field as built, so each entry has just one bad value: an address
    // beyond the sections, a huge size or an address of zero. Resource D comes after them and must
    // still be found, which shows that a bad entry does not end the walk.
    pe.claim_data(past_sections, 0x7FFFF000u, std::nullopt);
    // An end computed in 32 bits would wrap around: 0x400 + 0xFFFFFFFF gives 0x3FF, which looks as
    // if it lay inside the input.
    pe.claim_data(huge, std::nullopt, 0xFFFFFFFFu);
    pe.claim_data(zero_rva, 0, std::nullopt);
    EXPECT_EQ(found(pe), Images{bytes("d")});
}

TEST_P(PeResources, HeadersThatAreNotAPeFileGiveNothing) {
    const auto image = usual(GetParam()).build();
    const std::uint32_t pe = image.pe_offset;
    // The signature (4 bytes) and file header (20) put the optional header at 24. Its data
    // directories start at 96 in PE32 and 112 in PE32+, and the resource entry is the third, 16
    // bytes further: 24 + 96 + 16 = 136 and 24 + 112 + 16 = 152.
    const std::uint32_t resource_field = pe + (GetParam() == Bits::k64 ? 152 : 136);
    // The patched offsets are header fields: 60 holds the PE offset, pe + 6 the number of
    // sections, and pe + 20 the size of the optional header, which determines where the section
    // table starts. 63 bytes is one short of a full DOS header.
    const struct {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    } cases[] = {
        {"63 bytes", [](auto& b) { b.resize(63); }},
        {"64 bytes, PE offset at the end", [](auto& b) { b.resize(64); }},
        {"no MZ", [](auto& b) { b[1] = 'X'; }},
        {"PE offset past the end", [](auto& b) { put_u32(b, 60, 0xFFFFFFF0u); }},
        {"no PE signature", [&](auto& b) { b[pe + 1] = 'Q'; }},
        {"no sections", [&](auto& b) { put_u16(b, pe + 6, 0); }},
        {"resource table RVA 0", [&](auto& b) { put_u32(b, resource_field, 0); }},
        {"resource table outside every section", [&](auto& b) { put_u32(b, resource_field, 0x500000); }},
        {"section table past the end", [&](auto& b) { put_u16(b, pe + 20, 0xFFF0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils a fresh copy, so the damage does not add up from case to case.
        auto b = image.bytes;
        c.spoil(b);
        EXPECT_EQ(found(b), Images{});
    }
    EXPECT_EQ(found(std::vector<std::uint8_t>{}), Images{});
}

TEST_P(PeResources, CyclesAndSharedDirectoriesAreWalkedOnce) {
    {
        SCOPED_TRACE("links back to the root, to an ancestor and to itself");
        auto pe = usual(GetParam());
        const auto type = pe.subdirectory(PeBuilder::kRoot, "QBOBJECTS");  // a second, empty type entry
        const auto name = pe.subdirectory(type, "LOOP");
        // Without a record of visited directories these three links would make the walk endless.
        // The data added after them must still be found, so a link back is skipped and the
        // remaining entries are read.
        pe.link(name, 1, PeBuilder::kRoot);
        pe.link(name, 2, type);
        pe.link(name, 3, name);
        pe.data(name, 4, bytes("inside the loop"));
        auto expected = kUsual;
        expected.push_back(bytes("inside the loop"));
        EXPECT_EQ(found(pe), expected);
    }
    {
        SCOPED_TRACE("two names share their language directory, two types share a name");
        PeBuilder pe(GetParam());
        const auto type = pe.subdirectory(PeBuilder::kRoot, "QBOBJECTS");
        const auto languages = pe.subdirectory(type, "A");
        pe.link(type, "B", languages);
        // Two type entries, two names and two languages give 2 * 2 * 2 = 8 paths to the same data
        // entry, yet it is expected once. That needs data entries to be remembered as well as
        // directories.
        pe.link(PeBuilder::kRoot, "QBOBJECTS", type);
        const auto data = pe.data(languages, 1033, bytes("shared"));
        pe.link_data(languages, 1031, data);  // and one data entry under two languages
        EXPECT_EQ(found(pe), Images{bytes("shared")});
    }
    {
        SCOPED_TRACE("a shared directory first reached below a type that does not match");
        PeBuilder pe(GetParam());
        const auto other = pe.subdirectory(PeBuilder::kRoot, 10);
        const auto names = pe.subdirectory(other, "N");
        pe.data(names, 0, bytes("wanted"));
        // The directory hangs below both type 10 and QBOBJECTS, and one matching path is enough.
        // Marking directories as visited while passing through other types could lose this data.
        pe.link(PeBuilder::kRoot, "QBOBJECTS", other);
        EXPECT_EQ(found(pe), Images{bytes("wanted")});
    }
}

TEST_P(PeResources, StoredCountsDecideHowManyEntriesAreRead) {
    {
        SCOPED_TRACE("fewer than stored");
        auto pe = usual(GetParam());
        // The arguments are the named and the numbered entry counts. Languages are numbered, so 0
        // and 1 leave only the first one visible.
        pe.claim_counts(first_name(pe), 0, 1);  // only its first language
        EXPECT_EQ(found(pe), (Images{bytes("first, english"), bytes("second")}));
    }
    {
        SCOPED_TRACE("absurd counts in the root read what follows as entries, bounded by the input");
        auto pe = usual(GetParam());
        // The root now claims 65535 + 65535 = 131070 entries of 8 bytes, about 1 MiB. Whatever is
        // misread as an entry there must not add a result.
        pe.claim_counts(PeBuilder::kRoot, 0xFFFF, 0xFFFF);
        EXPECT_EQ(found(pe), kUsual);
    }
    {
        SCOPED_TRACE("absurd counts below the root");
        auto pe = usual(GetParam());
        pe.claim_counts(first_name(pe), 0xFFFF, 0xFFFF);
        const auto all = found(pe);
        // Below a matching type, misread entries may happen to lead to data, so the exact list is
        // not fixed. Only the two real languages at the front and the total size are checked.
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0], kUsual[0]);
        EXPECT_EQ(all[1], kUsual[1]);
        std::size_t total = 0;
        for (const auto& r : all) total += r.size();
        EXPECT_LE(total, pe.bytes().size());
    }
}

// Thousands of overlapping directories, each claiming tens of thousands of
// entries that lead to further directories: without bounds this walk would
// read billions of entries and copy gigabytes.
TEST_P(PeResources, HostileTreesStayBounded) {
    PeBuilder pe(GetParam());
    const auto type = pe.subdirectory(PeBuilder::kRoot, "QBOBJECTS");
    const auto shared = pe.data(type, 0, std::vector<std::uint8_t>(4096, 0xAB));
    const std::uint32_t type_entries = 16 + 8 + 16;  // after the root (one entry) and the type's header
    // The high bit marks an entry as a subdirectory. An overlapping directory header covers two
    // entries and takes its counts from the offset field of the second; if that is a raw entry,
    // the upper half is at least 0x8000, which claims 32768 entries or more. The remainder by
    // 29989 makes the last 11 entries repeat earlier targets.
    for (std::uint32_t k = 0; k < 30000; ++k) {
        // Each entry points at a "directory" that starts inside the entry list.
        pe.raw_entry(type, 0xFFFFFFFFu, 0x80000000u | (type_entries + 8 * (k % 29989)));
        // Links the same 4096 bytes 4286 times. One copy per link would come to about 17.5 million
        // bytes, far more than the image itself, and would break the total checked below.
        if (k % 7 == 0) pe.link_data(type, k, shared);
    }
    const auto all = found(pe);
    std::size_t total = 0;
    for (const auto& r : all) total += r.size();
    EXPECT_LE(total, pe.bytes().size());
    ASSERT_FALSE(all.empty());
    // The real data comes first and complete, so the bounds must not cost a valid resource that is
    // reached early.
    EXPECT_EQ(all[0], std::vector<std::uint8_t>(4096, 0xAB));
}

// GoogleTest allows only letters, digits and underscores in these suffixes, hence "Pe32Plus" where
// PrintTo writes "PE32+".
INSTANTIATE_TEST_SUITE_P(Bits, PeResources, ::testing::Values(Bits::k32, Bits::k64),
                         [](const auto& info) { return info.param == Bits::k32 ? "Pe32" : "Pe32Plus"; });

// ---- independent checks with Debian's LLVM tools ---------------------------

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// Lowercase digits and the empty string are refused, which keeps ordinary text from passing as the
// offset column of a dump.
bool is_hex(std::string_view word) {
    return !word.empty() && word.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

// (type/name/language, bytes) of every resource that llvm-readobj lists:
// "Type: X [", "Name: X [", "Language: X [" lines, and the hex dump lines
// ("0000: 68656C6C 6F |hello|") of each data block.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> readobj_resources(const std::string& listing) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    std::istringstream in(listing);
    // type and name keep their last value across lines, because one type heading covers several
    // names and one name several languages.
    std::string line, type, name;
    while (std::getline(in, line)) {
        const std::string_view text = trim(line);
        for (const std::string_view key : {"Type: ", "Name: ", "Language: "}) {
            if (!text.starts_with(key) || !text.ends_with(" [")) continue;
            // Cuts off the key and the closing " [": "Type: QBOBJECTS [" has 17 characters, and 17
            // - 6 - 2 = 9 leaves "QBOBJECTS".
            const std::string value(text.substr(key.size(), text.size() - key.size() - 2));
            if (key == "Type: ") type = value;
            if (key == "Name: ") name = value;
            // A language heading opens a new item with no bytes yet; the dump lines that follow
            // are appended to it.
            if (key == "Language: ") out.push_back({type + "/" + name + "/" + value, {}});
        }
        // A dump line has four hex digits before its first ": ". The check for an empty list comes
        // first because the bytes go to out.back(), which needs an item.
        const auto colon = text.find(": ");
        if (out.empty() || colon != 4 || !is_hex(text.substr(0, 4)) || text.find('|') == std::string_view::npos)
            continue;
        // Takes the part between the offset and the first '|'. For "0000: 68656C6C 6F |hello|"
        // that gives the words 68656C6C and 6F, read in pairs as the five bytes of "hello".
        std::istringstream words(std::string(text.substr(6, text.find('|') - 6)));
        std::string word;
        while (words >> word)
            for (std::size_t k = 0; k + 1 < word.size(); k += 2)
                out.back().second.push_back(std::uint8_t(std::stoul(word.substr(k, 2), nullptr, 16)));
    }
    return out;
}

TEST_P(PeResources, LlvmReadobjReadsTheBuiltTree) {
    if (!testkit::require_tool("llvm-readobj")) return;
    auto pe = usual(GetParam());
    pe.resource("QBOBJECTS", "OTHER", 7, bytes("in another section"), PeBuilder::Placement::kOtherSection);
    testkit::TempDir dir;
    const auto file = dir.write("built.dll", pe.bytes());
    const auto headers = testkit::capture("llvm-readobj --file-headers " + testkit::shell_quote(file.string()));
    ASSERT_TRUE(headers);
    EXPECT_NE(headers->find(GetParam() == Bits::k64 ? "Magic: 0x20B" : "Magic: 0x10B"), std::string::npos);
    EXPECT_NE(headers->find("IMAGE_FILE_DLL"), std::string::npos);

    const auto listing = testkit::capture("llvm-readobj --coff-resources " + testkit::shell_quote(file.string()));
    ASSERT_TRUE(listing);
    // decltype does not evaluate the call; it only borrows the return type, so the two lists can
    // be compared directly.
    const decltype(readobj_resources("")) expected = {
        {"RCDATA (ID 10)/(ID 7)/(ID 1033)", bytes("numbered type")},
        {"QBOBJECTS/FIRST/(ID 1033)", bytes("first, english")},
        {"QBOBJECTS/FIRST/(ID 1031)", bytes("first, german")},
        {"QBOBJECTS/SECOND/(ID 1033)", bytes("second")},
        {"QBOBJECTS/OTHER/(ID 7)", bytes("in another section")},
    };
    auto listed = readobj_resources(*listing);
    // llvm-readobj lists named types before numbered ones, as they are stored.
    std::rotate(listed.begin(), listed.end() - 1, listed.end());
    EXPECT_EQ(listed, expected) << *listing;
}

TEST_P(PeResources, ReadsADllLinkedByLldLink) {
    if (!testkit::require_tools({"llvm-rc", "lld-link"})) return;
    testkit::TempDir dir;
    dir.write("a.bin", "first, english");
    dir.write("b.bin", "first, german");
    dir.write("c.bin", "second");
    dir.write("d.bin", "numbered type");
    // A language number is the sublanguage times 1024 plus the primary language, so 9, 1 is 1033
    // and 7, 1 is 1031. German therefore sorts first here, unlike in kUsual, and SECOND is written
    // before FIRST although it is expected last.
    dir.write("r.rc",
              "LANGUAGE 9, 1\n"
              "SECOND QBOBJECTS \"c.bin\"\n"
              "FIRST QBOBJECTS \"a.bin\"\n"
              "7 RCDATA \"d.bin\"\n"
              "LANGUAGE 7, 1\n"
              "FIRST QBOBJECTS \"b.bin\"\n");
    // The machine type selects the header format: x64 gives PE32+ and x86 gives PE32.
    const std::string machine = GetParam() == Bits::k64 ? "x64" : "x86";
    const auto q = [&](const char* name) { return testkit::shell_quote((dir / name).string()); };
    // /noentry allows a DLL that has resources but no code, and && keeps the linker from running
    // if llvm-rc fails.
    ASSERT_TRUE(testkit::capture("cd " + testkit::shell_quote(dir.path().string()) + " && llvm-rc /fo " + q("r.res") +
                                 " " + q("r.rc") + " && lld-link /dll /noentry /machine:" + machine +
                                 " /out:" + q("r.dll") + " " + q("r.res") + " 2>&1"));
    // lld-link sorts names, and languages by number.
    EXPECT_EQ(found(testkit::read_file(dir / "r.dll")),
              (Images{bytes("first, german"), bytes("first, english"), bytes("second")}));
}

}  // namespace
