#pragma once
// What the world hands the mixer once a frame: the sound effects that
// scripts asked for since the last frame, and the presentation values that
// decide how loud they sound.
#include <array>
#include <cstdint>
#include <vector>

#include "data/scene.h"

namespace audio {

// One sound effect, as the noise natives record it, with the noise reduced to
// its data source.
struct SoundRequest {
    qb::ObjectRef noise;  // the noise object's data source; none (also: no noise) skips the request
    std::array<float, 3> position{};  // world coordinates (positional requests)
    float min_distance = 0.0f;
    float max_distance = 0.0f;
    float volume = 0.0f;
    float pitch = 1.0f;     // a frequency factor
    bool positional = false;  // clear: ambient, heard centred ahead of the listener
};

struct SoundFrame {
    std::vector<SoundRequest> requests;  // in the order the world made them
    std::uint32_t step_ms = 0;           // the milliseconds of the last world step
    float effects_volume = 1.0f;         // 0 to 1
    bool positional = true;  // 3D gains: the setting "Preferences\\Audio\\3D Mode" is not exactly "0"
};

}  // namespace audio
