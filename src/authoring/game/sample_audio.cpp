/*
 * Synthesises short 16-bit clips from noise and sines, wraps them in noise objects and hangs
 * speakers on them. The clip functions depend on nothing but their constants, and their samples
 * pass through pcm16_wave into a noise's sample entry. The music takes another path: a looped sine
 * and one note become a container and a segment, which a noise and a speaker then play. Objects
 * refer to each other by index within one file, so a target has to be added before whatever links
 * to it.
 */
#include "authoring/game/sample_audio.h"

#include <cmath>
#include <numbers>

#include "authoring/assets/asset_records.h"
#include "authoring/assets/music_writer.h"
#include "authoring/game/audio_records.h"
#include "authoring/game/physics_records.h"

namespace authoring {

namespace {

// Time base of the clips and of the song's wave. The pcm16_wave calls below pass no rate, so check
// what it writes before changing this.
constexpr std::uint32_t kRate = 22050;

// Noise from a fixed generator, so every build writes the same clips.
class Noise {
public:
    float next() {
        // Unsigned arithmetic wraps modulo 2^32; read as signed and divided by 2^31, the state
        // gives a value from -1 to 1.
        state_ = state_ * 1664525u + 1013904223u;
        return float(std::int32_t(state_)) / 2147483648.0f;
    }

private:
    std::uint32_t state_ = 0x5EED;
};

// Clamping comes first because a value beyond full scale would not fit 16 bits; 1.0 becomes 32767
// and -1.0 becomes -32767.
std::int16_t sample(double v) { return std::int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); }

// Noise under an envelope that falls by `decay` a second, with a short fade
// at the end so the clip stops without a click.
std::vector<std::int16_t> burst(double seconds, double decay, double peak) {
    // A fresh generator for each call, so the hit and the knock-out start from the same noise
    // values and differ in envelope and length.
    Noise noise;
    const std::size_t n = std::size_t(seconds * kRate);
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        // The last 64 samples, about 3 ms, ramp down to 1/64. The decay alone would leave the hit
        // at 0.9 * exp(-1.2), about 0.27, when it stops.
        const double tail = std::min(1.0, double(n - i) / 64.0);
        out[i] = sample(peak * std::exp(-decay * t) * tail * noise.next());
    }
    return out;
}

Bytes noise_contents(float volume) {
    NoiseRecord r;
    r.volume = volume;
    return r.contents();
}

}  // namespace

std::vector<std::int16_t> hit_clip() { return burst(0.1, 12.0, 0.9); }

std::vector<std::int16_t> ko_clip() { return burst(0.3, 4.0, 0.9); }

std::vector<std::int16_t> bell_clip() {
    const std::size_t n = std::size_t(0.2 * kRate);
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double tail = std::min(1.0, double(n - i) / 64.0);
        out[i] = sample(0.5 * std::exp(-8.0 * t) * tail * std::sin(2.0 * std::numbers::pi * 880.0 * t));
    }
    return out;
}

FighterSounds add_fighter_sounds(ObjectsBuilder& b) {
    auto hit = b.add("HitNoise", "Noise2").contents(noise_contents(1.0f)).ex(kNoiseSampleEntry, 0, pcm16_wave(hit_clip()));
    auto ko = b.add("KONoise", "Noise2").contents(noise_contents(1.0f)).ex(kNoiseSampleEntry, 0, pcm16_wave(ko_clip()));
    return {hit, ko};
}

void add_arena_speaker(SampleData& data, SampleData::Object arena) {
    // Touches nothing: no collision groups.
    AffectorRecord sphere;
    sphere.actor = Actor{}.flags(0xE).transform(moved(0, 50, 0));
    sphere.groups = 0;
    sphere.shape = {1500.0f, 2000.0f};
    auto zone = data.object("BellZone", "Actor\\Affector\\Sphere", arena).contents(sphere.bytes());
    auto bell = data.builder()
                    .add("Bell", "Noise2")
                    .contents(noise_contents(0.8f))
                    .ex(kNoiseSampleEntry, 0, pcm16_wave(bell_clip()));
    SpeakerRecord speaker;
    speaker.autoplay = true;
    speaker.tracked = true;
    data.object("Bell Speaker", "UniqueActorProperty\\Speaker", zone)
        .contents(speaker.contents())
        .links(speaker_links(Ref::local(bell.index())));
}

Bytes music_file() {
    Song song;
    song.tempo = 120;
    song.measures = 1;
    song.repeats = 10000;  // some five and a half hours
    // One note a measure, held almost to its end: a steady tone.
    song.notes = {{.grid = 0, .key = 57, .duration = 3000, .velocity = 100}};
    const std::size_t period = 100;
    for (std::size_t i = 0; i < 20 * period; ++i)
        song.wave.push_back(std::int16_t(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * double(i) / period))));
    song.wave_rate = kRate;
    song.unity_key = 57;
    // The loop is the last of the 20 periods, samples 1900 to 1999. Being exactly one period, it
    // joins without a jump; unity_key equals the note's key, so the pitch stays 22050 / 100 =
    // 220.5 Hz.
    song.loop_start = std::uint32_t(19 * period);
    song.loop_length = std::uint32_t(period);
    song.style = "SampleStyle";
    song.band = "SampleBand";
    song.collection = "SampleSine";

    SampleData data(0x4D550000);
    auto actor = data.actor("MusicPlayer");
    ObjectsBuilder& b = data.builder();
    auto container = b.add("SampleMusic", "DirectMusicContainer").contents(song_container(song));
    Bytes segment = noise_contents(1.0f);
    const Bytes riff = song_segment(song);
    // The segment's data follows the noise record directly in the same contents.
    segment.insert(segment.end(), riff.begin(), riff.end());
    auto noise = b.add("SampleSong", "Noise2\\DirectMusicSegment")
                     .contents(segment)
                     .links(noise_links({}, Ref::local(container.index())));
    data.object("Speaker", "UniqueActorProperty\\Speaker", actor)
        .contents(SpeakerRecord{}.contents())
        .links(speaker_links(Ref::local(noise.index())));
    return data.bytes();
}

}  // namespace authoring
