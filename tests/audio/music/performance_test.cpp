/*
 * Tests the performance from creation to rendered sound, and the pattern playback that turns a
 * style into timed messages. Segment changes enter a control queue at a tick set by their timing
 * and take effect while PCM is rendered; notes and curves wait in a separate music queue. The
 * first tests drive a performance through its public calls and read its state or the captured log.
 * The pattern tests use StyleRig, which hands over a command directly at tick 0 and drains the
 * music queue, so they can check exact ticks without rendering.
 */
#include "audio/music/performance.h"

#include <gtest/gtest.h>

#include "audio/music/style.h"
#include "sound_test_support.h"

namespace music_test {
namespace {

// A downloaded segment of nothing, to queue.
DmSegment* empty_segment() {
    DmSegment* segment = nullptr;
    EXPECT_EQ(DmSegment_create(&segment), DmResult_SUCCESS);
    // Set by hand because playSegment refuses a segment that has not been downloaded. The caller
    // receives a reference and has to release it.
    segment->downloaded = true;
    return segment;
}

// Looks at the next control message without removing it. The result is null when the queue is
// empty, so tests check for that before reading it.
const DmMessage* first_control(DmPerformance* p) { return DmMessageQueue_peek(&p->control_queue); }

TEST(MusicPerformance, CreatesIdleWithItsDefaults) {
    DmPerformance* p = nullptr;
    ASSERT_EQ(DmPerformance_create(&p, 0), DmResult_SUCCESS);
    // A rate of 0 asks for the default, 44100.
    EXPECT_EQ(p->rate, 44100u);
    EXPECT_EQ(p->tempo, 100);
    EXPECT_EQ(p->groove_level, 1);
    EXPECT_EQ(p->time_signature.grids_per_beat, 2);
    EXPECT_STREQ(p->chord.chord_change.name, "M");
    // 0x91 has bits 0, 4 and 7 set: the semitones of a major triad above its root.
    EXPECT_EQ(p->chord.chord_change.subchords[0].chord_pattern, 0x91u);
    EXPECT_EQ(p->segment, nullptr);
    DmPerformance_release(p);
    EXPECT_EQ(DmPerformance_create(nullptr, 0), DmResult_INVALID_ARGUMENT);
}

// Each performance draws from a source of its own: installing one in a
// performance leaves another's, and a fresh one starts at the seed.
TEST(MusicPerformance, EachDrawsFromItsOwnRandomSource) {
    DmPerformance* a = nullptr;
    DmPerformance* b = nullptr;
    ASSERT_EQ(DmPerformance_create(&a, 0), DmResult_SUCCESS);
    ASSERT_EQ(DmPerformance_create(&b, 0), DmResult_SUCCESS);
    std::uint32_t next = 7;
    // Returns the current value and then counts up, so the first draw gives 7. Having no captures,
    // the lambda converts to the plain function pointer the call expects.
    const auto source = [](void* context) { return (*static_cast<std::uint32_t*>(context))++; };
    EXPECT_EQ(DmPerformance_setRandomNumberGenerator(a, source, &next), &next);
    EXPECT_EQ(DmRandom_next(&a->random), 7u);
    EXPECT_EQ(DmRandom_next(&b->random), 41u) << "the runtime generator from its seed";
    // A null function puts the built-in generator back, and the return is null even though a
    // context was passed.
    EXPECT_EQ(DmPerformance_setRandomNumberGenerator(a, nullptr, &next), nullptr);
    // The restored generator begins at its first value, 41, while b, having drawn once already,
    // goes on to its second. The two share no position.
    EXPECT_EQ(DmRandom_next(&a->random), 41u);
    EXPECT_EQ(DmRandom_next(&b->random), 18467u);
    EXPECT_EQ(DmPerformance_setRandomNumberGenerator(nullptr, source, &next), nullptr);
    DmPerformance_release(a);
    DmPerformance_release(b);
}

TEST(MusicPerformance, PlaySegmentWaitsForTheBoundaryOfItsTiming) {
    // The due time is the next multiple of the unit after now. At tick 5000 a beat of 768 gives 7
    // * 768 = 5376. Two grids a beat make a grid 384 ticks, and 14 * 384 is 5376 again. At 5100
    // four grids a beat give 27 * 192 = 5184.
    const struct {
        std::uint32_t timing;
        std::uint32_t now;
        std::uint16_t grids;
        std::uint32_t due;
    } cases[] = {
        {DmTiming_MEASURE, 5000, 2, 6144}, {DmTiming_MEASURE, 6144, 2, 9216},  // on a boundary: the next one
        {DmTiming_BEAT, 5000, 2, 5376},    {DmTiming_GRID, 5000, 2, 5376},
        {DmTiming_GRID, 5100, 4, 5184},    {DmTiming_IMMEDIATE, 5000, 2, 5000},
        {DmTiming_MEASURE, 0, 2, 0},       // at the segment's start: at once
        {DmTiming_GRID, 5000, 0, 5000},    // a grid of no length: at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "timing " << c.timing << " now " << c.now);
        // A new rig for each case, since a change left over from the last one could be the message
        // found at the head of the queue.
        PerformanceRig rig;
        rig.performance->now = c.now;
        rig.performance->time_signature.grids_per_beat = c.grids;
        // A null segment is accepted: it queues a change to silence, and its due time is worked
        // out like that of any other change.
        ASSERT_EQ(DmPerformance_playSegment(rig.performance, nullptr, c.timing), DmResult_SUCCESS);
        ASSERT_NE(first_control(rig.performance), nullptr);
        EXPECT_EQ(first_control(rig.performance)->time, c.due);
    }
}

TEST(MusicPerformance, PlaySegmentRefusesWhatCannotPlay) {
    PerformanceRig rig;
    DmSegment* segment = empty_segment();
    // The segment counts as downloaded here, so the timing is the sole reason for refusal. The
    // values lie just outside the accepted 1 to 4.
    for (std::uint32_t timing : {0u, 5u}) EXPECT_EQ(DmPerformance_playSegment(rig.performance, segment, timing), 1);
    segment->downloaded = false;
    const Reports reports;
    EXPECT_EQ(DmPerformance_playSegment(rig.performance, segment, 1), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(reports.count(DmLogLevel_ERROR, "You must download the segment before playing it"), 1u);
    EXPECT_EQ(DmPerformance_playSegment(nullptr, segment, 1), DmResult_INVALID_ARGUMENT);
    // None of the refused calls may leave a change behind in the queue.
    EXPECT_EQ(rig.performance->control_queue.length, 0u);
    DmSegment_release(segment);
}

TEST(MusicPerformance, TheLaterOfTwoChangesAtOneBoundaryWins) {
    PerformanceRig rig;
    DmSegment* first = empty_segment();
    DmSegment* second = empty_segment();
    ASSERT_EQ(DmPerformance_playSegment(rig.performance, first, 4), DmResult_SUCCESS);
    // Nothing is rendered between the two calls, so both changes fall due at the same tick and the
    // second takes the first one's place.
    ASSERT_EQ(DmPerformance_playSegment(rig.performance, second, 4), DmResult_SUCCESS);
    ASSERT_EQ(rig.performance->control_queue.length, 1u);
    EXPECT_EQ(first_control(rig.performance)->segment_change.segment, second);
    // The one reference left is the test's own, which shows that a queued change holds a reference
    // and gives it back when replaced.
    EXPECT_EQ(first->references.count, 1u);  // the replaced change let go of it
    DmSegment_release(first);
    DmSegment_release(second);
}

TEST(MusicPerformance, OddStereoCountsAreRefused) {
    PerformanceRig rig;
    std::vector<std::int16_t> out(7);
    // The length counts samples, not frames. Seven samples cannot be split into left and right
    // pairs, though they are fine for mono below.
    EXPECT_EQ(DmPerformance_renderPcm(rig.performance, out.data(), 7, DmRender_STEREO), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmPerformance_renderPcm(rig.performance, out.data(), 7, 0), DmResult_SUCCESS);
    EXPECT_EQ(DmPerformance_renderPcm(rig.performance, nullptr, 8, 0), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmPerformance_renderPcm(nullptr, out.data(), 8, 0), DmResult_INVALID_ARGUMENT);
}

// At 100 beats a minute a quarter note is 0.6 s: 26460 stereo frames, an even
// 52920 samples, so the message is handled in the call that reaches them.
TEST(MusicPerformance, AQuarterNoteAt100BpmArrivesAfterSixTenthsOfASecond) {
    PerformanceRig rig;
    DmMessage command{};
    command.type = DmMessage_COMMAND;
    ASSERT_EQ(DmMessageQueue_add(&rig.performance->control_queue, &command, 768, DmQueue_ADD), DmResult_SUCCESS);
    // Created before rendering starts, because the handled message is recognised by its trace
    // line.
    const Reports reports;
    std::vector<std::int16_t> out(1024);
    std::size_t handled_in = 0;
    // Each call renders 1024 samples, and 52920 / 1024 is about 51.7, so the tick is reached in
    // call 52. The limit of 60 calls ends the loop if the message is never handled.
    for (std::size_t call = 1; call <= 60 && handled_in == 0; ++call) {
        ASSERT_EQ(DmPerformance_renderPcm(rig.performance, out.data(), out.size(), DmRender_STEREO), DmResult_SUCCESS);
        if (reports.count(DmLogLevel_TRACE, "type=command-change")) handled_in = call;
    }
    EXPECT_EQ(handled_in, 52u);  // 51 calls hold 52224 samples, 52 hold 53248
    EXPECT_EQ(reports.count(DmLogLevel_TRACE, "DmPerformance(Message): time=768 type=command-change"), 1u);
}

TEST(MusicPerformance, TwoRepeatsPlayThreePassesFromTheLoopStart) {
    PerformanceRig rig;
    rig.loaded.files.files["song"] =
        Segment().name("Looped").length(6144).repeats(2).loop_start(3072).tempo(0, 600).bytes();
    rig.play();
    const Reports reports(DmLogLevel_INFO);
    // Passes of 6144 ticks at 600 beats a minute: 0.8 s each.
    rig.render(44100 / 10);
    // After 0.1 s the first pass is still running, and it began at tick 0.
    EXPECT_EQ(rig.performance->pass_start, 0u);
    rig.render(44100);
    // 1.1 s in all is past the 0.8 s of the first pass, so the second is under way and counts from
    // the loop start.
    EXPECT_EQ(rig.performance->pass_start, 3072u);
    rig.render(44100 * 2);
    EXPECT_EQ(reports.count(DmLogLevel_INFO, "Playing segment \"Looped\" (repeat 1/2)"), 1u);
    EXPECT_EQ(reports.count(DmLogLevel_INFO, "Playing segment \"Looped\" (repeat 2/2)"), 1u);
    // The repeats are extra passes, so the number in the log goes one beyond the stored count:
    // 1/2, 2/2, 3/2.
    EXPECT_EQ(reports.count(DmLogLevel_INFO, "Playing segment \"Looped\" (repeat 3/2)"), 1u);
    // The total rules out a fourth pass, which the three separate counts would not notice.
    EXPECT_EQ(reports.count(DmLogLevel_INFO, "Playing segment"), 3u);
    EXPECT_EQ(rig.performance->control_queue.length, 0u);  // nothing follows the third pass
}

TEST(MusicPerformance, StoppingReturnsToIdle) {
    PerformanceRig rig;
    add_song(rig.loaded.files, {key_note(0, 60)});
    rig.play();
    rig.render(4410);
    // These two checks make the later ones mean something: the style and the band must have been
    // set before stopping can clear them.
    EXPECT_NE(rig.performance->style, nullptr);
    EXPECT_NE(rig.performance->band, nullptr);
    ASSERT_EQ(DmPerformance_playSegment(rig.performance, nullptr, DmTiming_IMMEDIATE), DmResult_SUCCESS);
    // Queuing the stop changes nothing by itself. The change is handled during a render, so some
    // sound has to be rendered first.
    rig.render(1024);
    EXPECT_EQ(rig.performance->segment, nullptr);
    EXPECT_EQ(rig.performance->style, nullptr);
    EXPECT_EQ(rig.performance->band, nullptr);
    EXPECT_EQ(rig.performance->music_queue.length, 0u);
}

TEST(MusicPerformance, LoadBandDownloadsItsInstruments) {
    Loaded loaded;
    // The band refers to its collection by file name, so the file has to be in place before the
    // band is loaded.
    loaded.files.files["sine.dls"] = sine_collection(0).bytes();
    const Bytes bytes = sine_band().bytes();
    DmBand* band = nullptr;
    ASSERT_EQ(DmPerformance_loadBand(loaded.loader, bytes.data(), bytes.size(), &band), DmResult_SUCCESS);
    ASSERT_NE(band, nullptr);
    EXPECT_NE(band->instruments[0].dls, nullptr);
    PerformanceRig rig;
    DmPerformance_applyBand(rig.performance, band);
    EXPECT_EQ(rig.performance->band, band);
    ASSERT_GE(rig.performance->synth.channel_count, 1u);
    // Applying the band gives the synth its channels and puts an instrument on the first; before
    // that the instruments were just loaded.
    EXPECT_NE(rig.performance->synth.channels[0].instrument, nullptr);
    DmPerformance_releaseBand(band);

    const Bytes junk(10, 0);
    // A pointer that is neither null nor usable, so the null found afterwards must have been
    // written by the failed call.
    band = reinterpret_cast<DmBand*>(1);
    EXPECT_EQ(DmPerformance_loadBand(loaded.loader, junk.data(), junk.size(), &band), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(band, nullptr);
}

// --- Transitions ---------------------------------------------------------------

TEST(MusicPerformance, ComposedTransitionsEndInTheTarget) {
    DmSegment* target = empty_segment();
    DmSegment* plain = nullptr;
    // With no style, no chord and embellishment 0 there is nothing to play on the way, and the
    // transition is reduced to the single change to the target.
    ASSERT_EQ(Dm_composeTransition(nullptr, nullptr, nullptr, target, 0, &plain), DmResult_SUCCESS);
    ASSERT_EQ(plain->messages.length, 1u);
    EXPECT_EQ(plain->messages.data[0].type, DmMessage_SEGMENT);
    EXPECT_EQ(plain->messages.data[0].segment_change.segment, target);
    EXPECT_STREQ(plain->name, "Composed Transition");

    const Reports reports;
    DmSegment* ending = nullptr;
    const DmMessage chord = DmPerformance_defaultChord();
    // Embellishment 6 asks for more than one measure can carry, so a warning is logged and the end
    // command alone is composed. The result is one 4/4 measure, 3072 ticks.
    ASSERT_EQ(Dm_composeTransition(nullptr, nullptr, &chord, target, 6, &ending), DmResult_SUCCESS);
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "Only playing END"), 1u);
    EXPECT_EQ(ending->length, 3072u);
    // Messages are looked up by position, so adding or reordering what the composer writes at the
    // start of a transition means changing these indices.
    const DmMessage& command = ending->messages.data[4];
    EXPECT_EQ(command.type, DmMessage_COMMAND);
    EXPECT_EQ(command.command_change.command, std::uint32_t(DmCommand_END));
    EXPECT_EQ(ending->messages.data[5].time, 3072u);
    DmSegment_release(plain);
    DmSegment_release(ending);
    // Both transitions referred to the target. A count of 1 after their release shows that each
    // gave back what it held.
    EXPECT_EQ(target->references.count, 1u);
    DmSegment_release(target);
}

// --- Pattern playback ------------------------------------------------------------

TEST(MusicPatterns, MusicValuesToKeys) {
    // A value is read as four hex digits: octave, chord tone, scale step and accidental, the last
    // being signed. In mode 0x8, 0x5001 is 5 * 12 + 0 + 1 = 61 and 0x500F is 60 - 1 = 59. In mode
    // 0xA with root 36, 0xF000 is 36 - 12 for the mode and another 12 down for the octave, which
    // is 12.
    const struct {
        std::uint16_t value;
        std::uint32_t mode;
        std::uint8_t chord_root;
        int key;  // -1: no key
    } cases[] = {
        {0x0000, 0x8, 0, 0},   {0x0100, 0x8, 0, 4},    {0x0200, 0x8, 0, 7},   // the chord's tones
        {0x0000, 0xA, 12, 0},  {0x0100, 0xA, 12, 4},   // from the chord root, an octave down
        {0x5000, 0x8, 0, 60},  {0x5001, 0x8, 0, 61},   {0x500F, 0x8, 0, 59},  // octaves and accidentals
        {0x0010, 0x4, 0, 2},   {0x0020, 0x4, 0, 4},    {0x0100, 0x4, 0, 4},   // scale steps
        {0x0300, 0x8, 0, -1},  // a fourth tone of a three-tone chord, chord intervals only
        {0x0300, 0xC, 0, 11},  // ... is the scale's seventh degree
        {0xF000, 0x8, 0, -1},  // octave -1 is below key 0
        {0xF000, 0xA, 36, 12}, {0x0090, 0xA, 36, 12},  // offset 9 is an octave down
        {0x0000, 0x1, 0, -1},  {0x0000, 0x2, 0, -1},  // the key root and no intervals fail
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " mode " << c.mode);
        // Starts at a number that is no MIDI key, so a conversion that reports success without
        // writing a key is caught.
        std::uint8_t key = 200;
        const bool converted = Dm_musicValueToMidi(c.value, c.mode, 0x91, 0xAB5AB5, c.chord_root, 0, &key);
        EXPECT_EQ(converted, c.key >= 0);
        if (c.key >= 0) {
            EXPECT_EQ(key, c.key);
        }
    }
}

// A performance with a style current, at tick 0.
struct StyleRig {
    explicit StyleRig(const Style& source) {
        const Bytes bytes = source.bytes();
        EXPECT_EQ(DmStyle_create(&style), DmResult_SUCCESS);
        // The local bytes disappear when this constructor ends, so the parser is given a heap copy
        // instead.
        EXPECT_EQ(DmStyle_parse(style, heap_copy(bytes), bytes.size()), DmResult_SUCCESS);
        // The performance gets a reference of its own, separate from the one the destructor
        // releases.
        rig.performance->style = DmStyle_retain(style);
        rig.performance->time_signature = style->time_signature;
    }
    ~StyleRig() { DmStyle_release(style); }
    // A copy would hold the same style pointer, and its destructor would release that style a
    // second time.
    StyleRig(const StyleRig&) = delete;
    StyleRig& operator=(const StyleRig&) = delete;

