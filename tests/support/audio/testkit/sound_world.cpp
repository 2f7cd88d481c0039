/*
 * Builds a game world holding one objects file of test noises, and the requests, frames and
 * listener used to play them through a recording mixer. The noises are written in the order given,
 * so a noise's position in that list is also its object index. The names kept beside the world
 * rely on this to turn a name into an object reference.
 */
#include "testkit/sound_world.h"

#include <algorithm>
#include <stdexcept>

#include "game/world/world.h"
#include "testkit/objects_builder.h"

namespace testkit {

namespace {

constexpr const char* kFile = "Sounds";

// The first match wins, so a second noise of the same name cannot be reached by name.
std::uint32_t index_of(const std::vector<std::string>& names, std::string_view name) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) throw std::invalid_argument("testkit: no noise " + std::string(name));
    return std::uint32_t(found - names.begin());
}

std::vector<std::string> names_of(const std::vector<TestNoise>& noises) {
    std::vector<std::string> names;
    for (const TestNoise& noise : noises) names.push_back(noise.name_);
    return names;
}

Bytes sounds_file(const std::vector<TestNoise>& noises) {
    const std::vector<std::string> names = names_of(noises);
    ObjectsBuilder b;
    for (const TestNoise& noise : noises) {
        std::vector<Ref> alternatives;
        // Names are looked up in the whole list, so a noise may name one that comes later, or
        // itself; an unknown name throws.
        for (const std::string& name : noise.alternatives_) alternatives.push_back(Ref::local(index_of(names, name)));
        auto object = b.add(noise.name_, "Noise2").contents(noise.parameters_.bytes());
        object.links(noise_links({}, alternatives));
        if (!noise.samples_.empty())
            object.ex("QbNoiseSampleExDataId", 0, pcm16_wave(noise.samples_, noise.channels_, noise.rate_));
    }
    return b.bytes();
}

}  // namespace

SoundWorld::SoundWorld(const std::vector<TestNoise>& noises)
    : names_(names_of(noises)), world_({{kFile, sounds_file(noises)}}) {}

const qb::World& SoundWorld::data() const { return world_->data; }

qb::ObjectRef SoundWorld::noise(std::string_view name) const { return world_.ref(kFile, index_of(names_, name)); }

audio::SoundRequest ambient(const qb::ObjectRef& noise, float volume, float pitch) {
    audio::SoundRequest r;
    r.noise = noise;
    r.volume = volume;
    r.pitch = pitch;
    return r;
}

audio::SoundRequest positional(const qb::ObjectRef& noise, const std::array<float, 3>& position, float min_distance,
                               float max_distance, float volume, float pitch) {
    audio::SoundRequest r = ambient(noise, volume, pitch);
    r.position = position;
    r.min_distance = min_distance;
    r.max_distance = max_distance;
    r.positional = true;
    return r;
}

audio::SoundFrame frame_of(std::vector<audio::SoundRequest> requests, std::uint32_t step_ms) {
    audio::SoundFrame frame;
    frame.requests = std::move(requests);
    frame.step_ms = step_ms;
    return frame;
}

qb::Transform listener_at(const std::array<float, 3>& position) {
    qb::Transform t;
    // Elements 9 to 11 hold the position; the other elements keep their defaults.
    t.m[9] = position[0];
    t.m[10] = position[1];
    t.m[11] = position[2];
    return t;
}

// dir_ is declared before path_ and mixer_, so the folder exists before the path is formed and
// outlives the mixer.
Recording::Recording(audio::Mixer::Options options, int rate) : path_(dir_ / "recording.raw") {
    options.record_path = path_.string();
    mixer_ = std::make_unique<audio::Mixer>(std::move(options));
    mixer_->open_offline(rate);
}

Stereo Recording::finish() {
    // The mixer must be gone before the file is read. mixer() must not be called afterwards, since
    // the pointer is then null.
    mixer_.reset();
    return read_stereo(path_);
}

}  // namespace testkit
