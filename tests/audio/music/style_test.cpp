/*
 * Builds styles in memory with the testkit's builders, turns them into bytes, has them parsed by
 * ParsedStyle or DmStyle_parse, and compares the resulting structs with the values that went in.
 * The first test follows one style through its bands, parts, notes, curves and patterns; the
 * others take up range expansion, variation counting, odd item sizes, broken input, band download
 * and failed allocations. Results are checked with ASSERT before arrays are indexed, because a
 * failed parse may leave those arrays empty.
 */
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

TEST(MusicStyle, ReadsPartsPatternsAndBands) {
    VariationChoices choices{};
    // Two words with bits among the low 28, followed by zeros: the parsed part must therefore
    // count two valid variations.
    choices[0] = 0x0FFFFFFF;
    choices[1] = 0x1;
    Note note;
    note.grid = 3;
    note.variations = 0x2;
    note.duration = 700;
    note.offset = -5;
    note.value = 0x1234;
    note.velocity = 90;
    // The three ranges are stored as bytes. 191 and 233 lie where the expansion is coarser and
    // come back as 195 and 550 ticks; the velocity range of 10 comes back as it was stored.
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
                            .part(Part()
                                      .guid(guid(10))
                                      .name("Bass")
                                      .time_signature({3, 4, 4})
                                      .variation_choices(choices)
                                      .measures(2)
                                      .play_mode(0xA)
                                      .note(note)
                                      .curve(curve))
                            .pattern(Pattern()
                                         .name("Fill")
                                         .time_signature({3, 4, 2})
                                         .groove_bottom(20)
                                         .groove_top(60)
                                         .embellishment(1)
                                         .measures(2)
                                         .part(PartRef{guid(10), 5, 3, 2, 7, 1, "Bass ref"}));
    ParsedStyle s(style);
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
    // The part above sets no inversion limits, so 127 is a default and not a value carried through
    // from the builder.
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
    // The pattern was given two measures and no rhythms of its own, yet it must hold two rhythms.
    EXPECT_EQ(t.rhythm_count, 2u);
    ASSERT_EQ(t.parts.length, 1u);
    const DmPartReference& r = t.parts.data[0];
    EXPECT_EQ(r.logical_part_id, 5);
    EXPECT_EQ(r.variation_lock_id, 3);
    EXPECT_EQ(r.subchord_level, 2);
    EXPECT_EQ(r.priority, 7);
    EXPECT_EQ(r.random_variation, 1u);
    EXPECT_STREQ(r.name, "Bass ref");
    // The result points into the style's own part array, so it is good only as long as the style
    // is.
    EXPECT_EQ(DmStyle_findPart(s.style, &r), &s->parts.data[0]);
    DmPartReference other = r;
    // One flipped bit in the id leaves the name and the other fields equal, so the lookup must go
    // by the id alone and find nothing.
    other.part_id.data[0] ^= 1;
    EXPECT_EQ(DmStyle_findPart(s.style, &other), nullptr);
}

// The expansion is piecewise linear: steps of 1 up to 190, of 5 up to 212, of 10 up to 232 and of
// 50 above. For example, 212 gives 190 + 22 × 5 = 300, 232 gives 300 + 20 × 10 = 500, and 255
// gives 500 + 23 × 50 = 1650. The cases sit on both sides of each change of step.
TEST(MusicStyle, RangesExpandInCoarserSteps) {
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {
        {0, 0}, {190, 190}, {191, 195}, {212, 300}, {213, 310}, {232, 500}, {233, 550}, {255, 1650},
    };
    for (const auto& [stored, ticks] : cases) EXPECT_EQ(Dm_expandRange(stored), ticks) << int(stored);
}

// Counting stops at the first word without a bit among its low 28, so a valid word behind a gap
// does not count: {1, 0x0FFFFFFF, 0, 1} gives 2. 0xF0000000 has just the top four bits and ends
// the count like a zero, while 0x08000000 is bit 27, the highest that counts.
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
        // The copy has no bound of its own, so a case may not list more words than
        // variation_choices holds. The words it leaves out stay zero from the initializer above
        // and end the count.
        std::copy(c.words.begin(), c.words.end(), part.variation_choices);
        EXPECT_EQ(DmPart_getValidVariationCount(&part), c.valid);
    }
    EXPECT_EQ(DmPart_getValidVariationCount(nullptr), 0u);
}

