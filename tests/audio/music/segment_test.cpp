/*
 * Builds small segment files in memory, parses them, and checks the resulting fields, messages,
 * lengths and log lines. Parsed owns one parsed segment, and of_type picks the messages of one
 * kind out of its list, so a test can look at one track at a time. Tests that count log lines
 * declare their Reports before the call that logs. Download tests add a loader over named
 * in-memory files, which turns the references left by the parse into loaded styles and
 * collections. Leak checks compare the heap's live count from before a segment is created with the
 * count after its release.
 */
#include "audio/music/segment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/music/band.h"
#include "audio/music/loader.h"
#include "audio/music/style.h"
#include "music_test_support.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace music_test {
namespace {

using namespace testkit::music;

// Creates and parses in the constructor and releases in the destructor, so a segment lives exactly
// as long as its scope. The constructor uses EXPECT because the ASSERT macros return from their
// function, which a constructor does not allow. A failed parse does not end the test by itself:
// its code stays in result for the test to check.
struct Parsed {
    explicit Parsed(const Bytes& bytes) {
        EXPECT_EQ(DmSegment_create(&segment), DmResult_SUCCESS);
        // The buffer is a heap copy that is not freed here, because the parse takes it over. That
        // holds for failed parses too, as the live count in WhatIsNoRiffIsCorrupt shows.
        result = DmSegment_parse(segment, heap_copy(bytes), bytes.size());
    }
    explicit Parsed(const Segment& builder) : Parsed(builder.bytes()) {}
    ~Parsed() { DmSegment_release(segment); }
    // A copy would release the same segment a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    DmSegment* operator->() const { return segment; }

    // Gives the matching messages in list order as pointers into the segment's own array, so they
    // are valid only while the segment lives and its list is unchanged.
    std::vector<const DmMessage*> of_type(DmMessageType type) const {
        std::vector<const DmMessage*> out;
        for (std::uint64_t i = 0; i < segment->messages.length; ++i)
            if (segment->messages.data[i].type == type) out.push_back(&segment->messages.data[i]);
        return out;
    }

    DmSegment* segment = nullptr;
    DmResult result = DmResult_SUCCESS;
};

TEST(MusicSegment, ReadsItsHeader) {
    Reports reports;
    Parsed s(Segment()
                 .repeats(2)
                 .length(6144)
                 .play_start(10)
                 .loop_start(768)
                 .loop_end(3072)
                 .resolution(4)
                 .header_extra(16)
                 .guid(guid(1))
                 .name("Theme"));
    ASSERT_EQ(s.result, DmResult_SUCCESS);
    EXPECT_EQ(DmSegment_getRepeats(s.segment), 2u);
    EXPECT_EQ(s->length, 6144u);
    EXPECT_EQ(s->play_start, 10u);
    EXPECT_EQ(s->loop_start, 768u);
    EXPECT_EQ(s->loop_end, 3072u);
    EXPECT_EQ(s->resolution, 4u);
    EXPECT_EQ(s->version.ms, 0x00010000u);
    EXPECT_STREQ(DmSegment_getName(s.segment), "Theme");
    // A GUID is 16 raw bytes that may include zeros, so it is compared by length and not as a
    // string.
    EXPECT_EQ(std::memcmp(DmSegment_getGuid(s.segment)->data, guid(1).bytes.data(), 16), 0);
    EXPECT_FALSE(s->downloaded);
    // The newer, longer header is read as far as the six words go.
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "DmRiff: Chunk segh:[] not fully parsed, 16 bytes remaining"), 1u);
}

TEST(MusicSegment, WhatIsNoRiffIsCorrupt) {
    // Taken before the segment exists, so the final comparison covers the segment and both
    // buffers.
    const std::int64_t live = heap().live;
    DmSegment* s = nullptr;
    ASSERT_EQ(DmSegment_create(&s), DmResult_SUCCESS);
    // Eleven bytes are one short of a RIFF header: four for the id, four for the size and four for
    // the form type.
    EXPECT_EQ(DmSegment_parse(s, heap_copy(Bytes(11, 0)), 11), DmResult_FILE_CORRUPT);
    Bytes oversized = Segment().bytes();
    // Byte 4 is the low byte of the little-endian RIFF size. The addition does not carry into byte
    // 5, so a low byte of 254 or 255 would wrap and make the size smaller instead of larger.
    oversized[4] += 2;  // the size runs past the buffer
    EXPECT_EQ(DmSegment_parse(s, heap_copy(oversized), oversized.size()), DmResult_FILE_CORRUPT);
    DmSegment_release(s);
    EXPECT_EQ(heap().live, live);
}

