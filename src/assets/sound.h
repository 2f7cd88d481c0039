#pragma once
// Sound effects: "noise" objects with their playback parameters, alternative
// noises and PCM samples from the RIFF WAVE file in "QbNoiseSampleExDataId".
#include <cstdint>
#include <vector>

#include "data/scene.h"

namespace qb {

struct Sound {
    float volume = 1.0f;
    float pitch = 1.0f;
    float pitch_spread = 0;        // the rate factor lies within 1 -/+ spread / 2
    float alternative_chance = 0;  // percent
    std::uint32_t rate = 22050;    // samples per second per channel
    std::uint32_t channels = 1;    // interleaved as stored
    std::uint32_t duration_ms = 0;
    std::uint32_t byte_length = 0;  // of the whole WAVE payload
    std::uint32_t block_align = 2;  // never 0
    std::vector<std::int16_t> samples;
    std::vector<ObjectRef> alternatives;  // noises that may play instead
};

// The parameters and alternatives of a noise, without samples. Raises
// FormatError when the contents cannot be read.
Sound read_noise(const World& world, const ObjectRef& noise);

// read_noise and the PCM samples of its WAVE payload. Raises FormatError
// ("noise <name>..." for a missing or unusable payload).
Sound read_sound(const World& world, const ObjectRef& noise);

}  // namespace qb