    void command() {
        DmMessage groove{};
        groove.type = DmMessage_COMMAND;
        groove.command_change.groove_level = 50;
        // Called directly instead of through the control queue. The performance is still at tick
        // 0, so the queued times equal the offsets inside the pattern.
        DmPerformance_handleCommand(rig.performance, &groove);
    }
    // The music queue's messages of one type, in the order they leave.
    std::vector<DmMessage> drain(DmMessageType type) {
        std::vector<DmMessage> out;
        // Empties the whole queue: messages of other types are thrown away. To look at two types a
        // test needs another command or another rig.
        while (const DmMessage* m = DmMessageQueue_peek(&rig.performance->music_queue)) {
            // Copied before the pop, because the peeked pointer refers to the message about to be
            // removed.
            if (m->type == type) out.push_back(*m);
            DmMessageQueue_pop(&rig.performance->music_queue);
        }
        return out;
    }

    PerformanceRig rig;
    DmStyle* style = nullptr;
};

Style one_part_style(Part part) {
    // The pattern refers to the part by its guid, and the two must agree or nothing is played. The
    // 3 is the channel that the resulting messages carry.
    return Style().guid(guid(5)).part(part.guid(guid(6))).pattern(Pattern().name("P").part(PartRef{guid(6), 3}));
}

TEST(MusicPatterns, ARampCurveMovesInEighteenTickSteps) {
    Curve curve;
    curve.duration = 768;
    curve.start = 0;
    curve.end = 127;
    curve.controller = 11;
    curve.flags = 1;
    curve.reset_duration = 100;
    curve.reset = 64;
    StyleRig s(one_part_style(Part().curve(curve)));
    s.command();
    const auto messages = s.drain(DmMessage_CONTROL);
    // 768 / 18 is a little over 42, which makes 43 steps from 0 to 756. The message at the end is
    // the 44th.
    ASSERT_EQ(messages.size(), 44u);  // 0, 18, ..., 756 and the end at 768
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t q = std::uint32_t(i) * 18;
        EXPECT_EQ(messages[i].time, q);
        EXPECT_EQ(messages[i].control.control, 11);
        EXPECT_EQ(messages[i].control.channel, 3u);
        // Whole-number division throughout, so values are cut down at each stage. At tick 18, 18 *
        // 193 / 768 gives 4, and 4 * 100 * 127 / 19200 gives 2.
        EXPECT_FLOAT_EQ(messages[i].control.value * 127.0f, float(std::int64_t(q * 193 / 768) * 100 * 127 / 19200));
        // The reset belongs to the end of the curve alone. Carried by earlier steps, it would let
        // the controller fall back before the curve is over.
        EXPECT_EQ(messages[i].control.reset_duration, 0u);
    }
    EXPECT_EQ(messages.back().time, 768u);
    EXPECT_FLOAT_EQ(messages.back().control.value, 1.0f);
    EXPECT_EQ(messages.back().control.reset_duration, 100u);
    EXPECT_EQ(messages.back().control.reset_value, 64);
}

