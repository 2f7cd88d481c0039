// Text values: CText slots holding interned texts, and the canonical
// handle of a slot.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "game/natives/natives_script.h"
#include "script_natives_fixture.h"
#include "testkit/expect.h"
#include "vm/memory.h"

namespace {

using script_natives_test::ScriptNatives;

// Each helper builds a slot holding the starting text, runs one native on it and, where the text
// may change, reads the slot back instead of a return value.
struct Texts : ScriptNatives {
    std::string assign_int(int n) {
        const std::uint32_t slot = v.text("");
        frame("CObject::CText::(opp =)(int)").self(slot).arg_u32(0, std::uint32_t(n)).call();
        return v.text_of(slot);
    }
    std::string replace(const std::string& text, const std::string& from, const std::string& to) {
        const std::uint32_t slot = v.text(text);
        frame("CObject::CText::Replace(string,string)").self(slot).arg_string(0, from).arg_string(1, to).call();
        return v.text_of(slot);
    }
    // The native's bool comes back as a word, and anything but 0 counts as true.
    bool ask(const char* key, std::uint32_t slot, const std::string& arg) {
        return frame(key).self(slot).arg_string(0, arg).call().result_u32() != 0;
    }
};

TEST_F(Texts, IntsAsDecimalText) {
    const struct {
        int n;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {-42, "-42"}, {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}};
    for (const auto& c : cases) EXPECT_EQ(assign_int(c.n), c.text) << c.n;
}

TEST_F(Texts, ReplaceNeverSearchesWhatItInserted) {
    // Matches are taken from the left and the search goes on behind the inserted text: "aaa" with
    // "aa" to "b" gives "ba". Searching the insertion again would never end when "abc" becomes
    // "abcabc". An empty search text changes nothing.
    const struct {
        const char *text, *from, *to, *result;
    } cases[] = {
        {"aXa", "a", "aa", "aaXaa"},
        {"aaa", "aa", "b", "ba"},
        {"hello", "", "x", "hello"},
        {"hello", "l", "", "heo"},
        {"", "a", "b", ""},
        {"abcabc", "abc", "abcabc", "abcabcabcabc"},
    };
    for (const auto& c : cases) EXPECT_EQ(replace(c.text, c.from, c.to), c.result) << c.text << " " << c.from;
}

TEST_F(Texts, AppendingKeepsTheOldTextInterned) {
    const std::uint32_t slot = v.text("Score ");
    // Keeps the handle of the first text. Appending must point the slot at another interned text
    // and leave this one intact, because other holders may share the handle.
    const std::uint32_t before = v.word(slot);
    frame("CObject::CText::(opp +=)(int)").self(slot).arg_u32(0, 12).call();
    frame("CObject::CText::(opp +=)(string)").self(slot).arg_string(0, "!").call();
    EXPECT_EQ(v.text_of(slot), "Score 12!");
    EXPECT_EQ(w.read_string(before), "Score ");
    EXPECT_EQ(v.word(slot), w.string("Score 12!"));
}

TEST_F(Texts, Comparisons) {
    const std::uint32_t hello = v.text("Hello");
    EXPECT_TRUE(ask("CObject::CText::bool CaseInsensitiveIsEqual(string)", hello, "hELLO"));
    EXPECT_FALSE(ask("CObject::CText::bool CaseInsensitiveIsEqual(string)", hello, "Hello "));
    EXPECT_TRUE(ask("CObject::CText::bool (opp ==)(string)", hello, "Hello"));
    EXPECT_FALSE(ask("CObject::CText::bool (opp ==)(string)", hello, "hello"));
    EXPECT_TRUE(ask("CObject::CText::bool (opp !=)(string)", hello, "hello"));
    // Bytes above 127 are not letters.
    const std::uint32_t high = v.text("\xC4x");
    // C4 and E4 differ by the same bit as an ASCII capital and its small letter, so folding that
    // bit in every byte would wrongly make them equal. In the next check only the x changes case.
    EXPECT_FALSE(ask("CObject::CText::bool CaseInsensitiveIsEqual(string)", high, "\xE4x"));
    EXPECT_TRUE(ask("CObject::CText::bool CaseInsensitiveIsEqual(string)", high, "\xC4X"));
}

TEST_F(Texts, EmptyTextConvertsToAnAddressButHasNoCanonicalHandle) {
    const std::uint32_t slot = v.text("x");
    frame("CObject::CText::(opp =)(string)").self(slot).arg_string(0, "").call();
    const std::uint32_t converted = frame("CObject::CText::string Conversion()").self(slot).call().result_u32();
    EXPECT_NE(converted, 0u);
    EXPECT_EQ(converted, w.string(""));
    // The canonical handle is 0 for a slot emptied by assignment, for no slot at all and for a
    // slot created empty, although the conversion above gave the empty text a real address.
    EXPECT_EQ(game::interned(w, slot), 0u);
    EXPECT_EQ(game::interned(w, 0), 0u);
    EXPECT_EQ(game::interned(w, v.text("")), 0u);
}

TEST_F(Texts, CanonicalHandleInternsAForeignCopy) {
    // Three bytes, to take in the closing zero. The copy has the same characters as the interned
    // "Go" but another address, so comparing handles would fail until it is interned.
    const std::uint32_t copy = w.memory.alloc_copy("Go", 3);
    const std::uint32_t slot = v.block(4);
    v.set_word(slot, copy);
    EXPECT_EQ(game::interned(w, slot), w.string("Go"));
    EXPECT_NE(game::interned(w, slot), copy);
}

TEST_F(Texts, NoSlotReadsEmptyAndWritesNothing) {
    EXPECT_EQ(frame("CObject::CText::int Length()").self(0).call().result_u32(), 0u);
    EXPECT_TRUE(ask("CObject::CText::bool (opp ==)(string)", 0, ""));
    // Counted before the writes: building the text for 123456 would intern a new string and raise
    // the number, even if nothing were stored.
    const std::size_t strings = w.strings.size();
    for (const char* key : {"CObject::CText::(opp =)(int)", "CObject::CText::(opp +=)(int)"})
        frame(key).self(0).arg_u32(0, 123456).call();
    EXPECT_EQ(w.strings.size(), strings);
    // No slot converts to 0, unlike a slot with empty text, which converts to an address.
    EXPECT_EQ(frame("CObject::CText::string Conversion()").self(0).call().result_u32(), 0u);
    EXPECT_EQ(frame("CObject::CText::int Length()").self(v.text("four")).call().result_u32(), 4u);
}

TEST_F(Texts, SlotPastTheTopIsABadAddress) {
    testkit::ScriptFrame f = frame("CObject::CText::int Length()");
    const std::uint32_t top = w.memory.top();
    // A slot is a four-byte word, and only two bytes are left below the top. The error names the
    // address where the read starts.
    testkit::expect_error<vm::MemoryError>([&] { f.self(top - 2).call(); }, "vm: bad address " + std::to_string(top - 2));
}

}  // namespace
