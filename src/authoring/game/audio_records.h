#pragma once
// Sounds and speakers as the game stores them: noise objects with their
// playback parameters and RIFF WAVE sample, and speaker properties with the
// settings the music system reads.
//
//   authoring::NoiseRecord hit;
//   b.add("Hit", "Noise2").contents(hit.contents()).ex(authoring::kNoiseSampleEntry, 0, authoring::pcm16_wave(samples));
//   b.add("Speaker", "UniqueActorProperty\\Speaker").contents(authoring::SpeakerRecord{}.contents())
//       .links(authoring::speaker_links(Ref::local(hit.index())));
#include <cstdint>
#include <optional>
#include <vector>

#include "authoring/objects_builder.h"

namespace authoring {

// The extended-data entry that holds a noise's WAVE file.
inline constexpr const char* kNoiseSampleEntry = "QbNoiseSampleExDataId";

// A noise's contents: one chunk whose id is its version (1: volume; 2: and
// pitch; 3: and the pitch spread and the chance of an alternative).
struct NoiseRecord {
    std::uint8_t version = 3;
    float volume = 1.0f;
    float pitch = 1.0f;
    float pitch_spread = 0.0f;
    float alternative_chance = 0.0f;  // percent

    Bytes contents() const;
};

// A noise's links: the alternatives in the second list of the second chunk;
// a music noise's container and jump targets (by mood, from 1) in the third.
Bytes noise_links(const std::vector<Ref>& alternatives, std::optional<Ref> container = {},
                  const std::vector<Ref>& jumps = {});

// A whole PCM WAVE file of 16-bit samples, interleaved by channel.
Bytes pcm16_wave(const std::vector<std::int16_t>& samples, std::uint16_t channels = 1, std::uint32_t rate = 22050);

// A speaker's contents: a base chunk, then the speaker's chunk of `version`
// (1 to 6) with the fields that version stores.
struct SpeakerRecord {
    std::uint8_t version = 6;
    float volume = 1.0f;
    bool loop = false;
    bool autoplay = false;   // version 2 on
    bool persist = false;    // versions 4 to 6
    bool tracked = false;    // versions 5 and 6
    std::uint32_t mode = 0;  // version 6: 1 makes its elements directional
    float frequency = 1.0f;  // version 6

    Bytes contents() const;
};

// A speaker's links: its default noise, the first of the third chunk's
// second list.
Bytes speaker_links(std::optional<Ref> default_noise);

}  // namespace authoring
