// The mixer as a listener hears it: off-line recordings of voices played
// from requests, measured for pitch and level, compared sample by sample
// where the resampling must be exact.
#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "testkit/require_tool.h"
#include "testkit/signal.h"
#include "testkit/sound_world.h"
#include "testkit/sox.h"

namespace {

using testkit::ambient;
using testkit::frame_of;
using testkit::positional;

constexpr int kRate = audio::Mixer::kRate;

double db(double ratio) { return 20.0 * std::log10(ratio); }

// The requests of one frame, heard at unit gain: no 3D rule, full volume.
audio::SoundFrame flat(std::vector<audio::SoundRequest> requests) {
    audio::SoundFrame frame = frame_of(std::move(requests));
    frame.positional = false;
    return frame;
}

// A voice of a cached sound that the requests cannot make: looping, or
// silent, at unit gain.
audio::Mixer::Voice voice_of(const qb::Sound* sound, int output_rate = kRate) {
    audio::Mixer::Voice v;
    v.sound = sound;
    v.step = audio::step_for(sound->rate, output_rate);
    v.left_gain = v.right_gain = 1.0f;
    return v;
}

TEST(Mixer, PitchAsHeard) {
    const testkit::SoundWorld sounds({testkit::TestNoise("A").samples(testkit::tone(440, 22050, 22050))});
    const struct {
        float pitch;
        double hz;
    } cases[] = {{1.0f, 440.0}, {1.5f, 660.0}, {2.0f, 660.0}, {0.01f, 22.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        testkit::Recording rec;
        rec.mixer().play_requests(sounds.world(), {}, frame_of({ambient(sounds.noise("A"), 1.0f, c.pitch)}));
        rec.mixer().pump(32768);
        const testkit::Stereo out = rec.finish();
        ASSERT_EQ(out.frames(), 32768u);
        EXPECT_NEAR(testkit::dominant_hz(out.left, kRate), c.hz, 0.5);
        EXPECT_NEAR(testkit::dominant_hz(out.right, kRate), c.hz, 0.5);
    }
}

TEST(Mixer, SoxHearsTheSamePitch) {
    if (!testkit::require_tool("sox")) return;
    const testkit::SoundWorld sounds({testkit::TestNoise("A").samples(testkit::tone(440, 22050, 22050))});
    testkit::Recording rec;
    rec.mixer().play_requests(sounds.world(), {}, frame_of({ambient(sounds.noise("A"), 1.0f, 1.5f)}));
    rec.mixer().pump(29400);  // the whole sound at 1.5 times its rate
    rec.finish();
    const auto stat = testkit::sox_stat(rec.path(), 1);
    ASSERT_TRUE(stat);
    EXPECT_NEAR(stat->rough_hz, 660.0, 660.0 * 0.02);
}

// Levels relative to the sound's own, over the recording of the whole sound
// (it ends on the recording's last frame). sox reads the audible channels
// too; it prints six decimals, too few for the floor.
TEST(Mixer, LevelsAsHeard) {
    if (!testkit::require_tool("sox")) return;
    const auto samples = testkit::tone(440, 22050, 22050);
    const testkit::SoundWorld sounds({testkit::TestNoise("A").samples(samples)});
    const qb::ObjectRef a = sounds.noise("A");
    const struct {
        const char* name;
        audio::SoundRequest request;
        bool three_d;
        double left_db, right_db;
    } cases[] = {
        {"ambient, centred 10000 ahead", ambient(a), true, -8.01, -8.01},
        {"straight ahead", positional(a, {0, 0, -10}, 20, 100), true, -8.01, -8.01},
        {"straight behind", positional(a, {0, 0, 10}, 20, 100), true, -8.01, -8.01},
        {"at the listener", positional(a, {0, 0, 0}, 20, 100), true, -8.01, -8.01},
        // x = -(dx): a sound at negative x is on the right.
        {"to the right", positional(a, {-10, 0, 0}, 20, 100), true, -100.0, -5.0},
        {"to the left", positional(a, {10, 0, 0}, 20, 100), true, -5.0, -100.0},
        // Within 2.5 units the share is pulled towards the middle: 0.7 right.
        {"close on the right", positional(a, {-1, 0, 0}, 20, 100), true, -10.22, -6.54},
        {"without 3D", positional(a, {-10, 0, 0}, 20, 100), false, 0.0, 0.0},
    };
    const double source = testkit::rms(samples);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Recording rec;
        audio::SoundFrame frame = frame_of({c.request});
        frame.positional = c.three_d;
        rec.mixer().play_requests(sounds.world(), {}, frame);
        rec.mixer().pump(44100);
        const testkit::Stereo out = rec.finish();
        ASSERT_EQ(out.frames(), 44100u);
        EXPECT_NEAR(db(testkit::rms(out.left) / source), c.left_db, 0.02);
        EXPECT_NEAR(db(testkit::rms(out.right) / source), c.right_db, 0.02);
        const double expected[] = {c.left_db, c.right_db};
        for (int channel : {1, 2}) {
            if (expected[channel - 1] < -20.0) continue;
            const auto stat = testkit::sox_stat(rec.path(), channel);
            ASSERT_TRUE(stat);
            EXPECT_NEAR(db(stat->rms / source), expected[channel - 1], 0.02) << "channel " << channel;
        }
    }
}

// At a step of one sound frame per output frame the fraction is always 0 and
// the cubic gives back the samples; at half a frame every other output frame
// is a sample.
TEST(Mixer, StepsOfOneAndHalfAFrame) {
    const auto samples = testkit::tone(1000, 44100, 4000, 0.9);
    const testkit::SoundWorld sounds({testkit::TestNoise("Fast").samples(samples).rate(44100),
                                      testkit::TestNoise("Slow").samples(samples).rate(22050)});
    for (const char* name : {"Fast", "Slow"}) {
        SCOPED_TRACE(name);
        const std::size_t every = std::string(name) == "Fast" ? 1 : 2;
        testkit::Recording rec;
        rec.mixer().play_requests(sounds.world(), {}, flat({ambient(sounds.noise(name))}));
        rec.mixer().pump(8000);
        const testkit::Stereo out = rec.finish();
        for (std::size_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(out.left[k * every], float(samples[k]) / 32768.0f) << k;
            ASSERT_EQ(out.right[k * every], out.left[k * every]) << k;
        }
    }
}

TEST(Mixer, ChannelsHeard) {
    const auto a = testkit::tone(440, 44100, 2000);
    const auto b = testkit::tone(660, 44100, 2000);
    const auto c = testkit::tone(1000, 44100, 2000);
    const testkit::SoundWorld sounds({testkit::TestNoise("Stereo").samples(testkit::interleave({a, b})).channels(2).rate(44100),
                                      testkit::TestNoise("Three").samples(testkit::interleave({a, b, c})).channels(3).rate(44100),
                                      testkit::TestNoise("Mono").samples(a).rate(44100)});
    const struct {
        const char* name;
        const std::vector<std::int16_t>& left;
        const std::vector<std::int16_t>& right;
    } cases[] = {{"Stereo", a, b}, {"Three", a, b}, {"Mono", a, a}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::Recording rec;
        rec.mixer().play_requests(sounds.world(), {}, flat({ambient(sounds.noise(k.name))}));
        rec.mixer().pump(2000);
        const testkit::Stereo out = rec.finish();
        for (std::size_t i = 0; i < 2000; ++i) {
            ASSERT_EQ(out.left[i], float(k.left[i]) / 32768.0f) << i;
            ASSERT_EQ(out.right[i], float(k.right[i]) / 32768.0f) << i;
        }
    }
}

TEST(Mixer, EndsInTheMiddleOfABuffer) {
    const testkit::SoundWorld sounds({testkit::TestNoise("Short").samples(testkit::tone(1000, 44100, 1000, 0.5, 1.0)).rate(44100)});
    testkit::Recording rec;
    rec.mixer().play_requests(sounds.world(), {}, flat({ambient(sounds.noise("Short"))}));
    EXPECT_EQ(rec.mixer().debug_counts(), "voices 1, speaker elements 0 (playing 0, without affector 0), watched 0");
    rec.mixer().pump(1024);
    EXPECT_EQ(rec.mixer().debug_counts(), "voices 0, speaker elements 0 (playing 0, without affector 0), watched 0");
    const testkit::Stereo out = rec.finish();
    EXPECT_NE(out.left[999], 0.0f);
    for (std::size_t i = 1000; i < 1024; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
}

// A cosine loop of whole periods starts and ends at its crest: a wrap that
// took silence or the wrong frame would stand out by a tenth of full scale.
TEST(Mixer, LoopingIsSeamless) {
    const testkit::SoundWorld sounds(
        {testkit::TestNoise("Loop").samples(testkit::tone(441, 22050, 22050, 0.5, std::numbers::pi / 2))});
    testkit::Recording rec;
    audio::Mixer& mixer = rec.mixer();
    audio::Mixer::Voice loop = voice_of(mixer.sound(sounds.data(), sounds.noise("Loop")));
    loop.loop = true;
    mixer.add_voices({loop});
    for (int i = 0; i < 3 * 44100 / 1024 + 1; ++i) mixer.pump(1024);
    EXPECT_EQ(mixer.debug_counts().substr(0, 8), "voices 1");
    const testkit::Stereo out = rec.finish();
    double worst = 0.0;
    std::size_t worst_at = 0;
    for (std::size_t n = 0; n < out.frames(); ++n) {
        // Between frames 0 and 1 of the sound, on every pass, the cubic
        // takes silence for the frame before the first.
        if (n % 44100 == 1) continue;
        const double ideal = 0.5 * 32767.0 / 32768.0 * std::cos(2.0 * std::numbers::pi * 441.0 * double(n) / kRate);
        const double error = std::fabs(double(out.left[n]) - ideal);
        if (error > worst) {
            worst = error;
            worst_at = n;
        }
    }
    EXPECT_LT(worst, 0.002) << "at frame " << worst_at;
}

TEST(Mixer, SumsAreClamped) {
    const testkit::SoundWorld sounds({testkit::TestNoise("Loud").samples(testkit::tone(100, 44100, 4410, 0.9)).rate(44100)});
    testkit::Recording rec;
    const audio::SoundRequest loud = ambient(sounds.noise("Loud"));
    rec.mixer().play_requests(sounds.world(), {}, flat({loud, loud}));
    rec.mixer().pump(4410);
    rec.finish();
    const std::vector<float> raw = testkit::read_floats(rec.path());
    EXPECT_EQ(*std::max_element(raw.begin(), raw.end()), 1.0f);
    EXPECT_EQ(*std::min_element(raw.begin(), raw.end()), -1.0f);
}

TEST(Mixer, NaNNeverReachesTheOutput) {
    const testkit::SoundWorld sounds({testkit::TestNoise("A").samples(testkit::tone(100, 44100, 4410)).rate(44100)});
    testkit::Recording rec;
    audio::Mixer::Voice v = voice_of(rec.mixer().sound(sounds.data(), sounds.noise("A")));
    v.left_gain = std::nanf("");
    rec.mixer().add_voices({v});
    rec.mixer().pump(1000);
    const testkit::Stereo out = rec.finish();
    for (std::size_t i = 0; i < out.frames(); ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_FALSE(std::isnan(out.right[i])) << i;
    }
}

TEST(Mixer, PumpOfNothingWritesNothing) {
    const testkit::SoundWorld sounds({testkit::TestNoise("A").samples(testkit::tone(440, 22050, 22050))});
    testkit::Recording rec;
    rec.mixer().play_requests(sounds.world(), {}, frame_of({ambient(sounds.noise("A"))}));
    for (int i = 0; i < 3; ++i) rec.mixer().pump(0);
    EXPECT_EQ(rec.mixer().debug_counts().substr(0, 8), "voices 1");
    rec.finish();
    EXPECT_EQ(std::filesystem::file_size(rec.path()), 0u);
}

// Silent voices and voices moved on without output end at the frame an
// audible one would.
TEST(Mixer, SilenceKeepsTime) {
    const testkit::SoundWorld sounds({testkit::TestNoise("A").samples(testkit::tone(440, 22050, 1000))});
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        testkit::Recording rec;
        audio::Mixer::Voice v = voice_of(rec.mixer().sound(sounds.data(), sounds.noise("A")));
        v.silent = silent;
        rec.mixer().add_voices({v});
        rec.mixer().pump(1999);  // two output frames per sound frame
        EXPECT_EQ(rec.mixer().debug_counts().substr(0, 8), "voices 1");
        rec.mixer().pump(1);
        EXPECT_EQ(rec.mixer().debug_counts().substr(0, 8), "voices 0");
        const testkit::Stereo out = rec.finish();
        EXPECT_EQ(testkit::peak(out.left) == 0.0f, silent);
    }
    audio::Mixer mixer;
    audio::Mixer::Voice v = voice_of(mixer.sound(sounds.data(), sounds.noise("A")));
    mixer.add_voices({v});
    mixer.advance(1999);
    EXPECT_EQ(mixer.debug_counts().substr(0, 8), "voices 1");
    mixer.advance(1);
    EXPECT_EQ(mixer.debug_counts().substr(0, 8), "voices 0");
}

// Without output the voices follow game time, the fractions of frames
// carried from step to step: 2000 ms of sound in 7 ms steps ends in the
// 286th step (2002 ms), not earlier. Off-line only pump moves them.
TEST(Mixer, GameTimeMovesVoicesWithoutOutput) {
    const testkit::SoundWorld sounds({testkit::TestNoise("A").samples(testkit::tone(440, 22050, 44100))});
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        audio::Mixer mixer;
        if (offline) mixer.open_offline(kRate);
        mixer.add_voices({voice_of(mixer.sound(sounds.data(), sounds.noise("A")))});
        for (int step = 1; step <= 285; ++step) mixer.play_requests(sounds.world(), {}, frame_of({}, 7));
        EXPECT_EQ(mixer.debug_counts().substr(0, 8), "voices 1");
        mixer.play_requests(sounds.world(), {}, frame_of({}, 7));
        EXPECT_EQ(mixer.debug_counts().substr(0, 8), offline ? "voices 1" : "voices 0");
    }
}

}  // namespace
