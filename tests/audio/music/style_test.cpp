#include "audio/music/style.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/music/loader.h"
#include "music_test_support.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace music_test {
namespace {

using namespace testkit::music;

struct Parsed {
    explicit Parsed(const Bytes& bytes) {
        EXPECT_EQ(DmStyle_create(&style), DmResult_SUCCESS);
        result = DmStyle_parse(style, heap_copy(bytes), bytes.size());
    }
    explicit Parsed(const Style& builder) : Parsed(builder.bytes()) {}
    ~Parsed() { DmStyle_release(style); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    DmStyle* operator->() const { return style; }

    DmStyle* style = nullptr;
    DmResult result = DmResult_SUCCESS;
};

// A random source that hands out the values it is given, then zeros.
struct Draws {
    explicit Draws(std::vector<std::uint32_t> v) : values(std::move(v)) { Dm_setRandomNumberGenerator(next, this); }
    ~Draws() { Dm_setRandomNumberGenerator(nullptr, nullptr); }
    static std::uint32_t next(void* self) {
        auto* d = static_cast<Draws*>(self);
        ++d->drawn;
        return d->drawn <= d->values.size() ? d->values[d->drawn - 1] : 0;
    }
    std::vector<std::uint32_t> values;
    std::size_t drawn = 0;
};

// A command cursor over a fixed list of measure commands.
struct Commands {
    std::vector<DmCommand> measures;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // (measure length, count)
    DmCommandCursor cursor(std::uint32_t to_next, std::uint32_t to_end) {
        return {fill, this, to_next, to_end};
    }
    static void fill(void* self, std::uint32_t measure_length, std::uint32_t count, DmCommand* out) {
        auto* c = static_cast<Commands*>(self);
        c->calls.push_back({measure_length, count});
        for (std::uint32_t i = 0; i < count; ++i) out[i] = i < c->measures.size() ? c->measures[i] : DmCommand{0, c->measures[0].groove_level, 0};
    }
};

std::string name_of(const DmPattern* p) { return p && p->name ? p->name : "(none)"; }

TEST(MusicStyle, ReadsPartsPatternsAndBands) {
    VariationChoices choices{};
    choices[0] = 0x0FFFFFFF;
    choices[1] = 0x1;
    Note note;
    note.grid = 3;
    note.variations = 0x2;
    note.duration = 700;
    note.offset = -5;
    note.value = 0x1234;
    note.velocity = 90;
    note.time_range = 191;
    note.duration_range = 233;
    note.velocity_range = 10;
    note.play_mode = 0x8;
    Curve curve;
    curve.reset_duration = 96;
    curve.start = -3;
    curve.end = 100;
    curve.reset = 64;
    curve.event_type = 3;
    curve.shape = 2;
    curve.controller = 11;
    curve.flags = 1;
    const Style style = Style()
                            .guid(guid(2))
                            .name("Swing")
                            .time_signature({3, 4, 2})
                            .tempo(96.5)
                            .band(Band().name("Inside"))
                            .part(Part().guid(guid(10)).name("Bass").time_signature({3, 4, 4}).variation_choices(choices).measures(2).play_mode(0xA).note(note).curve(curve))
                            .pattern(Pattern().name("Fill").time_signature({3, 4, 2}).groove_bottom(20).groove_top(60).embellishment(1).measures(2).part(PartRef{guid(10), 5, 3, 2, 7, 1, "Bass ref"}));
    Parsed s(style);
    ASSERT_EQ(s.result, DmResult_SUCCESS);
    EXPECT_STREQ(s->name, "Swing");
    EXPECT_EQ(std::memcmp(s->guid.data, guid(2).bytes.data(), 16), 0);
    EXPECT_EQ(s->time_signature.beats_per_measure, 3);
    EXPECT_EQ(s->time_signature.grids_per_beat, 2);
    EXPECT_EQ(s->tempo, 96.5);
    ASSERT_EQ(s->bands.length, 1u);
    EXPECT_STREQ(DmBand_getName(s->bands.data[0]), "Inside");

    ASSERT_EQ(s->parts.length, 1u);
    const DmPart& p = s->parts.data[0];
    EXPECT_STREQ(p.name, "Bass");
    EXPECT_EQ(p.time_signature.grids_per_beat, 4);
    EXPECT_EQ(p.variation_choices[1], 1u);
    EXPECT_EQ(p.measures, 2);
    EXPECT_EQ(p.play_mode_flags, 0xA);
    EXPECT_EQ(p.invert_upper, 127);
    EXPECT_EQ(DmPart_getValidVariationCount(&p), 2u);
    ASSERT_EQ(p.note_count, 1u);
    const DmNote& n = p.notes[0];
    EXPECT_EQ(n.grid_start, 3u);
    EXPECT_EQ(n.variation, 2u);
    EXPECT_EQ(n.duration, 700u);
    EXPECT_EQ(n.time_offset, -5);
    EXPECT_EQ(n.music_value, 0x1234);
    EXPECT_EQ(n.velocity, 90);
    EXPECT_EQ(n.time_range, 195u);
    EXPECT_EQ(n.duration_range, 550u);
    EXPECT_EQ(n.velocity_range, 10);
    EXPECT_EQ(n.play_mode_flags, 0x8u);
    ASSERT_EQ(p.curve_count, 1u);
    const DmCurve& c = p.curves[0];
    EXPECT_EQ(c.reset_duration, 96u);
    EXPECT_EQ(c.start_value, -3);
    EXPECT_EQ(c.end_value, 100);
    EXPECT_EQ(c.reset_value, 64);
    EXPECT_EQ(c.event_type, 3u);
    EXPECT_EQ(c.curve_shape, 2u);
    EXPECT_EQ(c.cc_number, 11);
    EXPECT_EQ(c.flags, 1);

    ASSERT_EQ(s->patterns.length, 1u);
    const DmPattern& t = s->patterns.data[0];
    EXPECT_STREQ(t.name, "Fill");
    EXPECT_EQ(t.groove_bottom, 20);
    EXPECT_EQ(t.groove_top, 60);
    EXPECT_EQ(t.embellishment, 1);
    EXPECT_EQ(t.measures, 2);
    EXPECT_EQ(t.rhythm_count, 2u);
    ASSERT_EQ(t.parts.length, 1u);
    const DmPartReference& r = t.parts.data[0];
    EXPECT_EQ(r.logical_part_id, 5);
    EXPECT_EQ(r.variation_lock_id, 3);
    EXPECT_EQ(r.subchord_level, 2);
    EXPECT_EQ(r.priority, 7);
    EXPECT_EQ(r.random_variation, 1u);
    EXPECT_STREQ(r.name, "Bass ref");
    EXPECT_EQ(DmStyle_findPart(s.style, &r), &s->parts.data[0]);
    DmPartReference other = r;
    other.part_id.data[0] ^= 1;
    EXPECT_EQ(DmStyle_findPart(s.style, &other), nullptr);
}

TEST(MusicStyle, RangesExpandInCoarserSteps) {
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {
        {0, 0}, {190, 190}, {191, 195}, {212, 300}, {213, 310}, {232, 500}, {233, 550}, {255, 1650},
    };
    for (const auto& [stored, ticks] : cases) EXPECT_EQ(Dm_expandRange(stored), ticks) << int(stored);
}

TEST(MusicStyle, ValidVariationsRunFromTheFirstWord) {
    const struct {
        const char* name;
        std::vector<std::uint32_t> words;
        std::uint32_t valid;
    } cases[] = {
        {"none", {}, 0},
        {"two, then a gap", {1, 0x0FFFFFFF, 0, 1}, 2},
        {"only bits above 27 name nothing", {1, 0xF0000000, 1}, 1},
        {"all 32", std::vector<std::uint32_t>(32, 0x08000000), 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DmPart part{};
        std::copy(c.words.begin(), c.words.end(), part.variation_choices);
        EXPECT_EQ(DmPart_getValidVariationCount(&part), c.valid);
    }
    EXPECT_EQ(DmPart_getValidVariationCount(nullptr), 0u);
}

TEST(MusicStyle, ItemsOfNoSizeAreSkippedAndLongerOnesSteppedOver) {
    Note a, b;
    b.value = 77;
    Reports reports;
    Parsed s(Style()
                 .part(Part().guid(guid(1)).note(a).note_item_size(0).curve(Curve{}).curve_item_size(0))
                 .part(Part().guid(guid(2)).note(a).note(b).note_item_size(40).curve(Curve{}).curve_item_size(48)));
    ASSERT_EQ(s.result, DmResult_SUCCESS);
    EXPECT_EQ(s->parts.data[0].note_count, 0u);
    EXPECT_EQ(s->parts.data[0].curve_count, 0u);
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "declares items of 0 bytes; skipped"), 2u);
    ASSERT_EQ(s->parts.data[1].note_count, 2u);
    EXPECT_EQ(s->parts.data[1].notes[1].music_value, 77);
    EXPECT_EQ(s->parts.data[1].curve_count, 1u);
}

TEST(MusicStyle, ABrokenBandEndsTheParse) {
    Chunk band = Band().instrument(Instrument()).chunk();
    band.children.back().children.push_back(Chunk::plain("oops", Bytes(4)));
    Chunk style = Style().chunk();
    style.children.push_back(band);
    Parsed s(style.bytes());
    EXPECT_EQ(s.result, DmResult_FILE_CORRUPT);

    Parsed not_riff(Bytes(8, 0));
    EXPECT_EQ(not_riff.result, DmResult_FILE_CORRUPT);
}

TEST(MusicStyle, DownloadsItsBands) {
    Files files;
    files.files["a.dls"] = sine_collection().bytes();
    DmLoader* loader = nullptr;
    ASSERT_EQ(DmLoader_create(&loader, 0), DmResult_SUCCESS);
    ASSERT_EQ(DmLoader_addResolver(loader, Files::resolve, &files), DmResult_SUCCESS);
    Parsed s(Style()
                 .band(Band().instrument(Instrument().dls(Reference().file("a.dls"))))
                 .band(Band().instrument(Instrument().dls(Reference().file("b.dls"))))
                 .band(Band().instrument(Instrument().dls(Reference().file("a.dls")))));
    EXPECT_EQ(DmStyle_download(s.style, loader), DmResult_NOT_FOUND);
    EXPECT_NE(s->bands.data[0]->instruments[0].dls, nullptr);
    EXPECT_EQ(s->bands.data[2]->instruments[0].dls, nullptr);  // the failure stopped the walk
    EXPECT_EQ(DmStyle_download(nullptr, loader), DmResult_INVALID_ARGUMENT);
    Parsed empty{Style()};
    EXPECT_EQ(DmStyle_download(empty.style, loader), DmResult_SUCCESS);
    DmLoader_release(loader);
}

TEST(MusicStyle, FailedAllocationsGiveOutOfMemory) {
    const Bytes bytes = Style()
                            .name("S")
                            .band(Band().name("B").instrument(Instrument()))
                            .part(Part().note(Note{}).curve(Curve{}))
                            .pattern(Pattern().measures(2).part(PartRef{}).part(PartRef{}))
                            .bytes();
    for (std::int64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        const std::int64_t live = heap().live;
        DmResult result;
        bool complete = false;
        {
            FailingAllocations fail(n);
            DmStyle* s = nullptr;
            result = DmStyle_create(&s);
            if (result == DmResult_SUCCESS) {
                void* buffer = heap_copy(bytes);
                result = buffer ? DmStyle_parse(s, buffer, bytes.size()) : DmResult_MEMORY_EXHAUSTED;
                complete = result == DmResult_SUCCESS && s->name && s->patterns.length == 1 && s->patterns.data[0].parts.data[1].name &&
                           s->bands.data[0]->name;
            }
            DmStyle_release(s);
        }
        EXPECT_EQ(heap().live, live);
        if (complete) break;
        if (result != DmResult_SUCCESS) EXPECT_EQ(result, DmResult_MEMORY_EXHAUSTED);
        ASSERT_LT(n, 1000);
    }
}

// --- Pattern choice --------------------------------------------------------

TEST(MusicPatternChoice, AStyleWithoutPatternsHasNone) {
    Parsed none{Style()};
    Commands commands{{{0, 50, 0}}};
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(DmStyle_getRandomPattern(none.style, &cursor), nullptr);
    EXPECT_EQ(DmStyle_getRandomPattern(nullptr, &cursor), nullptr);
    Parsed empty(Style().pattern(Pattern().measures(0)));
    EXPECT_EQ(DmStyle_getRandomPattern(empty.style, &cursor), nullptr);
}

TEST(MusicPatternChoice, AMotifAloneIsStillChosen) {
    Parsed s(Style().pattern(Pattern().name("Motif").embellishment(DmEmbellishment_MOTIF)));
    Commands commands{{{0, 50, 0}}};
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Motif");
}

// A fill command for the coming measures with four measures left: the four-
// measure fill wins; when only the two-measure pattern fills, criterion 2
// rejects the four-measure groove and the shorter one is re-admitted by
// length.
TEST(MusicPatternChoice, LongerFillsComeFirst) {
    Commands commands{{{DmCommand_FILL, 50, 0}}};
    const DmCommandCursor cursor = commands.cursor(4 * 3072, 4 * 3072);
    {
        Parsed s(Style().pattern(Pattern().name("Two").embellishment(1).measures(2)).pattern(Pattern().name("Four").embellishment(1).measures(4)));
        Draws draws({0});
        EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Four");
        EXPECT_EQ(commands.calls.back(), (std::pair<std::uint32_t, std::uint32_t>{3072, 4}));
    }
    {
        Parsed s(Style().pattern(Pattern().name("Groove").measures(4)).pattern(Pattern().name("Two").embellishment(1).measures(2)));
        Draws draws({0});
        EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Two");
    }
}

TEST(MusicPatternChoice, PatternsLongerThanTheTimeLeftWait) {
    // Two measures to the next command: the four-measure groove does not fit.
    Parsed s(Style().pattern(Pattern().name("Four").measures(4)).pattern(Pattern().name("One").measures(1)));
    Commands commands{{{DmCommand_GROOVE, 50, 0}}};
    const DmCommandCursor cursor = commands.cursor(2 * 3072, 8 * 3072);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "One");
}