// A hostile curve of 2^31 ticks in 16-tick steps: only the value changes
// are queued, and finding them does not take a step at a time.
TEST(MusicPatterns, LongCurvesQueueOnlyTheirChanges) {
    Curve bend;
    bend.event_type = 3;
    bend.duration = 0x80000000u;
    bend.start = 0;
    bend.end = 16383;
    Curve held;
    held.duration = 0x7FFFFFFFu;
    held.shape = 9;  // an unknown shape holds the end value
    held.end = 90;
    StyleRig s(one_part_style(Part().curve(bend).curve(held)));
    s.command();
    const auto bends = s.drain(DmMessage_PITCH_BEND);
    // 192 table steps, the end value where the table runs out, and the end itself.
    ASSERT_EQ(bends.size(), 194u);
    EXPECT_EQ(bends.back().pitch_bend.value, 16383);
    EXPECT_EQ(bends.back().time, 0x80000000u);
    // The first rig's drain has already discarded its controller messages, so the held curve is
    // played again in a new one.
    StyleRig t(one_part_style(Part().curve(held)));
    t.command();
    const auto controls = t.drain(DmMessage_CONTROL);
    // A held value changes once, at the start, and the second message marks the end of the curve.
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_FLOAT_EQ(controls[0].control.value * 127.0f, 90.0f);
    EXPECT_EQ(controls[1].time, 0x7FFFFFFFu);
}

