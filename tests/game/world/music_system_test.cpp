/*
 * Tests the music system from the bytes of a speaker's data up to the script natives that control
 * it. A generated "Music" file supplies the player actor, its speaker and the noises, and the
 * world is built over it. Making the player actor brings the music speaker into being with its
 * default noise; set_active_noise, play and the segment callbacks then change the speaker state
 * that the tests read through a reference. Two random generators are in play, the music system's
 * own and the game's, and the tests check which one is drawn from.
 */
#include "game/world/music_system.h"

#include <gtest/gtest.h>

#include <cmath>

#include "authoring/assets/asset_records.h"
#include "authoring/game/audio_records.h"
#include "game/world/random.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

using authoring::NoiseRecord;
using authoring::SpeakerRecord;
using game::GameObject;
using game::MusicSystem;
using testkit::Ref;

// A tone's worth of samples: what the sound is does not matter here, only
// how long it lasts.
std::vector<std::int16_t> silence(std::size_t frames) { return std::vector<std::int16_t>(frames, 0); }

// The "Music" file: the music player actor with its speaker, a stream of
// one second, noises with alternatives and two music noises in a container.
struct MusicData {
    SpeakerRecord speaker{};
    NoiseRecord stream{};
    // At 100 the alternative is picked on each try and at 0 on none, so the tests get a certain
    // outcome from a random choice.
    float alternative_chance = 100.0f;
    // When false, the speaker is written without a link to a noise.
    bool default_noise = true;

    testkit::SampleData build() const {
        testkit::SampleData d;
        auto actor = d.actor("MusicPlayer");
        auto& b = d.builder();
        auto stream_noise = b.add("Stream", "Noise2\\Stream")
                                .contents(stream.contents())
                                .ex(authoring::kNoiseSampleEntry, 0, authoring::pcm16_wave(silence(22050)));
        // A spread of 0.5 puts the pitch between 0.75 and 1.25, a bound that the alternatives test
        // relies on.
        auto alt = b.add("Alt", "Noise2").contents(NoiseRecord{.pitch_spread = 0.5f}.contents());
        NoiseRecord beep_record;
        beep_record.alternative_chance = alternative_chance;
        // Links are made from the index of a noise already added, so Alt has to come before Beep,
        // and Second before First.
        b.add("Beep", "Noise2").contents(beep_record.contents()).links(authoring::noise_links({Ref::local(alt.index())}));
        auto container = b.add("Container", "DirectMusicContainer");
        auto second = b.add("Second", "Noise2\\DirectMusicSegment")
                          .links(authoring::noise_links({}, Ref::local(container.index())));
        b.add("First", "Noise2\\DirectMusicSegment")
            .links(authoring::noise_links({}, Ref::local(container.index()), {Ref::local(second.index())}));
        // Left empty, the optional makes the speaker's link to a default noise absent, not a link
        // to some other object.
        std::optional<Ref> noise;
        if (default_noise) noise = Ref::local(stream_noise.index());
        d.object("Speaker", "UniqueActorProperty\\Speaker", actor)
            .contents(speaker.contents())
            .links(authoring::speaker_links(noise));
        return d;
    }
};

class Music {
public:
    explicit Music(const MusicData& data = {}) {
        // The file has to be in the folder before make_world builds the world from it.
        folder_.add("Music", data.build());
        world_ = testkit::make_world(folder_);
    }
    game::World& world() { return *world_; }
    MusicSystem& music() { return *world_->music; }
    // Searches the file by name and hands the match to the world's global_object. The tests
    // compare pointers from separate calls, so they rely on one place in the file giving one
    // object each time. An unknown name gives null.
    GameObject* data_object(const std::string& name) {
        const qb::ObjectsFile* file = world_->data.file("Music");
        for (std::uint32_t i = 0; i < file->objects.size(); ++i)
            if (file->objects[i].name == name) return world_->global_object({file, i});
        return nullptr;
    }
    // The music player actor is made and its speaker found.
    GameObject* music_speaker() {
        // This call has to come first, since music_speaker returns null until the actor exists.
        world_->music_player_actor();
        return music().music_speaker();
    }

private:
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
};