// The item size is declared in the data. A size of 0 would never advance through the items, so
// such a list is skipped with a warning; a size larger than the known record makes the parser step
// by the declared size and ignore the extra bytes.
TEST(MusicStyle, ItemsOfNoSizeAreSkippedAndLongerOnesSteppedOver) {
    Note a, b;
    // Marks the second note. It is read back as 77 only if the parser steps by the declared 40
    // bytes and not by the size of the record it knows.
    b.value = 77;
    // Has to exist before the parse, since the warnings are issued while ParsedStyle is
    // constructed.
    Reports reports;
    ParsedStyle s(Style()
                 .part(Part().guid(guid(1)).note(a).note_item_size(0).curve(Curve{}).curve_item_size(0))
                 .part(Part().guid(guid(2)).note(a).note(b).note_item_size(40).curve(Curve{}).curve_item_size(48)));
    ASSERT_EQ(s.result, DmResult_SUCCESS);
    EXPECT_EQ(s->parts.data[0].note_count, 0u);
    EXPECT_EQ(s->parts.data[0].curve_count, 0u);
    // One warning for the notes and one for the curves of the first part. The parse as a whole
    // still succeeds.
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "declares items of 0 bytes; skipped"), 2u);
    ASSERT_EQ(s->parts.data[1].note_count, 2u);
    EXPECT_EQ(s->parts.data[1].notes[1].music_value, 77);
    EXPECT_EQ(s->parts.data[1].curve_count, 1u);
}

TEST(MusicStyle, ABrokenBandEndsTheParse) {
    Chunk band = Band().instrument(Instrument()).chunk();
    // The extra chunk sits inside the band's last child, so the error arises some levels below the
    // style and must travel up through the band's parse to the style's result.
    band.children.back().children.push_back(Chunk::plain("oops", Bytes(4)));
    Chunk style = Style().chunk();
    style.children.push_back(band);
    ParsedStyle s(style.bytes());
    EXPECT_EQ(s.result, DmResult_FILE_CORRUPT);

    // Eight zero bytes are long enough for a chunk header but carry no RIFF tag.
    ParsedStyle not_riff(Bytes(8, 0));
    EXPECT_EQ(not_riff.result, DmResult_FILE_CORRUPT);
}

TEST(MusicStyle, DownloadsItsBands) {
    Files files;
    files.files["a.dls"] = sine_collection().bytes();
    DmLoader* loader = nullptr;
    ASSERT_EQ(DmLoader_create(&loader, 0), DmResult_SUCCESS);
    // The resolver gets the address of files as its context, so files must outlive the lookups
    // made through this loader.
    ASSERT_EQ(DmLoader_addResolver(loader, Files::resolve, &files), DmResult_SUCCESS);
    // Only a.dls can be resolved. The walk goes through the bands in order: the first gets its
    // collection, the second fails with NOT_FOUND, and the third is left untouched although its
    // file exists.
    ParsedStyle s(Style()
                 .band(Band().instrument(Instrument().dls(Reference().file("a.dls"))))
                 .band(Band().instrument(Instrument().dls(Reference().file("b.dls"))))
                 .band(Band().instrument(Instrument().dls(Reference().file("a.dls")))));
    EXPECT_EQ(DmStyle_download(s.style, loader), DmResult_NOT_FOUND);
    EXPECT_NE(s->bands.data[0]->instruments[0].dls, nullptr);
    EXPECT_EQ(s->bands.data[2]->instruments[0].dls, nullptr);  // the failure stopped the walk
    EXPECT_EQ(DmStyle_download(nullptr, loader), DmResult_INVALID_ARGUMENT);
    // Braces are needed here: with parentheses, ParsedStyle empty(Style()) would declare a
    // function.
    ParsedStyle empty{Style()};
    EXPECT_EQ(DmStyle_download(empty.style, loader), DmResult_SUCCESS);
    DmLoader_release(loader);
}

// Runs the same parse again and again with the failing allocation moved one further along each
// time, until a pass gets through with everything in place. Each pass checks that no memory is
// left over and that a failure is reported as MEMORY_EXHAUSTED.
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
                // The copy can be the allocation that fails, which counts as exhausted memory too.
                // Nothing here frees the buffer afterwards, so the check of live below also
                // demands that DmStyle_parse takes it over, even when it fails.
                void* buffer = heap_copy(bytes);
                result = buffer ? DmStyle_parse(s, buffer, bytes.size()) : DmResult_MEMORY_EXHAUSTED;
                // Success alone does not end the loop: a pass may succeed with a name missing. The
                // names of the style, of the second part reference and of the band are looked at
                // to tell such a pass from a complete one.
                complete = result == DmResult_SUCCESS && s->name && s->patterns.length == 1 &&
                           s->patterns.data[0].parts.data[1].name && s->bands.data[0]->name;
            }
            // Also reached after a failed create, when s may still be null.
            DmStyle_release(s);
        }
        EXPECT_EQ(heap().live, live);
        if (complete) break;
        if (result != DmResult_SUCCESS) {
            EXPECT_EQ(result, DmResult_MEMORY_EXHAUSTED);
        }
        // Ends the test if no pass ever becomes complete, instead of looping forever.
        ASSERT_LT(n, 1000);
    }
}

}  // namespace
}  // namespace music_test
