// The world's sound requests turned into voices, and the cache of decoded
// sounds they play.
#include <cmath>
#include <exception>
#include <string>

#include "audio/mixer.h"
#include "data/objects_file.h"
#include "data/read_faults.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/world.h"

namespace audio {

namespace {

// An ambient sound is in range wherever the listener stands.
constexpr float kAmbientRange = 10000000.0f;

// Why a sound that reads cannot be played, or null: positions wrap modulo the
// frame count and advance by a step from the rate.
const char* unplayable(const qb::Sound& sound) {
    if (frames_of(sound) == 0) return " has no whole frame";
    if (sound.rate == 0) return " has a sample rate of 0";
    return nullptr;
}

std::string name_of(const qb::ObjectRef& ref) {
    return ref.index < ref.file->objects.size() ? ref.info().name : "#" + std::to_string(ref.index);
}

float distance_to(const std::array<float, 3>& p, const qb::Transform& listener) {
    const float dx = p[0] - listener.m[9];
    const float dy = p[1] - listener.m[10];
    const float dz = p[2] - listener.m[11];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

const qb::Sound* Mixer::sound(const qb::World& data, const qb::ObjectRef& noise) {
    if (!noise) return nullptr;
    const SoundKey key{noise.file, noise.index};
    if (const auto found = sounds_.find(key); found != sounds_.end()) return found->second.get();
    // A failure is cached as nothing, so it is read, and reported, once.
    std::unique_ptr<qb::Sound>& entry = sounds_[key];
    const std::string name = name_of(noise);
    // A run that played without it played something else than asked: the
    // data world counts it.
    try {
        auto read = std::make_unique<qb::Sound>(qb::read_sound(data, noise));
        if (const char* fault = unplayable(*read)) {
            data.read_error(qb::error_in_file(*noise.file, "sound " + name, "noise " + name + fault));
            return nullptr;
        }
        entry = std::move(read);
    } catch (const std::exception& e) {
        qb::rethrow_out_of_memory(e);
        data.read_error(qb::error_in_file(*noise.file, "sound " + name, e.what()));
    }
    return entry.get();
}

void Mixer::play_requests(game::World& world, const qb::Transform& listener) {
    SoundFrame frame;
    game::SoundPort& port = *world.sound;
    frame.requests.reserve(port.requests.size());
    for (const game::SoundRequest& r : port.requests) {
        // A noise without data source names no sound: the request is dropped.
        if (!r.noise || !r.noise->file) continue;
        SoundRequest request;
        request.noise = qb::ObjectRef{r.noise->file, r.noise->index};
        request.position = r.position;
        request.min_distance = r.near_distance;
        request.max_distance = r.far_distance;
        request.volume = r.volume;
        request.pitch = r.pitch;
        request.positional = r.positional != 0;
        frame.requests.push_back(request);
    }
    port.requests.clear();
    frame.step_ms = world.step_ms;
    frame.effects_volume = port.sfx_volume();
    // Made once: a key this long would be built on the heap every step.
    static const std::string kModeKey = "Preferences\\Audio\\3D Mode";
    const auto mode = world.settings.find(kModeKey);
    frame.positional = mode == world.settings.end() || mode->second != "0";
    play_requests(world, listener, std::move(frame));
}

void Mixer::play_requests(game::World& world, const qb::Transform& listener, SoundFrame frame) {
    effects_volume_ = frame.effects_volume;
    positional_ = frame.positional;
    // It also moves the voices on by game time when nothing mixes them.
    update_speakers(world, listener, frame.step_ms);
    const bool can_play = (device_ || offline_) && !options_.no_sound;
    if (can_play) update_voices(listener, float(frame.step_ms));

    // The draws below happen in this order whether or not sound can play, so
    // a run makes the same game with sound, muted or without a device.
    std::vector<Voice> kept;
    for (const SoundRequest& request : frame.requests) {
        const qb::Sound* chosen = sound(world.data, request.noise);
        if (!chosen) continue;
        if (!chosen->alternatives.empty()) {
            const float r1 = game::random01(world);
            if (chosen->alternative_chance > r1 * 100.0f) {
                const float r2 = game::random01(world);
                const std::size_t count = chosen->alternatives.size();
                const std::size_t index = std::size_t(std::uint32_t(float(count) * r2)) % count;
                if (const qb::Sound* alternative = sound(world.data, chosen->alternatives[index]))
                    chosen = alternative;
            }
        }
        Voice voice;
        voice.sound = chosen;
        voice.volume = request.volume * chosen->volume;
        if (request.positional) {
            voice.world_position = request.position;
            voice.min_distance = request.min_distance;
            voice.max_distance = request.max_distance;
        } else {
            voice.follows_listener = true;
            voice.min_distance = voice.max_distance = kAmbientRange;
        }
        if (distance_to(voice.world_position, listener) >= voice.max_distance) continue;
        if (voice.volume * effects_volume_ == 0.0f) continue;
        voice.update_rate = std::min(float(chosen->duration_ms) / 7000.0f + 0.1f, 1.0f);
        const int r = game::crt_rand(world);
        if (!can_play) continue;
        const float variance = chosen->pitch_spread;
        float pitch = (float(r) * variance / 32768.0f - variance * 0.5f + 1.0f) * request.pitch * chosen->pitch;
        pitch = std::min(pitch, 1.5f);
        if (pitch <= 0.05f) pitch = 0.05f;
        voice.step = step_for(playback_rate(chosen->rate, pitch), rate_);
        // A step of 0 (a NaN pitch, a rate that rounds to nothing) would
        // never end.
        if (voice.step == 0) continue;
        update(voice, listener, 0.0f);
        kept.push_back(voice);
    }
    add_voices(std::move(kept));
}

}  // namespace audio
