/*
 * Checks the software synthesizer from its lookup tables up to rendered sound. The first tests
 * call the table, pitch, gain, articulation and envelope functions directly with hand-made
 * structs. The later ones use a SynthRig, send notes and controllers to its synth, and look at the
 * listed voices, the channel state or the samples rendered. Sending an event changes voices and
 * channels at once, but voices that have finished leave the list when a render advances the clock,
 * so many tests render before they count.
 */
#include "audio/music/synth.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sound_test_support.h"

namespace music_test {
namespace {

// The end and middle entries fix the scale of each table. db_to_volume moves 0.1 dB per index with
// full volume at 1000, so 800 is -20 dB and 4095 / 10 truncates to 409. semitones and cents have
// their zero at 48 and 100, where the ratio is 4096, which stands for 1. The sine has its peak at
// 64 and its trough at 192, a quarter and three quarters of 256.
TEST(MusicSynth, TablesHoldTheirEndPoints) {
    const DmMsTables& t = DmMs_tables();
    EXPECT_EQ(t.midi_to_vrel[0], -9600);
    EXPECT_EQ(t.midi_to_vrel[127], 0);
    EXPECT_EQ(t.midi_to_vrel[100], -415);  // 4000 × log10(100 / 127), truncated
    EXPECT_EQ(t.pan_to_vrel[0], -2500);
    EXPECT_EQ(t.db_to_volume[1000], 4095);
    EXPECT_EQ(t.db_to_volume[800], 409);  // -20 dB
    EXPECT_EQ(t.semitones[48], 4096);
    EXPECT_EQ(t.cents[100], 4096);
    EXPECT_EQ(t.attack[0], 0);
    EXPECT_EQ(t.attack[200], 1000);
    EXPECT_EQ(t.sine[64], 100);
    EXPECT_EQ(t.sine[192], -100);
}

// Ratios are fixed point with 12 fraction bits, so 4096 is 1 and 1200 cents give 8192. Beyond 4800
// cents the ratio stays at 65536, as 9000 shows. Truncated factors leave small errors that the
// cases pin down: 1300 cents give 2 × 4339 = 8678, where the exact ratio would truncate to 8679.
TEST(MusicSynth, PitchRatiosOfCents) {
    const struct {
        std::int32_t cents;
        std::int64_t ratio;
    } cases[] = {{0, 4096}, {1200, 8192}, {-1200, 2048}, {100, 4339}, {2400, 16384},
                 {4800, 65536}, {-4800, 256}, {9000, 65536}, {-150, 3755}, {1300, 8678}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cents);
        EXPECT_EQ(DmMs_prelToPfract(c.cents), c.ratio);
    }
}

// Attenuations are in hundredths of a decibel and the table is in tenths, so the value is divided
// by 10, truncating toward zero, and counted down from index 1000. -9 still lands on 1000, -10 on
// 999, and -2000 on 800, which gives 409. -10009 reaches index 0; from -10010 on the index would
// be negative and the gain is 0.
TEST(MusicSynth, GainsOfAttenuations) {
    EXPECT_EQ(DmMs_attenuationToGain(0), 4095);
    EXPECT_EQ(DmMs_attenuationToGain(-9), 4095);
    EXPECT_EQ(DmMs_attenuationToGain(-10), DmMs_tables().db_to_volume[999]);
    EXPECT_EQ(DmMs_attenuationToGain(-2000), 409);
    EXPECT_EQ(DmMs_attenuationToGain(-10009), DmMs_tables().db_to_volume[0]);
    EXPECT_EQ(DmMs_attenuationToGain(-10010), 0);
}

TEST(MusicSynth, ArticulationFromConnections) {
    // In each row the first field is the source, the second the control, the third the destination
    // and the last the scale, in 16.16 fixed point. Times are in time cents, where 1200 more
    // doubles the time; levels are in tenths of a percent or of a decibel.
    DmDlsConnection connections[] = {
        {0, 0, 0x0206, 0, 0, 0, 0},  // EG1 attack: 0 time cents is one second
        {0, 0, 0x0207, 0, 0, 0, 1200 * 65536},  // EG1 decay: two seconds
        {0, 0, 0x0209, 0, 0, 0, INT32_MIN},  // EG1 release: no time
        {0, 0, 0x020A, 0, 0, 0, 500 << 16},  // EG1 sustain 50 %
        {0, 0, 0x0004, 0, 0, 0, 250 << 16},  // pan 25 % right
        {1, 0, 0x0003, 0, 0, 0, 50 << 16},  // LFO to pitch
        {1, 0x81, 0x0001, 0, 0, 0, -655360},  // LFO to volume by the wheel: -1 dB
        {5, 0, 0x0003, 0, 0, 0, 5000 << 16},  // EG2 to pitch, limited to 1200
        {0, 0, 0x0104, 0, 0, 0, std::int32_t(6900.0 * 65536)},  // LFO at 440 Hz: beyond the limit
        {0, 0, 0x0500, 0, 0, 0, 123},  // a filter: no effect
    };
    DmDlsArticulator articulator{1, std::uint32_t(std::size(connections)), connections};
    DmMsArticulation a = DmMsArticulation_default();
    DmMsArticulation_load(&a, &articulator, 1);
    // The expected limits, 1200 for the pitch and 7600 for the rate, are checked after both load
    // and verify have run.
    DmMsArticulation_verify(&a);
    // Times become frames at 22050 Hz: one second is 22050 and two are 44100. INT32_MIN as a time
    // gives 0 frames.
    EXPECT_EQ(a.eg1_attack, 22050);
    EXPECT_EQ(a.eg1_decay, 44100);
    EXPECT_EQ(a.eg1_release, 0);
    EXPECT_EQ(a.eg1_sustain, 500);
    EXPECT_EQ(a.pan_offset, 32);
    EXPECT_EQ(a.lfo_to_pitch, 50);
    // -655360 / 65536 is -10 tenths of a decibel, kept as -100 hundredths.
    EXPECT_EQ(a.lfo_to_volume_by_wheel, -100);
    EXPECT_EQ(a.eg2_to_pitch, 1200);
    EXPECT_EQ(a.lfo_rate, 7600);
    // No connection names this sustain, so it keeps its default of 1000, the full level.
    EXPECT_EQ(a.eg2_sustain, 1000);
    EXPECT_EQ(DmMsArticulation_default().lfo_rate, 3804);
}

TEST(MusicSynth, EnvelopeLevels) {
    // Attack 1000 frames, decay 2000, release 400 and sustain 500 of 1000, started at frame 0 and
    // not yet stopped, which DmMs_NONE marks.
    DmMsVoiceEg eg{1000, 2000, 400, 500, 0, DmMs_NONE, 0, 0};
    const struct {
        std::int64_t t;
        bool volume;
        std::int32_t level;
        // How many frames the level may be held before it has to be worked out again. In the
        // attack at frame 500 that is the 500 frames left of it; while sustaining it is a long
        // 44100.
        std::int64_t next;
    } cases[] = {
        {500, false, 500, 500},  // the pitch envelope's attack is linear
        {500, true, DmMs_tables().attack[100], 500},  // the volume's follows the level scale
        {1000, true, 1000, 500},  // the decay's first quarter point
        {2000, true, 750, 1000},  // half-way down to the sustain
        {5000, true, 500, 44100},  // sustaining
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        std::int64_t next = 0;
        EXPECT_EQ(DmMsVoiceEg_level(&eg, c.t, c.volume, &next), c.level);
        EXPECT_EQ(next, c.next);
    }
    DmMsVoice voice{};
    voice.eg1 = eg;
    voice.eg2 = eg;
    voice.stop = DmMs_NONE;
    DmMsVoice_stop(&voice, 5000);
    EXPECT_EQ(voice.eg1.release_duration, 200);  // the release from 500 takes 500 / 1000 of its time
    std::int64_t next;
    // The shortened release runs from 500 to 0 over 200 frames: 100 frames after the stop half of
    // it is left, 250, and after 200 frames nothing.
    EXPECT_EQ(DmMsVoiceEg_level(&voice.eg1, 5100, true, &next), 250);
    EXPECT_EQ(DmMsVoiceEg_level(&voice.eg1, 5200, true, &next), 0);
}

// A quick stop overrides a long release so that the voice frees itself soon: 10000 frames become
// 315, about 14 ms at 22050 Hz. The stop is still recorded at the frame asked for.
TEST(MusicSynth, QuickStopCutsTheReleaseTo315Frames) {
    DmMsVoice voice{};
    voice.eg1 = {0, 0, 10000, 1000, 0, DmMs_NONE, 0, 0};
    voice.stop = DmMs_NONE;
    DmMsVoice_quickStop(&voice, 100);
    EXPECT_TRUE(voice.quick_stopped);
    EXPECT_EQ(voice.eg1.release_duration, 315);
    EXPECT_EQ(voice.stop, 100);
}

// The step is how far the wave advances per mixed frame, with 12 fraction bits. Key 60 plays at
// the recorded pitch, 4096; an octave up doubles it and one down halves it; seven semitones give
// 4096 × 2^(7/12), truncated to 6137. A fresh rig per case keeps one voice in the list.
TEST(MusicSynth, KeyStepsAgainstTheUnityNote) {
    const struct {
        std::uint8_t key;
        std::int64_t step;
    } cases[] = {{60, 4096}, {72, 8192}, {48, 2048}, {67, 6137}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key));
        SynthRig rig;
        DmSynth_sendNoteOn(&rig.synth, 0, c.key, 100);
        ASSERT_EQ(rig.listed().size(), 1u);
        EXPECT_EQ(rig.listed()[0]->base_step, c.step);
        EXPECT_EQ(rig.listed()[0]->step, c.step);  // no attack: computed at once
    }
}

