// Speaker elements: speakers under affectors heard as the listener moves
// through the affector's shape, started, gated, faded and reported back to
// the speaker's record.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/mixer.h"
#include "authoring/game/audio_records.h"
#include "authoring/game/physics_records.h"
#include "game/world/music_system.h"
#include "game/world/ports.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/signal.h"
#include "testkit/sound_world.h"

namespace {

using authoring::SpeakerRecord;
using game::GameObject;
using testkit::Ref;

constexpr int kRate = audio::Mixer::kRate;
constexpr std::size_t kFrameSamples = kRate / 50;  // one 20 ms step

struct SceneSpec {
    const char* affector_path = "Actor\\Affector\\Sphere";
    std::vector<float> shape{10.0f, 100.0f};  // sphere: inner, outer radius
    SpeakerRecord speaker{.autoplay = true, .tracked = true};
    double seconds = 1.0;  // of the 441 Hz tone the speaker plays
    // A second speaker beside the first, on the same noise.
    std::optional<SpeakerRecord> second{};
    qb::Transform placement = authoring::moved(0, 0, 0);
};

// A room with one affector and its speaker, copied into the scene.
class SpeakerScene {
public:
    explicit SpeakerScene(const SceneSpec& scene) {
        testkit::SampleData d(0x20000);
        auto room = d.actor("Room");
        authoring::AffectorRecord shape;
        shape.actor = testkit::Actor{}.flags(0xE).transform(scene.placement);
        shape.shape = scene.shape;
        auto affector = d.object("Zone", scene.affector_path, room).contents(shape.bytes());
        const auto samples = testkit::tone(441, 22050, std::size_t(22050 * scene.seconds));
        auto tone = d.builder()
                        .add("Tone", "Noise2")
                        .contents(authoring::NoiseRecord{}.contents())
                        .ex(authoring::kNoiseSampleEntry, 0, authoring::pcm16_wave(samples));
        d.object("Speaker", "UniqueActorProperty\\Speaker", affector)
            .contents(scene.speaker.contents())
            .links(authoring::speaker_links(Ref::local(tone.index())));
        if (scene.second)
            d.object("Second", "UniqueActorProperty\\Speaker", affector)
                .contents(scene.second->contents())
                .links(authoring::speaker_links(Ref::local(tone.index())));
        folder_.add("Room", d);
        world_ = testkit::make_world(folder_);
        GameObject* stored = world_->instantiate_file("Room");
        root_ = world_->copy_tree(*stored, true);
        world_->scene_roots.push_back(root_);
    }

    game::World& world() { return *world_; }
    GameObject* speaker(std::size_t i = 0) { return root_->children[0]->children[i]; }
    const game::MusicSystem::Speaker& record(std::size_t i = 0) { return world_->music->speaker(speaker(i)); }
    void leave() { std::erase(world_->scene_roots, root_); }
    void come_back() { world_->scene_roots.push_back(root_); }

private:
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    GameObject* root_ = nullptr;
};

// Frames of the game with the listener at x on the x axis: each hands the
// world over and mixes its 20 ms.
struct Walk {
    SpeakerScene& scene;
    testkit::Recording& rec;

