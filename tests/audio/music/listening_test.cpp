// Listening tests: what the performance and the synthesizer render, measured
// from the PCM itself: onsets, pitches, and FluidSynth's render of the same
// collection as an outside reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "sound_test_support.h"
#include "testkit/command.h"
#include "testkit/midi_file.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace music_test {
namespace {

double key_frequency(int key, double unity_frequency = 441.0, int unity = 60) {
    return unity_frequency * std::pow(2.0, (key - unity) / 12.0);
}

// Tempo 120, quarter notes an eighth long on a sine: one onset every half
// second at the pitch of its key.
TEST(MusicListening, AFixtureSegmentPlaysItsQuarterNotes) {
    PerformanceRig rig;
    const int keys[] = {60, 64, 67, 72};
    add_song(rig.loaded.files, {key_note(0, 60), key_note(4, 64), key_note(8, 67), key_note(12, 72)});
    rig.play();
    const auto pcm = rig.render(44100 * 19 / 10);
    const auto times = onsets(pcm, 44100);
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(times[i] - times[0], 0.5 * double(i), 0.002);
        const double f = frequency(pcm, 44100, times[i] + 0.02, times[i] + 0.2);
        EXPECT_NEAR(f, key_frequency(keys[i]), key_frequency(keys[i]) * 0.005);
    }
    EXPECT_LT(times[0], 0.005);  // the first note starts with the music
    EXPECT_EQ(rms(pcm, 44100 * 3 / 10, 44100 * 45 / 100), 0.0);  // the gap after the first eighth
}

TEST(MusicListening, EveryResamplingModeGivesTheSameFundamental) {
    for (const char* mode : {"linear", "cubic", "sinc", static_cast<const char*>(nullptr)}) {
        for (const std::uint32_t rate : {44100u, 48000u, 22050u}) {
            SCOPED_TRACE(testing::Message() << (mode ? mode : "unset") << " at " << rate);
            DmSwitches switches;
            switches.src = mode;
            SynthRig rig(sine_collection(0), rate, sine_band(), switches);
            EXPECT_EQ(rig.synth.mix_mode, !mode                           ? DmMsMix_CUBIC
                                          : std::string(mode) == "linear" ? DmMsMix_LINEAR
                                          : std::string(mode) == "cubic"  ? DmMsMix_CUBIC
                                                                          : DmMsMix_SINC);
            DmSynth_sendNoteOn(&rig.synth, 0, 67, 100);
            const auto pcm = rig.render(rate / 2);
            EXPECT_NEAR(frequency(pcm, rate, 0.05, 0.45), key_frequency(67), key_frequency(67) * 0.002);
        }
    }
}

// Cubic and sinc kernels overshoot, and a loud mix goes past full scale:
// 16-bit output holds at the limits instead of wrapping round.
TEST(MusicListening, SixteenBitOutputSaturates) {
    SynthRig loud_float, loud_pcm;
    for (SynthRig* rig : {&loud_float, &loud_pcm}) {
        DmSynth_setVolume(&rig->synth, 6.0f);
        DmSynth_sendNoteOn(&rig->synth, 0, 60, 127);
    }
    const auto floats = loud_float.render(4410);
    std::vector<std::int16_t> pcm(4410 * 2);
    DmSynth_render(&loud_pcm.synth, pcm.data(), pcm.size(), DmRender_STEREO);
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const float f = floats[i];
        if (f >= 1.0f) {
            EXPECT_EQ(pcm[i], 32767) << i;
            ++clipped;
        } else if (f <= -1.0f) {
            EXPECT_EQ(pcm[i], -32768) << i;
            ++clipped;
        } else {
            EXPECT_EQ(pcm[i], std::int16_t(f * 32767.0f)) << i;
        }
    }
    EXPECT_GT(clipped, 1000u);
}

// FluidSynth's render of one note: stereo floats at 44100 Hz.
std::vector<float> fluidsynth_note(const Bytes& dls, std::uint8_t key) {
    const testkit::TempDir dir;
    const auto collection = dir.write("test.dls", dls);
    const auto midi = dir.write("note.mid", midi_file({{0, 480, key, 100, 0}}));
    const auto out = dir / "out.raw";
    const std::string command = "fluidsynth -ni -q -T raw -O s16 -r 44100 -F " + testkit::shell_quote(out.string()) +
                                " " + testkit::shell_quote(collection.string()) + " " +
                                testkit::shell_quote(midi.string()) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const auto raw = testkit::read_file(out);
    std::vector<float> samples;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
        samples.push_back(float(std::int16_t(raw[i] | raw[i + 1] << 8)) / 32768.0f);
    return samples;
}

TEST(MusicListening, DlsPitchesAgreeWithFluidSynth) {
    if (!testkit::require_tool("fluidsynth")) return;
    // The test kit's sine (22050 Hz, unity note 60), and one at 44100 Hz
    // whose unity note is 62.
    Dls shifted = sine_collection(0, 0, 100);
    shifted.waves_[0].rate = 44100;
    shifted.waves_[0].sample->unity_note = 62;
    shifted.instruments_[0].regions[0].sample->unity_note = 62;
    const struct {
        const char* name;
        Dls dls;
    } collections[] = {{"22050 Hz", sine_collection(0)}, {"44100 Hz, unity 62", shifted}};
    for (const auto& c : collections) {
        for (const std::uint8_t key : {60, 72}) {
            SCOPED_TRACE(testing::Message() << c.name << " key " << int(key));
            const auto theirs = fluidsynth_note(c.dls.bytes(), key);
            SynthRig rig(c.dls);
            DmSynth_sendNoteOn(&rig.synth, 0, key, 100);
            const auto ours = rig.render(44100 / 2);
            const double reference = frequency(theirs, 44100, 0.05, 0.4);
            ASSERT_GT(reference, 0);
            EXPECT_NEAR(frequency(ours, 44100, 0.05, 0.4), reference, reference * 0.005);
        }
    }
}

}  // namespace
}  // namespace music_test