TEST(MusicSynth, SeventyVoicesLeaveSixQuickStopped) {
    SynthRig rig;
    for (std::uint8_t key = 0; key < 70; ++key) DmSynth_sendNoteOn(&rig.synth, 0, key, 100);
    // All 70 are still listed here: sending notes does not enforce the limit of 64, which shows
    // once something is rendered.
    ASSERT_EQ(rig.listed().size(), 70u);
    rig.render(2);
    // All started together on one channel: the first in the list go, and
    // without a release time they are gone at once.
    std::vector<int> keys;
    for (const DmMsVoice* v : rig.listed()) keys.push_back(v->key);
    ASSERT_EQ(keys.size(), 64u);
    EXPECT_EQ(keys.front(), 6);
    EXPECT_EQ(keys.back(), 69);
    // The removed voices have left the list but their slots still hold their data, so the slots
    // are searched directly for keys 0 to 5, the six notes above the limit.
    for (const DmMsVoice& v : rig.engine().voices) {
        if (v.note == 0 || v.key >= 6) continue;
        EXPECT_TRUE(v.quick_stopped && !v.active) << int(v.key);
    }
}

TEST(MusicSynth, FullVoicesStealAReleasedOneFirst) {
    SynthRig rig;
    // Fills 72 voices, and nothing is rendered before the next note, so the limit of 64 does not
    // thin them out first.
    for (std::uint8_t key = 0; key < 72; ++key) DmSynth_sendNoteOn(&rig.synth, 0, key, 100);
    DmSynth_sendNoteOff(&rig.synth, 0, 30);
    const DmMsVoice* released = nullptr;
    for (const DmMsVoice* v : rig.listed())
        if (v->key == 30) released = v;
    ASSERT_NE(released, nullptr);
    DmSynth_sendNoteOn(&rig.synth, 0, 100, 100);
    // The pointer taken before the new note now shows key 100: the slot was reused in place, and
    // the number of listed voices did not grow.
    EXPECT_EQ(released->key, 100);  // the released voice's slot took the new note
    EXPECT_EQ(rig.listed().size(), 72u);
}