TEST(MusicSegment, NullGettersReport) {
    Reports reports;
    EXPECT_EQ(DmSegment_getGuid(nullptr), nullptr);
    EXPECT_EQ(DmSegment_getName(nullptr), nullptr);
    EXPECT_EQ(DmSegment_getRepeats(nullptr), 0u);
    EXPECT_EQ(DmSegment_getLength(nullptr), 0);
    // Each getter must name itself in its report: "getName" expects "DmSegment: NULL passed to
    // `DmSegment_getName`" exactly once.
    for (const char* name : {"getGuid", "getName", "getRepeats", "getLength"})
        EXPECT_EQ(reports.count(DmLogLevel_ERROR, std::string("DmSegment: NULL passed to `DmSegment_") + name + "`"),
                  1u)
            << name;
}

TEST(MusicSegment, LengthFollowsItsTempos) {
    // A beat is 768 ticks and lasts 60 / tempo seconds. In the halfway case, 1536 ticks are 2
    // beats, which take 1 s at 120, and the other 2 beats take 2 s at 60. In the out-of-order
    // case, the first 2 beats run at the default 100 for 1.2 s; the item at tick 0 then changes
    // the tempo without moving the position back, so 2 beats at 60 remain.
    const struct {
        const char* name;
        Segment segment;
        double seconds;
    } cases[] = {
        {"no tempo track: 100 beats a minute", Segment().length(76800), 60},
        {"120 from the start", Segment().length(3072).tempo(0, 120), 2},
        {"120, then 60 halfway", Segment().length(3072).tempo(0, 120).tempo(1536, 60), 1 + 2},
        {"a tempo after the end", Segment().length(768).tempo(1536, 60), 0.6},
        // Out of order: the earlier item adds no time before it.
        {"tempos out of order", Segment().length(3072).tempo(1536, 120).tempo(0, 60), 1.2 + 2},
        // Tempos of 0 or less are dropped: they would stop or reverse time.
        {"tempos of 0 and less", Segment().length(3072).tempo(0, 0).tempo(768, -60), 2.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed s(c.segment);
        // The length is summed in floating point from one stretch per tempo, so it is compared
        // with a tolerance.
        EXPECT_NEAR(DmSegment_getLength(s.segment), c.seconds, 1e-9);
    }
    Reports reports;
    // The second tempo is infinite. It is above 0, yet it has to be dropped as well, since its
    // beats would take no time.
    Parsed dropped(Segment().tempo(0, 0).tempo(0, 1.0 / 0.0));
    EXPECT_TRUE(dropped.of_type(DmMessage_TEMPO).empty());
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "DmSegment: Tempo 0.000000 at tick 0 ignored"), 1u);
    // A tiny tempo gives a long, but countable, length.
    Parsed slow(Segment().length(0xFFFFFFFF).tempo(0, 1e-300));
    // The length is held at 2^32 seconds. Here 4294967295 ticks are about 5.6 million beats of
    // 6e301 seconds each, roughly 3.4e308 in total, which is more than a double can hold.
    EXPECT_EQ(DmSegment_getLength(slow.segment), 4294967296.0);
}

TEST(MusicSegment, CommandsAreCleanedUp) {
    // The values of a command are its time, measure, beat, command, groove level, groove range and
    // repeat mode. The first has an odd range, the second has a range and a repeat mode that are
    // too large, and the third sits on both upper limits.
    Parsed s(Segment()
                 .command({0, 0, 0, 1, 50, 7, 3})
                 .command({3072, 1, 2, 3, 80, 200, 9})
                 .command({6144, 2, 0, 0, 20, 100, 5}));
    const auto commands = s.of_type(DmMessage_COMMAND);
    ASSERT_EQ(commands.size(), 3u);
    const DmMessage_CommandChange& a = commands[0]->command_change;
    EXPECT_EQ(a.command, 1u);
    EXPECT_EQ(a.groove_level, 50);
    EXPECT_EQ(a.groove_range, 6);  // odd ranges lose one
    EXPECT_EQ(a.repeat_mode, 3u);
    const DmMessage_CommandChange& b = commands[1]->command_change;
    EXPECT_EQ(commands[1]->time, 3072u);
    EXPECT_EQ(b.measure, 1);
    EXPECT_EQ(b.beat, 2);
    EXPECT_EQ(b.groove_range, 0);  // above 100
    EXPECT_EQ(b.repeat_mode, 0u);  // above 5
    // The limits themselves are accepted: 100 is even and not above 100, and a repeat mode of 5 is
    // the highest one kept.
    EXPECT_EQ(commands[2]->command_change.groove_range, 100);
    EXPECT_EQ(commands[2]->command_change.repeat_mode, 5u);
}

