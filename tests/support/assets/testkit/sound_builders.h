#pragma once
// Encoders of noise objects and the RIFF WAVE files they carry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/asset_builders.h"  // TESTKIT_FIELD
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"

namespace testkit {

// Contents of a noise object: one chunk whose id is its version.
struct Noise {
    // 1: volume; 2: and pitch; 3: and spread and chance
    TESTKIT_FIELD(std::uint8_t, version, 3)
    TESTKIT_FIELD(float, volume, 1)
    TESTKIT_FIELD(float, pitch, 1)
    TESTKIT_FIELD(float, pitch_spread, 0)
    TESTKIT_FIELD(float, alternative_chance, 0)

    Bytes bytes() const;
};

// Links of a noise: a first chunk, then a chunk with two runs of references,
// each ended by a zero flag; the second run names the alternatives.
Bytes noise_links(const std::vector<Ref>& first, const std::vector<Ref>& alternatives);

// The 16-byte body of a "fmt " chunk.
struct WaveFormat {
    // 1: PCM
    TESTKIT_FIELD(std::uint16_t, tag, 1)
    TESTKIT_FIELD(std::uint16_t, channels, 1)
    TESTKIT_FIELD(std::uint32_t, rate, 22050)
    TESTKIT_FIELD(std::uint16_t, bits, 16)
    // default: channels x bits / 8
    TESTKIT_FIELD(std::optional<std::uint16_t>, block_align, )
    // default: rate x block alignment
    TESTKIT_FIELD(std::optional<std::uint32_t>, byte_rate, )

    Bytes bytes() const;
};

struct RiffChunk {
    std::string tag;  // four characters
    Bytes body;
    std::optional<std::uint32_t> size;  // the stored size when it must lie
};

// "RIFF", a size, "WAVE" and the chunks, each padded to an even length.
Bytes riff_wave(const std::vector<RiffChunk>& chunks);

// A whole PCM WAVE file of 16-bit samples.
Bytes pcm16_wave(const std::vector<std::int16_t>& samples, std::uint16_t channels = 1, std::uint32_t rate = 22050);

}  // namespace testkit