TEST(SpeakerContents, EachVersionReadsItsFields) {
    // Several rows set a field that their version does not yield, and expect the default back:
    // autoplay is ignored in version 1, persist in 3 and tracked in 4, while version 5 gives both
    // persist and tracked. Version 6 adds a mode and a frequency, and a frequency of 0 is taken as
    // 1.
    const struct {
        const char* name;
        SpeakerRecord record;
        bool loop, autoplay, persist, tracked;
        std::int32_t mode;
        float frequency;
    } cases[] = {
        {"v1", {.version = 1, .volume = 0.5f, .loop = true, .autoplay = true}, true, false, false, false, 0, 1.0f},
        {"v2", {.version = 2, .volume = 0.5f, .autoplay = true}, false, true, false, false, 0, 1.0f},
        {"v3", {.version = 3, .volume = 0.5f, .autoplay = true, .persist = true}, false, true, false, false, 0, 1.0f},
        {"v4", {.version = 4, .volume = 0.5f, .persist = true, .tracked = true}, false, false, true, false, 0, 1.0f},
        {"v5", {.version = 5, .volume = 0.5f, .persist = true, .tracked = true}, false, false, true, true, 0, 1.0f},
        {"v6", {.version = 6, .volume = 0.5f, .loop = true, .persist = true, .tracked = true, .mode = 1, .frequency = 2},
         true, false, true, true, 1, 2.0f},
        {"v6, frequency 0", {.version = 6, .volume = 0.5f, .frequency = 0}, false, false, false, false, 0, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qb::Contents in{c.record.contents()};
        MusicSystem::Speaker s;
        game::read_speaker_contents(in, s);
        EXPECT_EQ(s.volume, 0.5f);
        EXPECT_EQ(s.loop, c.loop);
        EXPECT_EQ(s.autoplay, c.autoplay);
        // A speaker that plays by itself starts out with a play request already raised.
        EXPECT_EQ(s.play_request, c.autoplay);
        EXPECT_EQ(s.persist, c.persist);
        EXPECT_EQ(s.tracked, c.tracked);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.frequency, c.frequency);
    }
}

TEST(SpeakerContents, DamagedContentsKeepWhatWasRead) {
    const SpeakerRecord full{.version = 6, .volume = 0.25f, .loop = true, .autoplay = true, .tracked = true};
    const testkit::Bytes whole = full.contents();
    // Cut just before the frequency: everything before it was read.
    {
        qb::Contents in{testkit::Bytes(whole.begin(), whole.end() - 4)};
        MusicSystem::Speaker s;
        game::read_speaker_contents(in, s);
        EXPECT_EQ(s.volume, 0.25f);
        EXPECT_TRUE(s.loop);
        EXPECT_TRUE(s.autoplay);
        EXPECT_TRUE(s.tracked);
        EXPECT_EQ(s.frequency, 1.0f);
    }
    // A skipped length far beyond the bytes present: nothing is read, and
    // nothing is sized by it.
    {
        testkit::Bytes body{0xF0, 0xFF, 0xFF, 0x7F, 1, 1};
        testkit::Bytes bytes = authoring::chunk(1, {});
        const testkit::Bytes second = authoring::chunk(6, body);
        bytes.insert(bytes.end(), second.begin(), second.end());
        qb::Contents in{bytes};
        MusicSystem::Speaker s;
        game::read_speaker_contents(in, s);
        EXPECT_EQ(s.volume, 1.0f);
        EXPECT_FALSE(s.loop);
    }
    // Versions 0 and 7 read nothing; empty contents neither.
    for (std::uint8_t version : {0, 7}) {
        // The copy keeps a volume of 0.25 and loop set, so finding the defaults of 1.0 and false
        // afterwards shows that no field was taken from it.
        SpeakerRecord other = full;
        other.version = version;
        qb::Contents in{other.contents()};
        MusicSystem::Speaker s;
        game::read_speaker_contents(in, s);
        EXPECT_EQ(s.volume, 1.0f);
        EXPECT_FALSE(s.loop);
    }
    qb::Contents empty{};
    MusicSystem::Speaker s;
    game::read_speaker_contents(empty, s);
    EXPECT_EQ(s.volume, 1.0f);
}