TEST(MusicPatterns, TheSequentialVariationFollowsThePatternCounter) {
    VariationChoices choices{};
    // Two variations are valid, and the notes below belong to one each through bits 1 and 2. With
    // play mode 0 the value is the key number itself.
    choices[0] = choices[1] = 0x0FFFFFFF;
    Part part = Part().variation_choices(choices);
    part.note(Note{.variations = 1, .value = 60, .play_mode = 0}).note(Note{.variations = 2, .value = 62, .play_mode = 0});
    StyleRig s(one_part_style(part));
    std::vector<int> keys;
    for (int i = 0; i < 3; ++i) {
        s.command();
        for (const DmMessage& m : s.drain(DmMessage_NOTE))
            if (m.note.on) keys.push_back(m.note.key);
    }
    // The counter runs 0, 1, 2 over two valid variations, so the third command comes back to the
    // first one.
    EXPECT_EQ(keys, (std::vector<int>{60, 62, 60}));
    EXPECT_EQ(s.rig.performance->pattern_counter, 3u);
}

TEST(MusicPatterns, PartsThatCannotBePlacedAreSilent) {
    // In the first case no variation can be chosen. In the second, grid 3 has no position, because
    // a beat without grids gives no grid length.
    const struct {
        const char* name;
        Part part;
    } cases[] = {
        {"no valid variation", Part().variation_choices(VariationChoices{}).note(Note{})},
        {"no grids per beat", Part().time_signature(TimeSignature{4, 4, 0}).note(Note{.grid = 3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StyleRig s(one_part_style(c.part));
        s.command();
        EXPECT_TRUE(s.drain(DmMessage_NOTE).empty());
    }
}

TEST(MusicPatterns, NotesArePlacedOnTheGridWithinTheirRanges) {
    Part part;
    // The velocity range of 40 reaches 20 to either side, 100 to 140, and the top is cut at 127,
    // the highest MIDI velocity.
    part.note(Note{.grid = 5, .duration = 100, .offset = -10, .value = 0x5000, .velocity = 120, .velocity_range = 40});
    // The offset of -30 outweighs whatever the time range of 20 can add, so the result is tick 0
    // on every draw.
    part.note(Note{.grid = 0, .duration = 50, .offset = -30, .value = 0x5100, .time_range = 20, .duration_range = 10});
    StyleRig s(one_part_style(part));
    s.command();
    const auto notes = s.drain(DmMessage_NOTE);
    // Two notes give an on and an off each. The queue orders them by time, so the second note of
    // the part comes out first.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].time, 0u);  // an offset before the pattern's start puts the note at its start
    // 0x5100 is octave 5 and chord tone 1, so 60 + 4.
    EXPECT_EQ(notes[0].note.key, 64);
    EXPECT_LE(notes[1].time, 0u + 55);  // its off: 50 ± 5 later
    const DmMessage& on = notes[2];
    EXPECT_EQ(on.time, 768u + 192 - 10);  // grid 5 of 4 a beat: one beat and a quarter
    EXPECT_EQ(on.note.key, 60);
    EXPECT_GE(on.note.velocity, 100);
    EXPECT_LE(on.note.velocity, 127);
    EXPECT_EQ(notes[3].time, on.time + 100);
}

}  // namespace
}  // namespace music_test
