// The speaker elements' share of a frame: 200 looping speakers, each under a
// sphere of its own laid out on a grid, while the listener walks through
// them so the gates open and close; the frame's step of the mixer
// (play_requests with no requests: the speaker update and the gains) in ms
// per frame. Budget: 0.5 ms. A second case leaves the scene every frame
// and comes back, so every pair is unwatched and watched again.
#include <benchmark/benchmark.h>

#include <cmath>

#include "audio/mixer.h"
#include "authoring/game/audio_records.h"
#include "authoring/game/physics_records.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/signal.h"
#include "testkit/sound_world.h"

namespace {

using testkit::Ref;

constexpr int kSpeakers = 200;

struct Field {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    game::GameObject* root = nullptr;

    Field() {
        testkit::SampleData d(0x30000);
        auto room = d.actor("Room");
        auto tone = d.builder()
                        .add("Tone", "Noise2")
                        .contents(authoring::NoiseRecord{}.contents())
                        .ex(authoring::kNoiseSampleEntry, 0, authoring::pcm16_wave(testkit::tone(441, 22050, 22050)));
        for (int i = 0; i < kSpeakers; ++i) {
            authoring::AffectorRecord sphere;
            sphere.actor = testkit::Actor{}.flags(0xE).transform(
                authoring::moved(float(i % 20) * 100.0f, 0.0f, float(i / 20) * 100.0f));
            sphere.groups = 0;
            sphere.shape = {20.0f, 80.0f};
            auto zone = d.object("Zone", "Actor\\Affector\\Sphere", room).contents(sphere.bytes());
            d.object("Speaker", "UniqueActorProperty\\Speaker", zone)
                .contents(authoring::SpeakerRecord{.loop = true, .autoplay = true, .tracked = true}.contents())
                .links(authoring::speaker_links(Ref::local(tone.index())));
        }
        folder.add("Room", d);
        world = testkit::make_world(folder);
        root = world->copy_tree(*world->instantiate_file("Room"), true);
        world->scene_roots.push_back(root);
    }
};

qb::Transform walker(std::int64_t frame) {
    const float t = float(frame % 2000);
    return testkit::listener_at({t, 0.0f, 450.0f + 400.0f * std::sin(t / 150.0f)});
}

void BM_SpeakerUpdate(benchmark::State& state) {
    Field field;
    testkit::Recording rec;
    std::int64_t frame = 0;
    for (int i = 0; i < 50; ++i) rec.mixer().play_requests(*field.world, walker(frame++), testkit::frame_of({}));
    for (auto _ : state) rec.mixer().play_requests(*field.world, walker(frame++), testkit::frame_of({}));
    const auto elements = rec.mixer().elements();
    std::size_t sounding = 0;
    for (const auto& e : elements) sounding += e.playing && e.voice.active ? 1 : 0;
    state.counters["elements"] = double(elements.size());
    state.counters["sounding"] = double(sounding);
}
BENCHMARK(BM_SpeakerUpdate)->Unit(benchmark::kMillisecond);

void BM_SpeakerLeaveAndReturn(benchmark::State& state) {
    Field field;
    testkit::Recording rec;
    std::int64_t frame = 0;
    for (auto _ : state) {
        if (frame % 2)
            field.world->scene_roots.push_back(field.root);
        else
            std::erase(field.world->scene_roots, field.root);
        rec.mixer().play_requests(*field.world, walker(frame++), testkit::frame_of({}));
    }
    state.counters["elements"] = double(rec.mixer().elements().size());
}
BENCHMARK(BM_SpeakerLeaveAndReturn)->Unit(benchmark::kMillisecond);

}  // namespace