TEST(MusicSynth, DefaultArticulationStartsFullAndEndsAtOnce) {
    SynthRig rig;
    DmSynth_sendNoteOn(&rig.synth, 0, 60, 127);
    const auto on = rig.render(2205);
    EXPECT_GT(rms(on, 100, 2205), 0.1);
    // With no release time the voice ends at the note off, but it leaves the list only when the
    // next render passes that point.
    DmSynth_sendNoteOff(&rig.synth, 0, 60);
    rig.render(64);
    EXPECT_TRUE(rig.listed().empty());
    const auto off = rig.render(1024);
    EXPECT_EQ(rms(off, 64, 1024), 0.0);  // what was mixed ahead is heard first
}

// The instrument adds 10 to each key. 120 becomes 130, above the highest key 127, and makes no
// voice; 100 becomes 110 and is the key the voice stores.
TEST(MusicSynth, TransposedKeysBeyondTheRangeAreIgnored) {
    SynthRig rig(sine_collection(0), 44100,
                 Band().instrument(Instrument().patch(0).flags(0x81).transpose(10).dls(sine_reference())));
    DmSynth_sendNoteOn(&rig.synth, 0, 120, 100);
    EXPECT_TRUE(rig.listed().empty());
    DmSynth_sendNoteOn(&rig.synth, 0, 100, 100);
    ASSERT_EQ(rig.listed().size(), 1u);
    EXPECT_EQ(rig.listed()[0]->key, 110);
}