TEST(MusicSegment, ChordsKeepFourSubChords) {
    Chord chord;
    chord.name = "Cmaj7 Über";
    chord.time = 768;
    chord.measure = 1;
    chord.beat = 2;
    chord.flags = 1;
    // A new Chord already has one sub-chord, as the plain chord below shows. Without the clear
    // there would be seven, and the indexes checked later would be off by one.
    chord.subchords.clear();
    // Each field depends on i, so a swapped field or a shifted sub-chord shows up. For i = 2 the
    // pattern is 0x93, the levels are 4, the chord root is 14 and the scale root is 2.
    for (std::uint8_t i = 0; i < 6; ++i)
        chord.subchords.push_back({0x91u + i, 0xAB5AB5, 0xFFF, 1u << i, std::uint8_t(12 + i), i});
    Chord plain;
    plain.name = "音楽音楽音楽音楽音楽音楽音楽音楽";  // 16 characters of three UTF-8 bytes
    Reports reports;
    Parsed s(Segment().chord(chord).chord(plain));
    const auto chords = s.of_type(DmMessage_CHORD);
    ASSERT_EQ(chords.size(), 2u);
    const DmMessage_ChordChange& c = chords[0]->chord_change;
    EXPECT_STREQ(c.name, "Cmaj7 Über");
    EXPECT_EQ(chords[0]->time, 768u);
    EXPECT_EQ(c.measure, 1);
    EXPECT_EQ(c.beat, 2);
    EXPECT_EQ(c.silent, 1);
    // The two sub-chords beyond the fourth are dropped, while the chord and its first four stay.
    // This is an ASSERT because the loop below indexes by this count.
    ASSERT_EQ(c.subchord_count, 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.subchords[i].chord_pattern, 0x91u + i);
        EXPECT_EQ(c.subchords[i].levels, 1u << i);
        EXPECT_EQ(c.subchords[i].chord_root, 12 + i);
        EXPECT_EQ(c.subchords[i].scale_root, i);
    }
    EXPECT_EQ(reports.count(DmLogLevel_WARN,
                            "DmMessage: Chord message reports too many sub-chords: got 6, expected at maximum 4"),
              1u);
    // Ten whole characters fit the 32-byte name with its terminator.
    EXPECT_STREQ(chords[1]->chord_change.name, "音楽音楽音楽音楽音楽");
    EXPECT_EQ(chords[1]->chord_change.silent, 0);
    EXPECT_EQ(chords[1]->chord_change.subchord_count, 1u);
}

// Each track declares items larger than the fields the reader knows. The first item would read
// correctly with any step, so the checks look at the second one, which is only found by stepping
// with the size given in the file.
TEST(MusicSegment, LongerItemsOfNewerFilesAreSteppedOver) {
    Chord chord;
    chord.subchords.resize(2);
    // Only the second sub-chord gets this root, so finding 7 at index 1 shows that the sub-chord
    // size was respected too.
    chord.subchords[1].chord_root = 7;
    Parsed s(Segment()
                 .tempo(0, 90)
                 .tempo(768, 150)
                 .tempo_item_size(24)
                 .command({10, 0, 0, 2, 30, 0, 0})
                 .command({20, 0, 0, 3, 40, 0, 0})
                 .command_item_size(16)
                 .chord(chord)
                 .chord_item_size(48)
                 .subchord_item_size(28));
    const auto tempos = s.of_type(DmMessage_TEMPO);
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_EQ(tempos[1]->time, 768u);
    EXPECT_EQ(tempos[1]->tempo_change.tempo, 150);
    const auto commands = s.of_type(DmMessage_COMMAND);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1]->command_change.command, 3u);
    const auto chords = s.of_type(DmMessage_CHORD);
    ASSERT_EQ(chords.size(), 1u);
    EXPECT_EQ(chords[0]->chord_change.subchords[1].chord_root, 7);
}