TEST(MusicSystem, SpeakerSetsUpFromItsDataWithItsOwnGenerator) {
    Music m({.speaker = {.volume = 0.8f, .autoplay = true}, .stream = {.pitch_spread = 0.5f}});
    // The game's generator is noted before the speaker is set up, because the setup must leave
    // that sequence untouched.
    const std::uint32_t before = game::crt_rand_state(m.world());
    GameObject* speaker = m.music_speaker();
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->name, "Speaker");
    const MusicSystem::Speaker& s = m.music().speaker(speaker);
    EXPECT_TRUE(s.initialised);
    EXPECT_EQ(s.default_noise, m.data_object("Stream"));
    EXPECT_EQ(s.active_noise, m.data_object("Stream"));
    EXPECT_EQ(s.selected_noise, m.data_object("Stream"));
    EXPECT_EQ(s.volume, 0.8f);
    EXPECT_TRUE(s.play_request);
    // One draw of the music system's own generator for the pitch.
    const std::uint32_t state = 1u * 214013u + 2531011u;
    // Starting from 1, the new state is 2745024; shifted right by 16 bits it gives 41. The pitch
    // is then 41 * 0.5 / 32768 + 0.75, about 0.7506.
    const float r = float((state >> 16) & 0x7FFF);
    EXPECT_FLOAT_EQ(s.pitch, r * 0.5f / 32768.0f - 0.25f + 1.0f);
    EXPECT_EQ(m.music().random_state(), state);
    EXPECT_EQ(game::crt_rand_state(m.world()), before);
}

TEST(MusicSystem, WithoutDefaultNoiseNothingIsActive) {
    Music m({.default_noise = false});
    const MusicSystem::Speaker& s = m.music().speaker(m.music_speaker());
    EXPECT_EQ(s.active_noise, nullptr);
    // With no noise there is no pitch to choose, so the generator stays at its starting value of
    // 1.
    EXPECT_EQ(m.music().random_state(), 1u);
}

TEST(MusicSystem, NoMusicSpeakerBeforeTheActor) {
    Music m;
    EXPECT_EQ(m.music().music_speaker(), nullptr);
    m.music().play_default();  // makes the actor
    GameObject* speaker = m.music().music_speaker();
    ASSERT_NE(speaker, nullptr);
    const MusicSystem::Speaker& s = m.music().speaker(speaker);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.play_count, 1u);
    EXPECT_FALSE(s.queue);
}

TEST(MusicSystem, ActiveNoiseRequestsAPlayOnlyWhenItChanges) {
    Music m({.speaker = {.autoplay = true}});
    GameObject* speaker = m.music_speaker();
    MusicSystem::Speaker& s = m.music().speaker(speaker);
    // Autoplay raised the request during setup, so it is cleared by hand; otherwise the next check
    // could not tell whether set_active_noise had raised it.
    s.play_request = false;
    // Stream is already the active noise, so setting it again asks for nothing. Alt is a change
    // and raises the request.
    m.music().set_active_noise(speaker, m.data_object("Stream"), false);
    EXPECT_FALSE(s.play_request);
    m.music().set_active_noise(speaker, m.data_object("Alt"), false);
    EXPECT_TRUE(s.play_request);
    EXPECT_EQ(s.active_noise, m.data_object("Alt"));
    // Not a noise: the speaker has none.
    m.music().set_active_noise(speaker, m.data_object("Container"), false);
    EXPECT_EQ(s.active_noise, nullptr);
    EXPECT_EQ(s.selected_noise, nullptr);
}

