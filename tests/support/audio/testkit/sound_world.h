#pragma once
// Noise objects with WAVE samples in a game world, requests for them, and an
// off-line mixer that records what it plays.
//
//   testkit::SoundWorld sounds({testkit::TestNoise("Beep").samples(testkit::tone(440, 22050, 22050))});
//   testkit::Recording rec;
//   rec.mixer().play_requests(sounds.world(), {}, {.requests = {testkit::ambient(sounds.noise("Beep"))}});
//   rec.mixer().pump(44100);
//   const testkit::Stereo out = rec.finish();
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/mixer.h"
#include "testkit/game_scripts.h"
#include "testkit/signal.h"
#include "testkit/sound_builders.h"
#include "testkit/temp_dir.h"

namespace testkit {

struct TestNoise {
    explicit TestNoise(std::string name) : name_(std::move(name)) {}

    std::string name_;
    // none: the noise carries no WAVE at all
    TESTKIT_FIELD(std::vector<std::int16_t>, samples, )
    TESTKIT_FIELD(std::uint16_t, channels, 1)
    TESTKIT_FIELD(std::uint32_t, rate, 22050)
    TESTKIT_FIELD(Noise, parameters, )
    // names of other noises of the world
    TESTKIT_FIELD(std::vector<std::string>, alternatives, )
};

// The noises in one objects file "Sounds", in order.
class SoundWorld {
public:
    explicit SoundWorld(const std::vector<TestNoise>& noises);

    game::World& world() const { return *world_; }
    const qb::World& data() const;
    qb::ObjectRef noise(std::string_view name) const;

private:
    std::vector<std::string> names_;
    GameWorld world_;
};

audio::SoundRequest ambient(const qb::ObjectRef& noise, float volume = 1.0f, float pitch = 1.0f);
audio::SoundRequest positional(const qb::ObjectRef& noise, const std::array<float, 3>& position, float min_distance,
                               float max_distance, float volume = 1.0f, float pitch = 1.0f);
audio::SoundFrame frame_of(std::vector<audio::SoundRequest> requests, std::uint32_t step_ms = 20);

// A listener at `position` with the identity rotation.
qb::Transform listener_at(const std::array<float, 3>& position);

// An off-line mixer (44100 Hz unless told) recording into a temporary folder.
class Recording {
public:
    explicit Recording(audio::Mixer::Options options = {}, int rate = audio::Mixer::kRate);

    audio::Mixer& mixer() { return *mixer_; }
    const std::filesystem::path& path() const { return path_; }
    // Ends the mixer (which puts the recording in place) and reads it.
    Stereo finish();

private:
    TempDir dir_;
    std::filesystem::path path_;
    std::unique_ptr<audio::Mixer> mixer_;
};

}  // namespace testkit