// An item size of 0 has no item count: the track is skipped, and nothing is
// read past it.
TEST(MusicSegment, ItemsOfNoSizeAreSkipped) {
    Chord chord;
    Reports reports;
    Parsed s(Segment()
                 .tempo(0, 90)
                 .tempo_item_size(0)
                 .command({})
                 .command_item_size(0)
                 .chord(chord)
                 .chord_item_size(0)
                 .style(0, Reference().file("kept.sty")));
    EXPECT_TRUE(s.of_type(DmMessage_TEMPO).empty());
    EXPECT_TRUE(s.of_type(DmMessage_COMMAND).empty());
    EXPECT_TRUE(s.of_type(DmMessage_CHORD).empty());
    EXPECT_EQ(s.of_type(DmMessage_STYLE).size(), 1u);  // later tracks are still read
    // Only the common end of the message is matched, and it is counted twice: once for the tempo
    // track and once for the command track. The chord track has a report of its own, checked next.
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "declares items of 0 bytes; skipped"), 2u);
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "DmSegment: Chord with items of 0 bytes skipped"), 1u);

    // Here the chord item has its normal size and only its sub-chords have none. The whole chord
    // is left out, rather than kept without sub-chords.
    Chord no_subchord_size;
    Parsed t(Segment().chord(no_subchord_size).subchord_item_size(0));
    EXPECT_TRUE(t.of_type(DmMessage_CHORD).empty());
}

TEST(MusicSegment, StyleAndBandTracksBecomeMessages) {
    Segment segment = Segment()
                          .style(768, Reference().object(guid(2)).name("Jazz").file("jazz.sty"))
                          .band(0, Band().name("Opening"))
                          .band(3072, Band().name("Later"))
                          .other_tracks({Chunk::list("sgnl", {Chunk::plain("xyzw", Bytes(4))})});
    // A band item holds two times. Making them differ, 3000 against 3072, shows which one the
    // message takes; equal times would pass either way.
    segment.bands_[1].logical_time = 3000;
    Reports reports;
    Parsed s(segment);
    ASSERT_EQ(s.result, DmResult_SUCCESS);
    const auto styles = s.of_type(DmMessage_STYLE);
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_EQ(styles[0]->time, 768u);
    // The parse stores only the reference to a style; DmSegment_download fills in the style
    // itself. A band is part of the segment file, so it is already there after the parse.
    EXPECT_EQ(styles[0]->style_change.style, nullptr);
    ASSERT_NE(styles[0]->style_change.reference, nullptr);
    EXPECT_STREQ(styles[0]->style_change.reference->file, "jazz.sty");
    EXPECT_STREQ(styles[0]->style_change.reference->name, "Jazz");
    const auto bands = s.of_type(DmMessage_BAND);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0]->time, 0u);
    EXPECT_STREQ(DmBand_getName(bands[0]->band_change.band), "Opening");
    EXPECT_EQ(bands[1]->time, 3072u);  // "bd2h": the second time is the message's
    EXPECT_STREQ(DmBand_getName(bands[1]->band_change.band), "Later");
    // The track the reader does not know is skipped with a report.
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "DmRiff: Chunk LIST:[sgnl] not fully parsed"), 1u);
}

TEST(MusicSegment, MessagesCopyAndFreeTheirBands) {
    Parsed s(Segment().band(0, Band().name("Counted")));
    DmBand* band = s.of_type(DmMessage_BAND)[0]->band_change.band;
    ASSERT_NE(band, nullptr);
    // The one reference belongs to the message in the segment's list.
    EXPECT_EQ(band->references.count, 1u);
    DmMessage copy;
    // A copy takes its own reference to the band, so it has to be freed in its turn. The last
    // argument replaces the message's time.
    DmMessage_copy(s.of_type(DmMessage_BAND)[0], &copy, 99);
    EXPECT_EQ(copy.time, 99u);
    EXPECT_EQ(band->references.count, 2u);
    DmMessage again;
    // A time of -1 keeps the time of the source, here the 99 of the first copy.
    DmMessage_copy(&copy, &again, -1);
    EXPECT_EQ(again.time, 99u);
    DmMessage_free(&again);
    DmMessage_free(&copy);
    EXPECT_EQ(band->references.count, 1u);
}

