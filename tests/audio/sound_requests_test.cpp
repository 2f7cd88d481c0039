// Requests into voices: the game's random draws, the choice of alternative
// sounds, the sounds that are refused, and the gains that follow the
// listener.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/mixer.h"
#include "game/world/random.h"
#include "game/world/world.h"
#include "testkit/signal.h"
#include "testkit/sound_world.h"

namespace {

using testkit::ambient;
using testkit::frame_of;
using testkit::positional;
using testkit::TestNoise;

constexpr int kRate = audio::Mixer::kRate;

// How many draws of the game's generator lead from one state to another.
int draws_between(std::uint32_t from, std::uint32_t to) {
    for (int n = 0; n < 1000; ++n) {
        if (from == to) return n;
        from = from * 214013u + 2531011u;
    }
    return -1;
}

std::string voices(const audio::Mixer& mixer) {
    const std::string counts = mixer.debug_counts();
    return counts.substr(0, counts.find(','));
}

testkit::Noise alternatives_chance(float percent) { return testkit::Noise().alternative_chance(percent); }

// Every kind of request that draws, or stops before drawing.
testkit::SoundWorld request_sounds() {
    return testkit::SoundWorld({
        TestNoise("Plain").samples(testkit::tone(440, 22050, 2205)),
        TestNoise("Always").samples(testkit::tone(440, 22050, 2205)).parameters(alternatives_chance(100)).alternatives({"Other"}),
        TestNoise("Never").samples(testkit::tone(440, 22050, 2205)).parameters(alternatives_chance(0)).alternatives({"Other"}),
        TestNoise("Other").samples(testkit::tone(660, 22050, 2205)),
        TestNoise("Mute"),
    });
}

TEST(SoundRequests, DrawsTheSameWhetherOrNotSoundPlays) {
    const testkit::SoundWorld sounds = request_sounds();
    const std::vector<audio::SoundRequest> requests = {
        positional(sounds.noise("Always"), {0, 0, -5}, 1, 50),  // r1, r2, pitch
        ambient(sounds.noise("Plain"), 0.0f),                   // zero volume: nothing
        positional(sounds.noise("Never"), {0, 0, -50}, 1, 50),  // r1; at the maximum distance: no pitch
        ambient(qb::ObjectRef{}),                               // no noise: nothing
        ambient(sounds.noise("Mute")),                          // unreadable: nothing
        ambient(sounds.noise("Plain")),                         // pitch
    };
    const struct {
        const char* name;
        bool offline;
        bool muted;
        float effects_volume;
        int draws;
        const char* voices;
    } cases[] = {
        {"off-line", true, false, 1.0f, 5, "voices 2"},
        {"off-line, TARNEK_NO_SOUND", true, true, 1.0f, 5, "voices 0"},
        {"without device", false, false, 1.0f, 5, "voices 0"},
        // Effects at 0 stop every request before its pitch is drawn.
        {"effects volume 0", true, false, 0.0f, 3, "voices 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio::Mixer::Options options;
        options.no_sound = c.muted;
        audio::Mixer mixer(options);
        if (c.offline) mixer.open_offline(kRate);
        game::crt_srand(sounds.world(), 77);
        const std::uint32_t before = game::crt_rand_state(sounds.world());
        audio::SoundFrame frame = frame_of(requests);
        frame.effects_volume = c.effects_volume;
        mixer.play_requests(sounds.world(), {}, frame);
        EXPECT_EQ(draws_between(before, game::crt_rand_state(sounds.world())), c.draws);
        EXPECT_EQ(voices(mixer), c.voices);
    }
}

TEST(SoundRequests, AlternativesAsHeard) {
    const testkit::SoundWorld sounds = request_sounds();
    const struct {
        const char* noise;
        double hz;
    } cases[] = {{"Always", 660.0}, {"Never", 440.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noise);
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            game::crt_srand(sounds.world(), seed);
            testkit::Recording rec;
            rec.mixer().play_requests(sounds.world(), {}, frame_of({ambient(sounds.noise(c.noise))}));
            rec.mixer().pump(4096);
            EXPECT_NEAR(testkit::dominant_hz(rec.finish().left, kRate), c.hz, 3.0);
        }
    }
}

// A sound that cannot be played says so once, however often it is asked for,
// and makes no voice.
TEST(SoundRequests, RefusedSoundsSayWhyOnce) {
    const testkit::SoundWorld sounds({
        TestNoise("Mute"),
        // One sample of a stereo sound, two of a 4-channel one: no whole
        // frame, so a position modulo the frame count would divide by 0.
        TestNoise("Half").samples({1000}).channels(2),
        TestNoise("Quarter").samples({1000, -1000}).channels(4),
        // A voice at rate 0 would never move, never end.
        TestNoise("Frozen").samples(testkit::tone(440, 22050, 100)).rate(0),
    });
    const struct {
        const char* noise;
        const char* message;
    } cases[] = {
        {"Mute", "error: Sounds.QBObjects: sound Mute: noise Mute has no samples\n"},
        {"Half", "error: Sounds.QBObjects: sound Half: noise Half has no whole frame\n"},
        {"Quarter", "error: Sounds.QBObjects: sound Quarter: noise Quarter has no whole frame\n"},
        {"Frozen", "error: Sounds.QBObjects: sound Frozen: noise Frozen has a sample rate of 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noise);
        testkit::Recording rec;
        testing::internal::CaptureStderr();
        for (int frame = 0; frame < 3; ++frame)
            rec.mixer().play_requests(sounds.world(), {}, frame_of({ambient(sounds.noise(c.noise))}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(voices(rec.mixer()), "voices 0");
    }
    // Each counts as a data error: a run that played without it fails.
    EXPECT_EQ(sounds.world().data.read_errors(), 4u);
}

TEST(SoundRequests, PlaybackRateAndStep) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    const struct {
        std::uint32_t rate;
        float pitch;
        std::uint32_t playback;
    } rates[] = {
        {22050, 1.0f, 22050},
        {22050, 1.5f, 33075},
        {22050, -1.0f, 0},
        {22050, std::nanf(""), 0},
        {4000000000u, 1.5f, kMax},  // beyond 32 bits: saturates
    };
    for (const auto& r : rates) {
        SCOPED_TRACE(r.pitch);
        EXPECT_EQ(audio::playback_rate(r.rate, r.pitch), r.playback);
    }
    EXPECT_EQ(audio::step_for(44100, 44100), std::uint64_t(1) << 32);
    EXPECT_EQ(audio::step_for(22050, 44100), std::uint64_t(1) << 31);
    EXPECT_EQ(audio::step_for(kMax, 44100), audio::kMaxStep);
    EXPECT_EQ(audio::step_for(kMax, 1), audio::kMaxStep);
    EXPECT_EQ(audio::step_for(0, 44100), 0u);
    EXPECT_EQ(audio::step_for(44100, 0), 0u);
}

// A sound whose rate times its pitch passes 32 bits plays, at the largest
// step, and ends.
TEST(SoundRequests, HugeRatesEnd) {
    const testkit::SoundWorld sounds({TestNoise("Shrill").samples(testkit::tone(440, 22050, 22050)).rate(4000000000u)});
    testkit::Recording rec;
    rec.mixer().play_requests(sounds.world(), {}, frame_of({ambient(sounds.noise("Shrill"), 1.0f, 1.5f)}));
    EXPECT_EQ(voices(rec.mixer()), "voices 1");
    rec.mixer().pump(16);
    EXPECT_EQ(voices(rec.mixer()), "voices 0");
}

TEST(SoundRequests, RangeAndVolume) {
    const testkit::SoundWorld sounds({TestNoise("A").samples(testkit::tone(440, 22050, 2205))});
    const qb::ObjectRef a = sounds.noise("A");
    const struct {
        const char* name;
        audio::SoundRequest request;
        const char* voices;
    } cases[] = {
        {"inside the range", positional(a, {0, 0, -49.9f}, 1, 50), "voices 1"},
        {"at the maximum distance", positional(a, {0, 0, -50}, 1, 50), "voices 0"},
        {"zero volume", positional(a, {0, 0, -5}, 1, 50, 0.0f), "voices 0"},
        {"ambient, wherever the listener is", ambient(a), "voices 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Recording rec;
        rec.mixer().play_requests(sounds.world(), testkit::listener_at({0, 0, 0}), frame_of({c.request}));
        EXPECT_EQ(voices(rec.mixer()), c.voices);
    }
}

// ---- gains ------------------------------------------------------------------------------

double db(float gain) { return 20.0 * std::log10(double(gain)); }

TEST(Gains, PanLaw) {
    audio::Mixer mixer;
    const qb::Transform listener;
    const struct {
        const char* name;
        float level;
        std::array<float, 3> position;
        double left_db, right_db;
    } cases[] = {
        {"ahead", 0, {0, 0, -10}, -8.01, -8.01},
        {"behind", 0, {0, 0, 10}, -8.01, -8.01},
        {"right", 0, {-10, 0, 0}, -100.0, -5.0},
        {"left", 0, {10, 0, 0}, -5.0, -100.0},
        {"at the listener", 0, {0, 0, 0}, -8.01, -8.01},
        {"at the listener, quiet", -9800, {0, 0, 0}, -100.0, -100.0},
        // x = 10, z = -17.32, d = 20: the right's share |z| / (d + |z| - x) is 0.634.
        {"ahead and right", 0, {-10, 0, -10 * std::sqrt(3.0f)}, -9.36, -6.97},
        {"a level below the floor changes nothing", -10001, {0, 0, -10}, -999, -999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio::Mixer::Voice v;
        v.left_gain = v.right_gain = 0.0f;
        mixer.set_gains(v, c.level, c.position, listener);
        EXPECT_NEAR(v.left_gain > 0 ? db(v.left_gain) : -999.0, c.left_db, 0.011);
        EXPECT_NEAR(v.right_gain > 0 ? db(v.right_gain) : -999.0, c.right_db, 0.011);
    }
}

// The listener's rotation decides the sides: turned half round, the sound on
// its right is on its left.
TEST(Gains, FollowTheListener) {
    audio::Mixer mixer;
    qb::Transform turned;
    turned.m = {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0};
    audio::Mixer::Voice v;
    mixer.set_gains(v, 0, {-10, 0, 0}, turned);
    EXPECT_NEAR(db(v.left_gain), -5.0, 0.01);
    EXPECT_NEAR(db(v.right_gain), -100.0, 0.01);
    const std::array<float, 3> direction{10, 0, 0};
    mixer.set_gains(v, 0, {0, 0, 0}, {}, &direction);
    EXPECT_NEAR(db(v.left_gain), -100.0, 0.01);
    EXPECT_NEAR(db(v.right_gain), -5.0, 0.01);
}

// As heard over frames, 20 ms each: an ambient sound stays centred however
// the listener moves and turns; a positional one changes sides when the
// listener turns, after the frames its update rate asks for (its range of
// 100 at distance 10 adds 182 a frame to the accumulator, which must pass
// 200); out of range it keeps the gains it had.
TEST(Gains, UpdatesFollowTheListenerOverFrames) {
    const testkit::SoundWorld sounds({TestNoise("Long").samples(testkit::tone(440, 22050, 22050 * 8))});
    const qb::ObjectRef noise = sounds.noise("Long");
    const struct {
        const char* name;
        audio::SoundRequest request;
        std::array<float, 3> moved_to;
        double right_over_left[4];  // dB, in each frame
    } cases[] = {
        {"ambient", ambient(noise), {500, 0, 7}, {0, 0, 0, 0}},
        {"turning", positional(noise, {-10, 0, 0}, 20, 100), {0, 0, 0}, {95, 95, -95, -95}},
        {"out of range", positional(noise, {-10, 0, 0}, 20, 100), {500, 0, 7}, {95, 95, 95, 95}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Recording rec;
        rec.mixer().play_requests(sounds.world(), {}, frame_of({c.request}));
        rec.mixer().pump(882);
        qb::Transform turned = testkit::listener_at(c.moved_to);
        turned.m[0] = turned.m[8] = -1.0f;
        for (int frame = 1; frame < 4; ++frame) {
            rec.mixer().play_requests(sounds.world(), turned, frame_of({}));
            rec.mixer().pump(882);
        }
        const testkit::Stereo out = rec.finish();
        for (std::size_t frame = 0; frame < 4; ++frame) {
            const double ratio = testkit::rms(out.right, frame * 882, 882) / testkit::rms(out.left, frame * 882, 882);
            EXPECT_NEAR(20.0 * std::log10(ratio), c.right_over_left[frame], 0.02) << "frame " << frame;
        }
    }
}

}  // namespace
