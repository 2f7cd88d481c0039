// The music player over a game world: the world's music system and its
// speakers, through the view the front end links in, playing the sample
// game's own song.
#include "audio/world_music.h"

#include <gtest/gtest.h>

#include "audio/music_player.h"
#include "authoring/game/sample_audio.h"
#include "game/world/music_system.h"
#include "game/world/ports.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/signal.h"

namespace {

constexpr int kRate = 44100;

class SampleMusic : public testing::Test {
protected:
    SampleMusic() {
        folder_.add("Music", authoring::music_file());
        world_ = testkit::make_world(folder_);
    }

    // Left-channel floats of `frames` frames mixed by the player.
    std::vector<float> render(audio::MusicPlayer& player, std::size_t frames) {
        std::vector<float> buffer(frames * 2, 0.0f);
        player.mix(buffer.data(), frames);
        std::vector<float> left(frames);
        for (std::size_t i = 0; i < frames; ++i) left[i] = buffer[2 * i];
        return left;
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
};

TEST_F(SampleMusic, IsSmall) { EXPECT_LT(authoring::music_file().size(), 20u * 1024u); }

TEST_F(SampleMusic, PlaysItsToneThroughTheWorld) {
    game::World& w = *world_;
    audio::MusicPlayer player(kRate, audio::world_music_link());
    ASSERT_TRUE(player.can_play());
    player.update(w);  // no music speaker yet: nothing
    EXPECT_EQ(player.state().current, nullptr);

    w.music->play_default();
    game::GameObject* speaker = w.music->music_speaker();
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(w.music->speaker(speaker).active_noise->name, "SampleSong");
    player.update(w);
    const std::vector<float> left = render(player, kRate);
    EXPECT_GT(testkit::rms(left, kRate / 10, kRate / 2), 0.01);
    EXPECT_NEAR(testkit::dominant_hz(left, kRate, kRate / 10), authoring::kSampleMusicHz, 0.5);
    // The world's music volume reaches the player.
    EXPECT_FLOAT_EQ(player.volume(), w.sound->music_volume());

    // Stopped: the next buffer is silent once the notes have died away.
    ++w.music->speaker(speaker).play_count;
    w.music->speaker(speaker).playing = false;
    player.update(w);
    render(player, kRate / 2);
    EXPECT_LT(testkit::rms(render(player, kRate / 4)), 1e-4);
}

TEST_F(SampleMusic, ViewAnswersForTheWorld) {
    game::World& w = *world_;
    audio::WorldMusic view(w);
    EXPECT_TRUE(view.has_music_system());
    EXPECT_EQ(view.music_speaker().object, nullptr);
    w.music->play_default();
    const audio::MusicWorld::Speaker s = view.music_speaker();
    ASSERT_NE(s.object, nullptr);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.play_count, 1u);
    EXPECT_EQ(view.class_path(s.active_noise), "Noise2\\DirectMusicSegment");
    EXPECT_EQ(view.name(nullptr), "-");
    const audio::MusicWorld::Object container = view.container(s.active_noise);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(view.name(container), "SampleMusic");
    EXPECT_FALSE(audio::MusicPlayer::riff_of(view.contents(container)).empty());
    view.segment_ended(s.object);
    EXPECT_FALSE(view.music_speaker().playing);
}

}  // namespace