TEST(MusicSegment, DownloadFetchesStylesAndBandsOnce) {
    Files files;
    files.files["jazz.sty"] = Style()
                                  .guid(guid(2))
                                  .name("Jazz")
                                  .band(Band().instrument(Instrument().dls(Reference().file("style.dls"))))
                                  .bytes();
    files.files["style.dls"] = sine_collection().bytes();
    // Its GUID is the one that the segment's own band refers to, while the band inside the style
    // finds its collection by file name alone.
    files.files["band.dls"] = sine_collection(1).guid(guid(99)).bytes();
    DmLoader* loader = nullptr;
    ASSERT_EQ(DmLoader_create(&loader, 0), DmResult_SUCCESS);
    // The loader gets a pointer to files for its lookups, so files is declared first and outlives
    // it.
    ASSERT_EQ(DmLoader_addResolver(loader, Files::resolve, &files), DmResult_SUCCESS);
    {
        Parsed s(Segment()
                     .name("Tune")
                     .style(0, Reference().object(guid(2)).file("jazz.sty"))
                     .band(0, Band().instrument(Instrument().dls(Reference().object(guid(99)).file("band.dls")))));
        Reports reports;
        ASSERT_EQ(DmSegment_download(s.segment, loader), DmResult_SUCCESS) << reports.text();
        EXPECT_TRUE(s->downloaded);
        const DmMessage* style = s.of_type(DmMessage_STYLE)[0];
        ASSERT_NE(style->style_change.style, nullptr);
        EXPECT_STREQ(style->style_change.style->name, "Jazz");
        // The download goes further than the segment's own messages: it loads the style, then the
        // collections of the bands inside that style.
        EXPECT_NE(style->style_change.style->bands.data[0]->instruments[0].dls, nullptr);
        EXPECT_NE(s.of_type(DmMessage_BAND)[0]->band_change.band->instruments[0].dls, nullptr);

        // A repeated download succeeds without asking for the files again, so jazz.sty has been
        // requested just once.
        EXPECT_EQ(DmSegment_download(s.segment, loader), DmResult_SUCCESS);
        EXPECT_EQ(reports.count(DmLogLevel_INFO, "DmSegment: Skipping download of segment Tune: Already downloaded"),
                  1u);
        EXPECT_EQ(files.asked["jazz.sty"], 1);
        EXPECT_EQ(DmSegment_download(nullptr, loader), DmResult_INVALID_ARGUMENT);
        EXPECT_EQ(DmSegment_download(s.segment, nullptr), DmResult_INVALID_ARGUMENT);
    }
    {
        // The walk stops at the first failure; the segment counts as downloaded.
        Parsed s(Segment()
                     .style(0, Reference().object(guid(7)).file("missing.sty"))
                     .band(0, Band().instrument(Instrument().dls(Reference().object(guid(99)).file("band.dls")))));
        EXPECT_EQ(DmSegment_download(s.segment, loader), DmResult_NOT_FOUND);
        EXPECT_TRUE(s->downloaded);
        // band.dls is among the files and this loader can find it, so the null comes from the walk
        // ending at the missing style.
        EXPECT_EQ(s.of_type(DmMessage_BAND)[0]->band_change.band->instruments[0].dls, nullptr);
    }
    DmLoader_release(loader);
}

TEST(MusicSegment, FailedAllocationsGiveWhatWasRead) {
    Chord chord;
    // The file is built once, before the loop, so the builders run outside FailingAllocations.
    const Bytes bytes = Segment()
                            .name("N")
                            .tempo(0, 120)
                            .chord(chord)
                            .command({})
                            .style(0, Reference().file("a.sty"))
                            .band(0, Band().instrument(Instrument()))
                            .bytes();
    // Raises n, the number given to FailingAllocations, until a run reads everything. The loop has
    // no condition of its own: it ends at the break or at the ASSERT on n.
    for (std::int64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        const std::int64_t live = heap().live;
        std::uint64_t messages = 0;
        DmResult result;
        {
            // Lives in an inner scope, so allocations work normally again when the live count is
            // compared.
            FailingAllocations fail(n);
            DmSegment* s = nullptr;
            result = DmSegment_create(&s);
            if (result == DmResult_SUCCESS) {
                void* buffer = heap_copy(bytes);
                // Out of memory inside the tracks leaves the tracks out, not the segment.
                result = buffer ? DmSegment_parse(s, buffer, bytes.size()) : DmResult_MEMORY_EXHAUSTED;
                // Read before the release, which frees the list.
                messages = s->messages.length;
            }
            DmSegment_release(s);
        }
        // Holds for each n: whichever step fails, nothing that was allocated up to then may stay
        // behind.
        EXPECT_EQ(heap().live, live);
        // Success alone does not end the loop, since a parse that left tracks out also succeeds.
        // All five messages must be there: tempo, chord, command, style and band.
        if (result == DmResult_SUCCESS && messages == 5) break;
        // Ends the test if no run is ever complete, instead of looping forever.
        ASSERT_LT(n, 1000);
    }
}

}  // namespace
}  // namespace music_test