TEST(MusicSynth, SustainPedalHoldsTheReleaseUntilItLifts) {
    SynthRig rig;
    DmSynth_sendNoteOn(&rig.synth, 0, 60, 100);
    DmSynth_sendControl(&rig.synth, 0, 64, 1.0f);
    // While controller 64 is down the note off marks the voice as sustained instead of releasing
    // it, so it outlives the render below. Lifting the pedal performs the release; the voice then
    // stops sounding at once but stays listed until the next render.
    DmSynth_sendNoteOff(&rig.synth, 0, 60);
    ASSERT_EQ(rig.listed().size(), 1u);
    EXPECT_TRUE(rig.listed()[0]->sounding);
    EXPECT_TRUE(rig.listed()[0]->sustained);
    rig.render(512);
    EXPECT_EQ(rig.listed().size(), 1u);
    DmSynth_sendControl(&rig.synth, 0, 64, 0.0f);
    ASSERT_EQ(rig.listed().size(), 1u);
    EXPECT_FALSE(rig.listed()[0]->sounding);
    rig.render(512);
    EXPECT_TRUE(rig.listed().empty());
}

TEST(MusicSynth, TheSwitchesItIsMadeWith) {
    const struct {
        const char* solo;
        const char* notes;
        bool no_lfo;
        // For both results -1 means off, and -2 traces the notes of all channels.
        std::int64_t want_solo, want_notes;
    } cases[] = {
        {nullptr, nullptr, false, -1, -1},
        {"3x", "all", true, 3, -2},
        {"x", "12", false, 0, 12},  // a solo without digits is channel 0
        {"", "x", false, 0, -1},    // a note trace without digits traces no channel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.solo ? c.solo : "unset") << " " << (c.notes ? c.notes : "unset"));
        DmSwitches switches;
        switches.music_solo = c.solo;
        switches.debug_notes = c.notes;
        switches.no_lfo = c.no_lfo;
        // Made without a rig because only the parsed switches matter, so the test has to pair init
        // with free itself.
        DmSynth synth{};
        DmSynth_init(&synth, 44100, switches);
        EXPECT_EQ(synth.solo, c.want_solo);
        EXPECT_EQ(synth.debug_notes, c.want_notes);
        EXPECT_EQ(synth.no_lfo, c.no_lfo);
        DmSynth_free(&synth);
    }
}

TEST(MusicSynth, SoloSilencesTheOtherChannels) {
    DmSwitches switches;
    switches.music_solo = "3x";
    SynthRig rig(sine_collection(0), 44100,
                 Band()
                     .instrument(Instrument().patch(0).channel(2).dls(sine_reference()))
                     .instrument(Instrument().patch(0).channel(3).dls(sine_reference())),
                 switches);
    // With channel 3 solo, a note on channel 2 makes no voice at all, rather than a silent one.
    // Both notes on and off still work on channel 3.
    DmSynth_sendNoteOn(&rig.synth, 2, 60, 100);
    EXPECT_TRUE(rig.listed().empty());
    DmSynth_sendNoteOn(&rig.synth, 3, 60, 100);
    ASSERT_EQ(rig.listed().size(), 1u);
    DmSynth_sendNoteOff(&rig.synth, 3, 60);
    EXPECT_FALSE(rig.listed()[0]->sounding);
}

TEST(MusicSynth, ControllersSetChannelState) {
    SynthRig rig;
    const DmMsChannel& c = rig.synth.channels[0];
    // Controller values run from 0 to 1 and are scaled by 127, hence the fractions below. 101 and
    // 100 select a parameter and 6 sets it: 12 gives a bend range of 12 semitones, 1200 cents.
    DmSynth_sendControl(&rig.synth, 0, 101, 0.0f);  // registered parameter 0: bend range
    DmSynth_sendControl(&rig.synth, 0, 100, 0.0f);
    DmSynth_sendControl(&rig.synth, 0, 6, 12.0f / 127.0f);
    EXPECT_EQ(c.pitch_bend_range, 1200);
    DmSynth_sendControl(&rig.synth, 0, 100, 2.0f / 127.0f);  // coarse tuning
    // Coarse tuning is centred on 64, so 66 is two semitones up, 200 cents. Controller 101 still
    // holds the 0 sent before.
    DmSynth_sendControl(&rig.synth, 0, 6, 66.0f / 127.0f);
    EXPECT_EQ(c.coarse_tuning, 200);
    // Selecting an unregistered parameter clears the registered one, so that a later data entry
    // does not change the tuning by mistake.
    DmSynth_sendControl(&rig.synth, 0, 99, 0.0f);
    EXPECT_EQ(c.selector, 0x3FFF);
    DmSynth_sendControl(&rig.synth, 0, 10, 2.0f);  // beyond 1: 127
    EXPECT_EQ(c.pan, 127);
    DmSynth_sendPitchBend(&rig.synth, 0, 20000);
    EXPECT_EQ(c.pitch_bend, 16383);
    DmSynth_sendControl(&rig.synth, 0, 121, 0.0f);
    // Controller 121 resets the controllers, which puts the bend back to its centre, 8192.
    EXPECT_EQ(c.pitch_bend, 8192);
    // Channels grow on demand with their defaults: the drum channel ranks highest.
    DmSynth_sendControl(&rig.synth, 9, 7, 1.0f);
    // From here the channels are read through the synth and not through c, since growing the array
    // may have moved it.
    ASSERT_EQ(rig.synth.channel_count, 10u);
    EXPECT_GT(rig.synth.channels[9].priority, rig.synth.channels[0].priority);
    EXPECT_GT(rig.synth.channels[0].priority, rig.synth.channels[1].priority);
    // Collects from DEBUG level on; the message for an unhandled controller is issued at that
    // level.
    const Reports reports(DmLogLevel_DEBUG);
    DmSynth_sendControl(&rig.synth, 0, 77, 0.5f);
    EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "DmSynth: Control change 77 is not handled."), 1u);
}

