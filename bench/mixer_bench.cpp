// The mixer's device callback: 64 looping voices of 22050 Hz sounds at
// pitches from 0.8 to 1.2, cubic resampling into 1024 stereo frames, at most
// 1 ms on one core (the device gives 23 ms). A counting allocator proves
// that the callback allocates nothing. The peer: SDL's audio streams
// resampling the same 64 sounds to the same output and summed; "ratio" is
// our time over theirs.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "audio/mixer.h"
#include "testkit/counting_alloc.h"
#include "testkit/signal.h"
#include "testkit/sound_world.h"

namespace {

// Both benchmarks drive one mixer that keeps its voices between calls, so playback carries on from
// one benchmark into the next. The first counts the allocations made during the device callback;
// the second runs the callback and the SDL peer in turn on the same samples and divides the summed
// times.
constexpr int kVoices = 64;
constexpr std::size_t kFrames = audio::Mixer::kDeviceFrames;
constexpr std::uint32_t kSoundRate = 22050;

// Spaced evenly with both ends included: voice 0 gets 0.8 and voice 63 gets 1.2.
float pitch_of(int voice) { return 0.8f + 0.4f * float(voice) / float(kVoices - 1); }

struct Setup {
    testkit::SoundWorld sounds{{testkit::TestNoise("Tone").samples(testkit::tone(440, kSoundRate, kSoundRate * 2))}};
    audio::Mixer mixer;
    const qb::Sound* sound = nullptr;
    std::vector<float> buffer = std::vector<float>(kFrames * 2);

    Setup() {
        sound = mixer.sound(sounds.data(), sounds.noise("Tone"));
        std::vector<audio::Mixer::Voice> voices;
        for (int i = 0; i < kVoices; ++i) {
            audio::Mixer::Voice v;
            v.sound = sound;
            // Looping keeps the voices sounding however many iterations run, so the load per call
            // does not fall away.
            v.loop = true;
            v.step = audio::step_for(audio::playback_rate(kSoundRate, pitch_of(i)), audio::Mixer::kRate);
            v.position = std::uint64_t(i) * 1000 << 32;  // spread over the sound
            // 64 voices at 1/64 each add up to about full scale at most.
            v.left_gain = v.right_gain = 1.0f / kVoices;
            voices.push_back(v);
        }
        mixer.add_voices(voices);
    }

    void callback() {
        // The length is in bytes: two channels of 4-byte floats make 8 a frame, exactly the size
        // of buffer.
        audio::Mixer::callback(&mixer, reinterpret_cast<std::uint8_t*>(buffer.data()), int(kFrames * 8));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The same 64 sounds through SDL's resampling streams, summed.
struct Peer {
    std::vector<SDL_AudioStream*> streams;
    std::vector<std::size_t> read_at;
    std::vector<float> part = std::vector<float>(kFrames * 2);
    std::vector<float> buffer = std::vector<float>(kFrames * 2);

    Peer() {
        for (int i = 0; i < kVoices; ++i) {
            // SDL takes whole rates, so the fraction is dropped and a peer voice runs less than 1
            // Hz below the rate given to the mixer.
            const int rate = int(audio::playback_rate(kSoundRate, pitch_of(i)));
            streams.push_back(SDL_NewAudioStream(AUDIO_S16LSB, 1, rate, AUDIO_F32LSB, 2, audio::Mixer::kRate));
            read_at.push_back(std::size_t(i) * 1000);
        }
    }
    ~Peer() {
        for (SDL_AudioStream* s : streams) SDL_FreeAudioStream(s);
    }

    void callback(const qb::Sound& sound) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        const std::size_t frames = sound.samples.size();
        for (int i = 0; i < kVoices; ++i) {
            // A full block must be ready before the read below: a short read would leave the
            // previous voice's samples in the rest of part, and they would be added again.
            while (SDL_AudioStreamAvailable(streams[i]) < int(part.size() * sizeof(float))) {
                const std::size_t n = std::min<std::size_t>(256, frames - read_at[i]);
                SDL_AudioStreamPut(streams[i], sound.samples.data() + read_at[i], int(n * 2));
                read_at[i] = (read_at[i] + n) % frames;
            }
            SDL_AudioStreamGet(streams[i], part.data(), int(part.size() * sizeof(float)));
            // The same gain as the mixer's voices have, applied while summing.
            for (std::size_t k = 0; k < part.size(); ++k) buffer[k] += part[k] * (1.0f / kVoices);
        }
    }
};

void BM_MixerCallback(benchmark::State& state) {
    Setup& s = setup();
    // Anything allocated only on the first call falls here, before the count is taken.
    s.callback();
    const std::uint64_t before = testkit::allocations();
    for (auto _ : state) {
        s.callback();
        benchmark::DoNotOptimize(s.buffer.data());
    }
    const std::uint64_t allocations = testkit::allocations() - before;
    // The total over the whole run, not per call, so even one allocation shows and fails the
    // benchmark.
    state.counters["allocations"] = double(allocations);
    if (allocations != 0) state.SkipWithError("the callback allocated");
}
BENCHMARK(BM_MixerCallback)->Unit(benchmark::kMicrosecond);

void BM_MixerCallbackVsSdlStreams(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    Setup& s = setup();
    Peer peer;
    // The streams start empty; this untimed call keeps their start-up work out of the comparison.
    peer.callback(*s.sound);
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        s.callback();
        const auto t1 = clock::now();
        peer.callback(*s.sound);
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(s.buffer.data());
        benchmark::DoNotOptimize(peer.buffer.data());
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ratio"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
    state.counters["ours_us"] =
        std::chrono::duration<double, std::micro>(ours).count() / double(state.iterations());
}
BENCHMARK(BM_MixerCallbackVsSdlStreams)->Unit(benchmark::kMicrosecond);

}  // namespace