TEST(MusicSystem, AlternativesByChance) {
    for (const float chance : {100.0f, 0.0f}) {
        SCOPED_TRACE(chance);
        // Each chance gets its own world, since the chance is written into the data file and read
        // from there.
        Music m({.alternative_chance = chance});
        GameObject* speaker = m.music_speaker();
        for (int i = 0; i < 20; ++i) {
            // Noted on each round because even a chance of 0 still has to draw from the game's
            // generator.
            const std::uint32_t before = game::crt_rand_state(m.world());
            m.music().set_active_noise(speaker, m.data_object("Beep"), false);
            const MusicSystem::Speaker& s = m.music().speaker(speaker);
            EXPECT_EQ(s.active_noise, m.data_object("Beep"));
            // The active noise remains the one asked for, while the selected noise is the one the
            // draw settled on.
            EXPECT_EQ(s.selected_noise, m.data_object(chance > 0 ? "Alt" : "Beep"));
            // The game's generator: r1, r2 when it chose, and the pitch's.
            EXPECT_NE(game::crt_rand_state(m.world()), before);
            if (chance > 0) {
                // The pitch follows the selected noise: Alt's spread of 0.5 around 1 cannot go
                // above 1.25.
                EXPECT_LE(s.pitch, 1.25f);
            }
        }
    }
}

TEST(MusicSystem, JumpsByMood) {
    Music m;
    GameObject* first = m.data_object("First");
    EXPECT_EQ(m.music().container(first), m.data_object("Container"));
    // Moods count from 1 into the list of jumps, and First has a single jump. Mood 1 gives Second;
    // 0, -1, 2 and 21 fall outside the list and give null, as does a null noise.
    EXPECT_EQ(m.music().jump(first, 1), m.data_object("Second"));
    for (int mood : {0, 2, 21, -1}) EXPECT_EQ(m.music().jump(first, mood), nullptr) << mood;
    EXPECT_EQ(m.music().jump(nullptr, 1), nullptr);

    GameObject* speaker = m.music_speaker();
    MusicSystem::Speaker& s = m.music().speaker(speaker);
    m.music().set_active_noise(speaker, first, false);
    // A mood without a jump leaves the segment as it is: segment_almost_over neither starts a play
    // nor changes the active noise.
    s.mood = 21;
    // Taken after the noise is set, so that the comparisons below count only what
    // segment_almost_over does.
    const std::uint32_t count = s.play_count;
    m.music().segment_almost_over(speaker);
    EXPECT_EQ(s.play_count, count);
    EXPECT_EQ(s.active_noise, first);
    // Now there is a jump, so the call makes Second the active noise and starts it as a queued
    // play. The speaker keeps playing until segment_ended is called.
    s.mood = 1;
    m.music().segment_almost_over(speaker);
    EXPECT_EQ(s.play_count, count + 1);
    EXPECT_EQ(s.active_noise, m.data_object("Second"));
    EXPECT_TRUE(s.playing);
    EXPECT_TRUE(s.queue);
    m.music().segment_ended(speaker);
    EXPECT_FALSE(s.playing);
}

TEST(MusicSystem, StreamEndsOnTheSceneClock) {
    Music m({.stream = {.pitch = 2.0f}});  // one second at double speed: 500 ms
    GameObject* speaker = m.music_speaker();
    m.music().play(speaker);
    const MusicSystem::Speaker& s = m.music().speaker(speaker);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.duration, 500u);
    EXPECT_EQ(s.play_count, 1u);
    // A paused world keeps a pausable clock, and the stream, where they are.
    m.world().scene_clock(nullptr).pausable = true;
    m.world().paused = true;
    // These 40 ticks make 800 ms, longer than the whole stream, so it could not still be at 0 and
    // playing if its clock had moved.
    for (int i = 0; i < 40; ++i) m.world().tick(20);
    EXPECT_EQ(m.music().play_progress(speaker), 0.0f);
    EXPECT_TRUE(s.playing);
    m.world().paused = false;
    // Ten ticks add 200 ms of the 500, about 0.4 of the way. The bounds are wide, so the test does
    // not depend on the exact step.
    for (int i = 0; i < 10; ++i) m.world().tick(20);
    const float half = m.music().play_progress(speaker);
    EXPECT_GT(half, 0.2f);
    EXPECT_LT(half, 0.8f);
    EXPECT_TRUE(s.playing);
    // Another 400 ms brings the total to 600, past the end. The stream stops by itself and its
    // progress goes back to 0.
    for (int i = 0; i < 20; ++i) m.world().tick(20);
    EXPECT_EQ(m.music().play_progress(speaker), 0.0f);
    EXPECT_FALSE(s.playing);
}