TEST(MusicPatternChoice, GrooveLevelsAndRanges) {
    // Level 50 with range 20 spans 40 to 60.
    Parsed s(Style().pattern(Pattern().name("High").groove_bottom(61).groove_top(80)).pattern(Pattern().name("Middle").groove_bottom(40).groove_top(60)));
    Commands commands{{{DmCommand_GROOVE, 50, 20}}};
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Middle");
    Commands high{{{DmCommand_GROOVE, 75, 0}}};
    const DmCommandCursor high_cursor = high.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &high_cursor)), "High");

    // Between equals the random source chooses, counting in pattern order.
    Parsed twins(Style().pattern(Pattern().name("A")).pattern(Pattern().name("B")).pattern(Pattern().name("C")));
    Draws draws({5});
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(twins.style, &cursor)), "C");  // 5 mod 3
    EXPECT_EQ(draws.drawn, 1u);
}

TEST(MusicPatternChoice, CustomEmbellishmentsMatchTheirHighByte) {
    DmPattern pattern{};
    pattern.embellishment = 0x0300;
    pattern.measures = 1;
    pattern.groove_bottom = 1;
    pattern.groove_top = 100;
    for (std::uint32_t command = 0; command <= 5; ++command) {
        const DmCommand c{command, 50, 0};
        EXPECT_EQ(DmPattern_matchesCommands(&pattern, 1, &c), command == DmCommand_BREAK) << command;
    }
    Parsed s(Style().pattern(Pattern().name("Groove")).pattern(Pattern().name("Custom break").embellishment(0x0300)));
    Commands commands{{{DmCommand_BREAK, 50, 0}}};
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
    EXPECT_TRUE(DmPattern_matchesCommands(&fill, 3, same));
    const DmCommand other_level[] = {{DmCommand_FILL, 50, 0}, {DmCommand_GROOVE, 70, 0}};
    EXPECT_FALSE(DmPattern_matchesCommands(&fill, 2, other_level));
    // Only the pattern's own measures count.
    const DmCommand later_break[] = {{DmCommand_FILL, 50, 0}, {DmCommand_GROOVE, 50, 0}, {DmCommand_GROOVE, 50, 0}, {DmCommand_BREAK, 50, 0}};
    EXPECT_TRUE(DmPattern_matchesCommands(&fill, 4, later_break));
    EXPECT_TRUE(DmPattern_matchesCommands(&fill, 0, later_break));
    fill.embellishment = DmEmbellishment_MOTIF;
    EXPECT_FALSE(DmPattern_matchesCommands(&fill, 1, same));
    // Intro, break and end each need their own bit.
    const std::pair<std::uint16_t, std::uint32_t> bits[] = {
        {DmEmbellishment_INTRO, DmCommand_INTRO}, {DmEmbellishment_BREAK, DmCommand_BREAK}, {DmEmbellishment_END, DmCommand_END}};
    for (const auto& [bit, command] : bits) {
        fill.embellishment = bit;
        const DmCommand c{command, 50, 0};
        EXPECT_TRUE(DmPattern_matchesCommands(&fill, 1, &c)) << command;
        const DmCommand groove{DmCommand_GROOVE, 50, 0};
        EXPECT_FALSE(DmPattern_matchesCommands(&fill, 1, &groove)) << command;
    }
    const DmCommand end_and_intro{DmCommand_END_AND_INTRO, 50, 0};
    EXPECT_FALSE(DmPattern_matchesCommands(&fill, 1, &end_and_intro));
}