// A wave longer than 2^19 samples: its positions pass 32 bits of 12-bit
// fractions. It plays to its end and stops there, reading nothing beyond.
TEST(MusicSynth, LongSamplesPlayToTheirEnd) {
    for (const bool looped : {false, true}) {
        SCOPED_TRACE(looped);
        Dls dls = sine_collection(0);
        // At 4096 per sample the end lies at 600000 × 4096 = 2457600000, above the signed 32-bit
        // limit of 2147483647.
        const std::size_t count = 600000;
        Wave wave = Wave::pcm16(sine(count, 50));
        WaveSample s;
        // A loop longer than 524287 samples plays once.
        if (looped) s.loop = Loop{0, 10, std::uint32_t(count - 10)};
        // The sample settings go into both the wave and the region that plays it, so the loop is
        // the same whichever of the two is used.
        wave.sample = s;
        dls.waves_[0] = wave;
        dls.instruments_[0].regions[0].sample = s;
        // The output rate equals the mixing rate of 22050, so one output frame is one mixed frame.
        // At two samples a frame the 600000 samples end after 300000 frames, which is where the
        // two checks below divide sound from silence.
        SynthRig rig(dls, 22050);
        DmSynth_sendNoteOn(&rig.synth, 0, 72, 100);  // two samples a frame
        ASSERT_EQ(rig.listed().size(), 1u);
        EXPECT_EQ(rig.listed()[0]->no_loop, true);
        const auto out = rig.render(count / 2 + 1000);
        EXPECT_GT(rms(out, count / 2 - 2000, count / 2 - 100), 0.05);  // past 2^31 in 12-bit fractions
        EXPECT_EQ(rms(out, count / 2 + 100, count / 2 + 1000), 0.0);
        EXPECT_TRUE(rig.listed().empty());
    }
}

// Two extreme output rates. At 0 no position can be computed, so the render must still fill the
// buffer with silence and report its bytes; at 1 Hz a small request stands for a huge amount of
// mixing.
TEST(MusicSynth, NoRateAndHugeCountsStayBounded) {
    SynthRig silent(sine_collection(0), 0);
    DmSynth_sendNoteOn(&silent.synth, 0, 60, 100);
    // Filled with ones so that silence has to be written: 64 floats of 4 bytes are the 256 bytes
    // returned.
    std::vector<float> out(64, 1.0f);
    EXPECT_EQ(DmSynth_render(&silent.synth, out.data(), out.size(), DmRender_FLOAT | DmRender_STEREO), 256u);
    EXPECT_EQ(rms(out, 0, 32), 0.0);

    // At 1 Hz every output frame needs 22050 mixed frames: the mix is made
    // in pieces and its buffer stays small.
    SynthRig slow(sine_collection(0), 1);
    DmSynth_sendNoteOn(&slow.synth, 0, 60, 100);
    // 200 samples are 100 stereo frames, which need about 2205000 mixed frames. The clock must
    // pass 99 of the 100 seconds while the mix buffer stays within 65536.
    std::vector<std::int16_t> pcm(200);
    DmSynth_render(&slow.synth, pcm.data(), pcm.size(), DmRender_STEREO);
    EXPECT_LE(slow.engine().mix_capacity, 65536u);
    EXPECT_GE(slow.engine().clock, 22050 * 99);
}

}  // namespace
}  // namespace music_test