// The natives through the world's binding, as a script calls them.
TEST(SpeakerNatives, MusicSpeakerAndOthers) {
    Music m;
    game::World& w = m.world();
    // Each call gets a fresh frame. The result word is returned for natives without a result too,
    // and the test ignores it there.
    const auto call = [&](const char* key, std::uint32_t self) {
        testkit::ScriptFrame f(w, key);
        f.self(self).call();
        return f.result_u32();
    };
    // The actor has not been made yet, and asking for its speaker from a script does not make it,
    // so the handle is 0.
    EXPECT_EQ(call("CObject::class CSpeaker MusicPlayerSpeaker()", 0), 0u);
    GameObject* speaker = m.music_speaker();
    EXPECT_EQ(call("CObject::class CSpeaker MusicPlayerSpeaker()", 0), speaker->handle);
    EXPECT_EQ(call("CSpeaker::class CNoise ActiveNoise()", speaker->handle), m.data_object("Stream")->handle);

    // A speaker that is not the music speaker raises requests only.
    GameObject* other = w.create_child(nullptr, "Other", "UniqueActorProperty\\Speaker");
    // Both requests can be raised at once, as Stop does not take back the request that Play left.
    // The play count stays at 0 because neither call acts on the sound.
    call("CSpeaker::Play()", other->handle);
    call("CSpeaker::Stop()", other->handle);
    const MusicSystem::Speaker& o = m.music().speaker(other);
    EXPECT_TRUE(o.play_request);
    EXPECT_TRUE(o.stop_request);
    EXPECT_EQ(o.play_count, 0u);

    // On the music speaker the natives act at once, with no wait for a world tick.
    call("CSpeaker::Play()", speaker->handle);
    const MusicSystem::Speaker& s = m.music().speaker(speaker);
    EXPECT_EQ(s.play_count, 1u);
    EXPECT_EQ(call("CSpeaker::bool IsPlaying()", speaker->handle), 1u);
    call("CSpeaker::Stop()", speaker->handle);
    // Stop advances play_count as well, from 1 to 2, so the counter does not tell plays from
    // stops.
    EXPECT_EQ(s.play_count, 2u);
    EXPECT_EQ(call("CSpeaker::bool IsPlaying()", speaker->handle), 0u);

    // Natives with arguments need a frame of their own, with each value put in its numbered slot
    // before the call.
    testkit::ScriptFrame mood(w, "CSpeaker::SetMood(int)");
    mood.self(speaker->handle).arg_u32(0, 3).call();
    EXPECT_EQ(s.mood, 3);
    testkit::ScriptFrame volume(w, "CSpeaker::SetVolume(float)");
    volume.self(speaker->handle).arg_f32(0, 0.25f).call();
    EXPECT_EQ(s.volume, 0.25f);
    testkit::ScriptFrame set(w, "CSpeaker::SetActiveNoise(class CNoise)");
    set.self(speaker->handle).arg_u32(0, m.data_object("Alt")->handle).call();
    EXPECT_EQ(s.active_noise, m.data_object("Alt"));

    // Missing speakers: zero results, nothing changed.
    const std::uint32_t count = s.play_count;
    EXPECT_EQ(call("CSpeaker::bool IsPlaying()", 0), 0u);
    EXPECT_EQ(call("CSpeaker::class CNoise ActiveNoise()", 12345), 0u);
    call("CSpeaker::Play()", 0);
    EXPECT_EQ(s.play_count, count);
}

TEST(SpeakerNatives, RegisteredWithTheirSignatures) {
    Music m;
    // The key is the full signature text, so a change of spacing or of a type name would make the
    // lookup fail. PlayProgress is not called through a script in the test above, so its binding
    // is checked only here.
    for (const char* key :
         {"CObject::class CSpeaker MusicPlayerSpeaker()", "CSpeaker::class CNoise ActiveNoise()",
          "CSpeaker::SetActiveNoise(class CNoise)", "CSpeaker::bool IsPlaying()", "CSpeaker::float PlayProgress()",
          "CSpeaker::SetVolume(float)", "CSpeaker::Play()", "CSpeaker::Stop()", "CSpeaker::SetMood(int)"})
        EXPECT_TRUE(m.world().natives.contains(key)) << key;
}

}  // namespace