TEST(MusicPatternChoice, LongerMeasuresComeFirst) {
    // 3/4 and 4/4: the 4/4 pattern is tried first; a pattern of beat 0 uses
    // the style's signature (here 6/8, equal to 3/4 but with more beats).
    Parsed s(Style()
                 .time_signature({6, 8, 2})
                 .pattern(Pattern().name("Waltz").time_signature({3, 4, 2}))
                 .pattern(Pattern().name("Style's").time_signature({0, 0, 0}))
                 .pattern(Pattern().name("Common").time_signature({4, 4, 2})));
    Commands commands{{{DmCommand_GROOVE, 50, 0}}};
    const DmCommandCursor cursor = commands.cursor(0, 0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "Common");
    EXPECT_EQ(commands.calls.back().first, 3072u);

    // With the 4/4 pattern rejected (a fill), the 6/8 one comes next.
    Parsed t(Style()
                 .time_signature({6, 8, 2})
                 .pattern(Pattern().name("Waltz").time_signature({3, 4, 2}))
                 .pattern(Pattern().name("Style's").time_signature({0, 0, 0}))
                 .pattern(Pattern().name("Common").embellishment(1).time_signature({4, 4, 2})));
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(t.style, &cursor)), "Style's");
    EXPECT_EQ(commands.calls.back().first, 2304u);
}

TEST(MusicPatternChoice, WithoutMemoryTheFirstPatternPlays) {
    Parsed s(Style().pattern(Pattern().name("First").embellishment(1)).pattern(Pattern().name("Second")));
    Commands commands{{{DmCommand_GROOVE, 50, 0}}};
    const DmCommandCursor cursor = commands.cursor(0, 0);
    FailingAllocations fail(0);
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, &cursor)), "First");
    EXPECT_TRUE(commands.calls.empty());
}

TEST(MusicPatternChoice, WithoutACursorCommandsAreGrooves) {
    Parsed s(Style().pattern(Pattern().name("Fill").embellishment(1)).pattern(Pattern().name("Groove")));
    EXPECT_EQ(name_of(DmStyle_getRandomPattern(s.style, nullptr)), "Groove");
}

}  // namespace
}  // namespace music_test