    void frames(int n, float x) {
        for (int i = 0; i < n; ++i) {
            rec.mixer().play_requests(scene.world(), testkit::listener_at({x, 0, 0}), testkit::frame_of({}, 20));
            rec.mixer().pump(kFrameSamples);
        }
    }
    std::vector<audio::Mixer::Element> elements() { return rec.mixer().elements(); }
};

// The loudness of each 20 ms step of a channel.
std::vector<double> steps(const std::vector<float>& channel) {
    std::vector<double> out;
    for (std::size_t at = 0; at + kFrameSamples <= channel.size(); at += kFrameSamples)
        out.push_back(testkit::rms(channel, at, kFrameSamples));
    return out;
}

TEST(SpeakerElements, OneShotStartsOnlyWithinTheSphere) {
    for (const float x : {50.0f, 150.0f}) {
        SCOPED_TRACE(x);
        SpeakerScene scene({});
        testkit::Recording rec;
        Walk run{scene, rec};
        run.frames(5, x);
        const auto elements = run.elements();
        ASSERT_EQ(elements.size(), x < 100 ? 1u : 0u);  // out of reach: finished and gone
        if (x < 100) {
            EXPECT_TRUE(elements[0].playing);
            EXPECT_TRUE(elements[0].voice.active);
            EXPECT_EQ(elements[0].name, "Zone");
            EXPECT_TRUE(scene.record().playing);
            EXPECT_GT(scene.record().progress, 0.0f);
        }
        // The sound is to the listener's left: it is heard on the right.
        const testkit::Stereo out = rec.finish();
        EXPECT_EQ(testkit::peak(out.right) > 0.01f, x < 100);
        EXPECT_LT(testkit::peak(out.left), 0.001f);
    }
}

TEST(SpeakerElements, OneShotUnderAConeNeverStarts) {
    SpeakerScene scene({.affector_path = "Actor\\Affector\\Cone", .shape = {0, 0, 0, 100, 10, 45}});
    testkit::Recording rec;
    Walk run{scene, rec};
    run.frames(3, 0);
    run.frames(3, 0);
    EXPECT_TRUE(run.elements().empty());
    EXPECT_EQ(testkit::peak(rec.finish().left), 0.0f);
}

TEST(SpeakerElements, LoopingSpeakerIsGated) {
    SpeakerScene scene({.shape = {0, 100}, .speaker = {.loop = true, .autoplay = true, .tracked = true}});
    testkit::Recording rec;
    Walk run{scene, rec};
    // Level 1 - r/100; the gate opens where 1 - (1 - level)^2 passes 0.09
    // (r < 95.4) and closes below 0.03 (r > 98.5).
    const auto sounding = [&] { return run.elements()[0].playing && run.elements()[0].voice.active; };
    run.frames(20, 96.5f);
    EXPECT_FALSE(sounding());
    run.frames(20, 94.0f);
    EXPECT_TRUE(sounding());
    EXPECT_TRUE(run.elements()[0].voice.loop);
    run.frames(20, 97.5f);  // between the two: it stays on
    EXPECT_TRUE(sounding());
    // Gains follow the listener only as often as the range and the sound's
    // length allow: a second-long sound is looked at about every 40 steps here.
    run.frames(60, 99.0f);
    EXPECT_FALSE(sounding());
    EXPECT_TRUE(scene.record().playing);  // a loop reports playing while it has its affector
    run.frames(20, 50.0f);
    const auto back = run.elements()[0];
    EXPECT_TRUE(back.playing && back.voice.active);
    // From the beginning again: at most the 20 steps since it restarted.
    EXPECT_LE(back.voice.position >> 32, 20u * 441u + 441u);
}

TEST(SpeakerElements, SphereWithInnerAtOrBeyondOuterIsAHardEdge) {
    SpeakerScene scene({.shape = {100, 100}, .speaker = {.loop = true, .autoplay = true}});
    testkit::Recording rec;
    Walk run{scene, rec};
    run.frames(1, 99.0f);
    EXPECT_EQ(run.elements()[0].level, 1.0f);
    run.frames(1, 101.0f);
    EXPECT_EQ(run.elements()[0].level, 0.0f);
}

TEST(SpeakerElements, ConeIsSilentBehindItsApex) {
    // Apex at the origin, axis along z (the placement's third row); inner
    // distance 10, outer 100, inner angle 20, outer angle 40 degrees, as the
    // cone's data stores them.
    SpeakerScene scene({.affector_path = "Actor\\Affector\\Cone",
                        .shape = {10, 100, 0, 0, 20, 40},
                        .speaker = {.loop = true, .autoplay = true}});
    testkit::Recording rec;
    Walk run{scene, rec};
    const struct {
        const char* where;
        std::array<float, 3> ear;
        bool heard;
    } cases[] = {
        {"ahead on the axis", {0, 0, 50}, true},
        {"behind the apex", {0, 0, -50}, false},
        {"beyond the outer distance", {0, 0, 150}, false},
        {"outside the outer angle", {40, 0, 20}, false},
        {"between the angles", {12, 0, 20}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        rec.mixer().play_requests(scene.world(), testkit::listener_at(c.ear), testkit::frame_of({}, 20));
        EXPECT_EQ(run.elements()[0].level > 0.0f, c.heard) << run.elements()[0].level;
    }
}

TEST(SpeakerElements, LeavingTheScene) {
    const struct {
        const char* name;
        SpeakerRecord speaker;
        double seconds;
        int silent_after_ms;  // -1: still sounding after 1.8 s
    } cases[] = {
        {"one-shot fades over 1.5 s", {.autoplay = true}, 4.0, 1500},
        {"loop stops at once", {.loop = true, .autoplay = true}, 4.0, 20},
        {"persisting one-shot plays to its end", {.autoplay = true, .persist = true}, 2.5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerScene scene({.shape = {50, 100}, .speaker = c.speaker, .seconds = c.seconds});
        testkit::Recording rec;
        Walk run{scene, rec};
        run.frames(10, 0.0f);
        scene.leave();
        run.frames(90, 0.0f);  // 1.8 s
        const std::vector<double> loud = steps(rec.finish().left);
        ASSERT_EQ(loud.size(), 100u);
        EXPECT_GT(loud[9], 0.05);
        if (c.silent_after_ms < 0) {
            EXPECT_NEAR(loud[99], loud[9], loud[9] * 0.05);
            continue;
        }
        // Silent from then on, and sounding before; a fade goes down step by step.
        const int last = 10 + c.silent_after_ms / 20;
        for (int i = last + 1; i < 100; ++i) EXPECT_LT(loud[std::size_t(i)], loud[9] * 1e-3) << i;
        if (c.silent_after_ms >= 1500) {
            // The level goes down in a straight line, the gain as its fifth
            // power: halfway through, 1/32 of it. The last tenth stays at the
            // floor of the level scale.
            EXPECT_NEAR(loud[10 + 37] / loud[9], 1.0 / 32.0, 0.01);
            for (int i = 11; i < last - 9; ++i) EXPECT_LT(loud[std::size_t(i + 1)], loud[std::size_t(i)]) << i;
            EXPECT_GT(loud[std::size_t(last - 3)], 0.0);
        }
    }
}

TEST(SpeakerElements, UntrackedSpeakerReportsPlayingButNoProgressAndIgnoresStop) {
    SpeakerScene scene({.speaker = {.autoplay = true, .tracked = false}, .seconds = 3.0});
    testkit::Recording rec;
    Walk run{scene, rec};
    run.frames(5, 0.0f);
    EXPECT_TRUE(scene.record().playing);
    EXPECT_EQ(scene.record().progress, 0.0f);
    scene.world().music->speaker(scene.speaker()).stop_request = true;
    run.frames(5, 0.0f);
    EXPECT_TRUE(scene.record().stop_request);
    EXPECT_FALSE(run.elements()[0].stopping);
}

TEST(SpeakerElements, TrackedSpeakerStopsOnRequest) {
    SpeakerScene scene({.speaker = {.autoplay = true, .tracked = true}, .seconds = 3.0});
    testkit::Recording rec;
    Walk run{scene, rec};
    run.frames(5, 0.0f);
    const float progress = scene.record().progress;
    EXPECT_NEAR(progress, 5.0f * 20.0f / 3000.0f, 0.01f);
    scene.world().music->speaker(scene.speaker()).stop_request = true;
    run.frames(1, 0.0f);
    EXPECT_FALSE(scene.record().stop_request);
    EXPECT_TRUE(run.elements()[0].stopping);
    run.frames(80, 0.0f);
    EXPECT_FALSE(scene.record().playing);
}

TEST(SpeakerElements, SameSoundLoopsOnceALoopingSpeakerPlayedIt) {
    SpeakerScene scene({.speaker = {.loop = true, .autoplay = true}, .second = SpeakerRecord{.autoplay = true}});
    testkit::Recording rec;
    Walk run{scene, rec};
    run.frames(3, 0.0f);
    const auto elements = run.elements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_TRUE(elements[0].voice.loop);
    EXPECT_TRUE(elements[1].voice.loop);
    EXPECT_TRUE(elements[1].gated);
}

TEST(SpeakerElements, NoSoundRunsSilently) {
    SpeakerScene scene({.seconds = 3.0});
    audio::Mixer::Options options;
    options.no_sound = true;
    testkit::Recording rec(options);
    Walk run{scene, rec};
    run.frames(10, 0.0f);
    EXPECT_TRUE(scene.record().playing);
    EXPECT_GT(scene.record().progress, 0.0f);
    EXPECT_EQ(testkit::peak(rec.finish().left), 0.0f);
}

TEST(SpeakerElements, WithoutOutputVoicesKeepGameTime) {
    SpeakerScene scene({.seconds = 0.5});
    audio::Mixer mixer;
    for (int i = 0; i < 10; ++i)
        mixer.play_requests(scene.world(), testkit::listener_at({0, 0, 0}), testkit::frame_of({}, 20));
    auto elements = mixer.elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_NEAR(double(elements[0].voice.position >> 32), 22050 * 0.2, 22050 * 0.03);
    for (int i = 0; i < 20; ++i)
        mixer.play_requests(scene.world(), testkit::listener_at({0, 0, 0}), testkit::frame_of({}, 20));
    EXPECT_FALSE(mixer.elements()[0].voice.active);
}

TEST(SpeakerElements, CensusCountsElements) {
    SpeakerScene scene({});
    testkit::Recording rec;
    Walk run{scene, rec};
    run.frames(2, 0.0f);
    EXPECT_EQ(rec.mixer().debug_counts(), "voices 0, speaker elements 1 (playing 1, without affector 0), watched 1");
    scene.leave();
    run.frames(1, 0.0f);
    EXPECT_EQ(rec.mixer().debug_counts(), "voices 0, speaker elements 1 (playing 1, without affector 1), watched 0");
}

}  // namespace

namespace {

// A speaker whose pitch comes out at 0 or below would leave a voice that
// never moves and never ends: it does not start.
TEST(SpeakerElements, NoPitchNoStart) {
    SpeakerScene scene({.speaker = {.autoplay = true, .frequency = -1.0f}});
    testkit::Recording rec;
    Walk run{scene, rec};
    run.frames(3, 0.0f);
    for (const auto& e : run.elements()) EXPECT_FALSE(e.playing && e.voice.active);
    EXPECT_EQ(testkit::peak(rec.finish().left), 0.0f);
}

// The world's own hand-over: the port's requests are taken and emptied, a
// noise without data is dropped, and the 3D setting decides the pan.
TEST(SpeakerElements, PlayRequestsTakesTheWorldsFrame) {
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        testkit::SoundWorld sounds({testkit::TestNoise("Beep").samples(testkit::tone(441, 22050, 22050))});
        game::World& w = sounds.world();
        w.settings["Preferences\\Audio\\3D Mode"] = mode;
        GameObject* beep = w.global_object(sounds.noise("Beep"));
        GameObject* made = w.create_child(nullptr, "Made", "Noise2");
        w.sound->request({.noise = beep, .position = {-10, 0, 0}, .near_distance = 1, .far_distance = 100,
                          .volume = 1.0f, .pitch = 1.0f, .positional = 1});
        w.sound->request({.noise = made, .volume = 1.0f});
        testkit::Recording rec;
        rec.mixer().play_requests(w, testkit::listener_at({0, 0, 0}));
        EXPECT_TRUE(w.sound->requests.empty());
        rec.mixer().pump(4410);
        const testkit::Stereo out = rec.finish();
        // To the right (the listener faces down z, its right along -x):
        // heard on the right only in 3D, on both sides without.
        EXPECT_GT(testkit::peak(out.right), 0.01f);
        if (std::string(mode) == "1") {
            EXPECT_LT(testkit::peak(out.left), 0.001f);
        } else {
            EXPECT_NEAR(testkit::peak(out.left), testkit::peak(out.right), 1e-6f);
        }
    }
}

}  // namespace
