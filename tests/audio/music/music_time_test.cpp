#include "audio/music/music_time.h"

#include <gtest/gtest.h>

namespace {

constexpr DmTimeSignature kFourFour{4, 4, 4};

TEST(MusicTime, BeatsAndMeasures) {
    const struct {
        DmTimeSignature signature;
        std::uint32_t beat, measure;
    } cases[] = {
        {{4, 4, 4}, 768, 3072},  {{6, 8, 2}, 384, 2304},
        {{3, 2, 1}, 1536, 4608}, {{4, 0, 1}, 12, 48},  // beat 0 is a 256th note
        {{0, 4, 1}, 768, 1},  // no beats: a measure of one tick
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.signature.beats_per_measure) << "/" << int(c.signature.beat));
        EXPECT_EQ(Dm_getBeatLength(c.signature), c.beat);
        EXPECT_EQ(Dm_getMeasureLength(c.signature), c.measure);
    }
}

TEST(MusicTime, TicksAndSamples) {
    EXPECT_DOUBLE_EQ(Dm_getTicksPerSecond(kFourFour, 120), 1536);
    EXPECT_DOUBLE_EQ(Dm_getTicksPerSample(kFourFour, 120, 44100), 1536.0 / 44100);
    // A quarter note at 120 beats a minute is half a second: 22050 stereo frames.
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, 120, 44100, 2), 44100u);
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, 120, 44100, 1), 22050u);
    EXPECT_EQ(Dm_getDurationForSampleCount(44100, kFourFour, 120, 44100, 2), 768u);
    // At 100 beats a minute a quarter note is 0.6 s.
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, 100, 44100, 2), 52920u);
    EXPECT_EQ(Dm_getDurationForSampleCount(1, kFourFour, 100, 44100, 2), 0u);  // 0.0145 ticks rounds to 0
    EXPECT_EQ(Dm_getDurationForSampleCount(35, kFourFour, 100, 44100, 2), 1u);  // 0.508 rounds to 1
}

// Tempos that give no ticks never reach an undefined conversion.
TEST(MusicTime, DegenerateTemposAndRates) {
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, 0, 44100, 2), 0xFFFFFFFFu);
    EXPECT_EQ(Dm_getSampleCountForDuration(0, kFourFour, 0, 44100, 2), 0u);
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, -5, 44100, 2), 0xFFFFFFFFu);
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, 120, 0, 2), 0u);
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, 1e-300, 44100, 2), 0xFFFFFFFFu);
    EXPECT_EQ(Dm_getSampleCountForDuration(768, kFourFour, 120, 44100, 0), 22050u);
    EXPECT_EQ(Dm_getDurationForSampleCount(44100, kFourFour, -120, 44100, 2), 0u);
    EXPECT_EQ(Dm_getDurationForSampleCount(0xFFFFFFFFu, kFourFour, 1e300, 44100, 2), 0xFFFFFFFFu);
}

TEST(MusicTime, GridPositions) {
    // Four grids to a 768-tick beat: grid 5 is one beat and one grid in.
    EXPECT_EQ(Dm_getTimeOffset(5, 0, kFourFour), 768u + 192u);
    EXPECT_EQ(Dm_getTimeOffset(5, 10, kFourFour), 970u);
    EXPECT_EQ(Dm_getTimeOffset(0, -10, kFourFour), std::uint32_t(-10));
    // Three grids to a beat divide it with the remainder dropped per grid.
    EXPECT_EQ(Dm_getTimeOffset(4, 0, DmTimeSignature{4, 4, 3}), 768u + 256u);
    // No grids: the grid has no length and only the offset counts.
    EXPECT_EQ(Dm_getTimeOffset(7, 25, DmTimeSignature{4, 4, 0}), 25u);
}

}  // namespace
