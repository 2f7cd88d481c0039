/*
 * Checks how a style picks its next pattern, mostly through DmStyle_getRandomPattern and in places
 * through the DmPattern_matchesCommands test for one pattern. Each case builds a style in memory,
 * parses it, and describes the coming measures with a Commands list whose cursor the chooser calls
 * back into. The Draws source fixes the random value where the outcome depends on it or a draw
 * must be counted. Results are compared by pattern name, so a failure shows which pattern was
 * taken instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/music/style.h"
#include "music_test_support.h"
#include "testkit/music_builders.h"

namespace music_test {
namespace {

using namespace testkit::music;

// A random source that hands out the values it is given, then zeros.
struct Draws {
    // The random source keeps this object's address as its context, so a Draws must stay where it
    // was built. Copying or moving one would leave the copy's source pointing at the old object.
    explicit Draws(std::vector<std::uint32_t> v) : values(std::move(v)) { DmRandom_install(&random, next, this); }
    static std::uint32_t next(void* self) {
        auto* d = static_cast<Draws*>(self);
        // The count also rises for draws past the end of the list, so a test can see every draw
        // made and not just those it supplied.
        ++d->drawn;
        return d->drawn <= d->values.size() ? d->values[d->drawn - 1] : 0;
    }
    std::vector<std::uint32_t> values;
    std::size_t drawn = 0;
    DmRandom random;
};

// A command cursor over a fixed list of measure commands.
struct Commands {
    explicit Commands(std::vector<DmCommand> m) : measures(std::move(m)) {}
    std::vector<DmCommand> measures;
    // Filled by the callback, so a test can tell which measure lengths were tried, in what order,
    // and whether the cursor was asked at all.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // (measure length, count)
    // The cursor carries a pointer to this object, which must therefore outlive it. Both distances
    // are in ticks, 3072 to a 4/4 measure.
    DmCommandCursor cursor(std::uint32_t to_next, std::uint32_t to_end) { return {fill, this, to_next, to_end}; }
    static void fill(void* self, std::uint32_t measure_length, std::uint32_t count, DmCommand* out) {
        auto* c = static_cast<Commands*>(self);
        c->calls.push_back({measure_length, count});
        // Measures past the list become command 0 at the first entry's level with no range. That
        // reads measures[0], so the list needs at least one entry whenever a measure is asked for.
        for (std::uint32_t i = 0; i < count; ++i)
            out[i] = i < c->measures.size() ? c->measures[i] : DmCommand{0, c->measures[0].groove_level, 0};
    }
};

// Turns a missing pattern or a missing name into text, so the comparison fails readably instead of
// building a string from a null pointer.
std::string name_of(const DmPattern* p) { return p && p->name ? p->name : "(none)"; }

TEST(MusicPatternChoice, AStyleWithoutPatternsHasNone) {
    // The braces matter: with parentheses, ParsedStyle none(Style()) would declare a function
    // rather than an object.
    ParsedStyle none{Style()};
    Commands commands({{0, 50, 0}});
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(DmStyle_getRandomPattern(none.style, &cursor), nullptr);
    EXPECT_EQ(DmStyle_getRandomPattern(nullptr, &cursor), nullptr);
    // A pattern of no measures cannot be played, so a style holding just that one behaves like a
    // style without patterns.
    ParsedStyle empty(Style().pattern(Pattern().measures(0)));
    EXPECT_EQ(DmStyle_getRandomPattern(empty.style, &cursor), nullptr);
}

// The command is a plain one that a motif is not meant for, yet with a single pattern in the style
// that pattern is returned rather than nothing.
TEST(MusicPatternChoice, AMotifAloneIsStillChosen) {
    ParsedStyle s(Style().pattern(Pattern().name("Motif").embellishment(DmEmbellishment_MOTIF)));
    Commands commands({{0, 50, 0}});
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Motif");
}

// A fill command for the coming measures with four measures left: the four-
// measure fill wins; when only the two-measure pattern fills, criterion 2
// rejects the four-measure groove and the shorter one is re-admitted by
// length.
TEST(MusicPatternChoice, LongerFillsComeFirst) {
    Commands commands({{DmCommand_FILL, 50, 0}});
    const DmCommandCursor cursor = commands.cursor(4 * 3072, 4 * 3072);
    {
        ParsedStyle s(Style()
                     .pattern(Pattern().name("Two").embellishment(1).measures(2))
                     .pattern(Pattern().name("Four").embellishment(1).measures(4)));
        Draws draws({0});
        EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor, &draws.random)), "Four");
        // The last request was for four measures of 3072 ticks each, enough to judge the longest
        // pattern against every measure it would cover.
        EXPECT_EQ(commands.calls.back(), (std::pair<std::uint32_t, std::uint32_t>{3072, 4}));
    }
    {
        ParsedStyle s(Style()
                     .pattern(Pattern().name("Groove").measures(4))
                     .pattern(Pattern().name("Two").embellishment(1).measures(2)));
        Draws draws({0});
        EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor, &draws.random)), "Two");
    }
}

TEST(MusicPatternChoice, PatternsLongerThanTheTimeLeftWait) {
    // Two measures to the next command: the four-measure groove does not fit.
    ParsedStyle s(Style().pattern(Pattern().name("Four").measures(4)).pattern(Pattern().name("One").measures(1)));
    Commands commands({{DmCommand_GROOVE, 50, 0}});
    const DmCommandCursor cursor = commands.cursor(2 * 3072, 8 * 3072);
    // The nearer distance decides. Four measures need 12288 ticks and the next command is 6144
    // away, although the end lies 24576 ticks off.
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "One");
}

TEST(MusicPatternChoice, GrooveLevelsAndRanges) {
    // Level 50 with range 20 spans 40 to 60.
    ParsedStyle s(Style()
                 .pattern(Pattern().name("High").groove_bottom(61).groove_top(80))
                 .pattern(Pattern().name("Middle").groove_bottom(40).groove_top(60)));
    Commands commands({{DmCommand_GROOVE, 50, 20}});
    // Distances of 0 do not rule patterns out: the choice below is still made by level.
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Middle");
    // A range of 0 leaves the single level 75, which lies in 61 to 80 and outside 40 to 60.
    Commands high({{DmCommand_GROOVE, 75, 0}});
    const DmCommandCursor high_cursor = high.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &high_cursor)), "High");

    // Between equals the random source chooses, counting in pattern order.
    ParsedStyle twins(Style().pattern(Pattern().name("A")).pattern(Pattern().name("B")).pattern(Pattern().name("C")));
    Draws draws({5});
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(twins.style, &cursor, &draws.random)), "C");  // 5 mod 3
    // One draw settles one choice. A second draw here would shift every later choice made from the
    // same source.
    EXPECT_EQ(draws.drawn, 1u);
}

TEST(MusicPatternChoice, CustomEmbellishmentsMatchTheirHighByte) {
    DmPattern pattern{};
    // The low byte is empty and the high byte is 3, so none of the ordinary embellishment bits can
    // produce the match. Of commands 0 to 5 just the break may pass.
    pattern.embellishment = 0x0300;
    pattern.measures = 1;
    pattern.groove_bottom = 1;
    pattern.groove_top = 100;
    for (std::uint32_t command = 0; command <= 5; ++command) {
        const DmCommand c{command, 50, 0};
        EXPECT_EQ(DmPattern_matchesCommands(&pattern, 1, &c), command == DmCommand_BREAK) << command;
    }
    ParsedStyle s(
        Style().pattern(Pattern().name("Groove")).pattern(Pattern().name("Custom break").embellishment(0x0300)));
    Commands commands({{DmCommand_BREAK, 50, 0}});
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Custom break");
}

TEST(MusicPatternChoice, MatchingLaterMeasures) {
    DmPattern fill{};
    fill.embellishment = DmEmbellishment_FILL;
    fill.measures = 3;
    fill.groove_bottom = 1;
    fill.groove_top = 100;
    // A groove at the first command's level changes nothing; another level
    // must itself match.
    const DmCommand same[] = {{DmCommand_FILL, 50, 0}, {DmCommand_GROOVE, 50, 0}, {DmCommand_GROOVE, 50, 0}};
    // The grooves in measures two and three would not match a fill pattern by themselves. They
    // pass because they stay at level 50, where the fill began.
    EXPECT_TRUE(DmPattern_matchesCommands(&fill, 3, same));
    const DmCommand other_level[] = {{DmCommand_FILL, 50, 0}, {DmCommand_GROOVE, 70, 0}};
    // Level 70 lies inside the pattern's 1 to 100, so it is the groove command itself that fails
    // once the level has changed.
    EXPECT_FALSE(DmPattern_matchesCommands(&fill, 2, other_level));
    // Only the pattern's own measures count.
    const DmCommand later_break[] = {
        {DmCommand_FILL, 50, 0}, {DmCommand_GROOVE, 50, 0}, {DmCommand_GROOVE, 50, 0}, {DmCommand_BREAK, 50, 0}};
    EXPECT_TRUE(DmPattern_matchesCommands(&fill, 4, later_break));
    // With a count of 0 there is no command to contradict the pattern, so it matches.
    EXPECT_TRUE(DmPattern_matchesCommands(&fill, 0, later_break));
    fill.embellishment = DmEmbellishment_MOTIF;
    EXPECT_FALSE(DmPattern_matchesCommands(&fill, 1, same));
    // Intro, break and end each need their own bit.
    const std::pair<std::uint16_t, std::uint32_t> bits[] = {{DmEmbellishment_INTRO, DmCommand_INTRO},
                                                            {DmEmbellishment_BREAK, DmCommand_BREAK},
                                                            {DmEmbellishment_END, DmCommand_END}};
    for (const auto& [bit, command] : bits) {
        fill.embellishment = bit;
        const DmCommand c{command, 50, 0};
        EXPECT_TRUE(DmPattern_matchesCommands(&fill, 1, &c)) << command;
        const DmCommand groove{DmCommand_GROOVE, 50, 0};
        // The groove has the same level as before, but as the first command it gets no allowance
        // for an unchanged level and must match by its own bit.
        EXPECT_FALSE(DmPattern_matchesCommands(&fill, 1, &groove)) << command;
    }
    const DmCommand end_and_intro{DmCommand_END_AND_INTRO, 50, 0};
    // The loop has left the pattern with its last value, the end bit. That bit alone does not
    // answer the combined command.
    EXPECT_FALSE(DmPattern_matchesCommands(&fill, 1, &end_and_intro));
}

TEST(MusicPatternChoice, LongerMeasuresComeFirst) {
    // 3/4 and 4/4: the 4/4 pattern is tried first; a pattern of beat 0 uses
    // the style's signature (here 6/8, equal to 3/4 but with more beats).
    ParsedStyle s(Style()
                 .time_signature({6, 8, 2})
                 .pattern(Pattern().name("Waltz").time_signature({3, 4, 2}))
                 .pattern(Pattern().name("Style's").time_signature({0, 0, 0}))
                 .pattern(Pattern().name("Common").time_signature({4, 4, 2})));
    Commands commands({{DmCommand_GROOVE, 50, 0}});
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Common");
    // The last request used 3072 ticks, the 4/4 length, so the search stopped there without going
    // on to the shorter measures.
    EXPECT_EQ(commands.calls.back().first, 3072u);

    // With the 4/4 pattern rejected (a fill), the 6/8 one comes next.
    ParsedStyle t(Style()
                 .time_signature({6, 8, 2})
                 .pattern(Pattern().name("Waltz").time_signature({3, 4, 2}))
                 .pattern(Pattern().name("Style's").time_signature({0, 0, 0}))
                 .pattern(Pattern().name("Common").embellishment(1).time_signature({4, 4, 2})));
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(t.style, &cursor)), "Style's");
    // Both 6/8 and 3/4 last 2304 ticks: six eighths of 384 or three quarters of 768. The tie goes
    // to six beats over three.
    EXPECT_EQ(commands.calls.back().first, 2304u);
}

TEST(MusicPatternChoice, WithoutMemoryTheFirstPatternPlays) {
    ParsedStyle s(Style().pattern(Pattern().name("First").embellishment(1)).pattern(Pattern().name("Second")));
    Commands commands({{DmCommand_GROOVE, 50, 0}});
    const DmCommandCursor cursor = commands.cursor(0, 0);
    // Installed after the style and the commands are built, so that it is the choice itself that
    // runs out of memory.
    FailingAllocations fail(0);
    // The first pattern is a fill and the command a groove, so a normal choice would give the
    // second. The empty call list shows that matching was skipped entirely.
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "First");
    EXPECT_TRUE(commands.calls.empty());
}

TEST(MusicPatternChoice, WithoutACursorCommandsAreGrooves) {
    ParsedStyle s(Style().pattern(Pattern().name("Fill").embellishment(1)).pattern(Pattern().name("Groove")));
    // The fill comes first in the style, so getting the second pattern shows that matching still
    // takes place without a cursor.
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, nullptr)), "Groove");
}

}  // namespace
}  // namespace music_test
