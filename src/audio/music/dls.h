#pragma once
// DLS instrument collections (Level 1 and 2): instruments of key and
// velocity regions, each region naming a wave of the collection's pool and
// carrying articulation, and the decoding of wave data (16-bit PCM and
// Microsoft ADPCM) to samples. The collection keeps its file buffer; texts
// and wave data point into it.
#include <cstdint>

#include "audio/music/common.h"
#include "audio/music/riff.h"

// A "wsmp" chunk: how a wave is tuned, attenuated and looped.
struct DmDlsWaveSample {
    bool present;
    std::uint16_t unity_note;
    std::int16_t fine_tune;  // cents
    std::int32_t attenuation;  // DLS gain units
    bool no_truncation;  // options bit 0
    bool no_compression;  // options bit 1
    bool looping;
    bool release_loop;  // loop type 1
    std::uint32_t loop_start;  // samples
    std::uint32_t loop_length;  // samples
};

enum DmDlsTransform : std::uint8_t {
    DmDlsTransform_NONE = 0,
    DmDlsTransform_CONCAVE = 1,
    DmDlsTransform_CONVEX = 2,
    DmDlsTransform_SWITCH = 3,
    DmDlsTransform_BIPOLAR = 16,  // added to a control or source transform
    DmDlsTransform_INVERTED = 32,
};

// One connection of an articulator (DLS connection codes).
struct DmDlsConnection {
    std::uint32_t source;
    std::uint32_t control;
    std::uint32_t destination;
    std::uint8_t transform;  // the output transform, 0 to 3
    std::uint8_t control_transform;  // type, + 16 bipolar, + 32 inverted
    std::uint8_t source_transform;
    std::int32_t scale;
};

struct DmDlsArticulator {
    std::uint8_t level;  // 1 "art1", 2 "art2"
    std::uint32_t connection_count;
    DmDlsConnection* connections;
};

struct DmDlsRegion {
    std::uint16_t key_low;
    std::uint16_t key_high;
    std::uint16_t velocity_low;
    std::uint16_t velocity_high;
    bool self_non_exclusive;
    std::uint16_t key_group;
    DmInfo info;
    DmDlsWaveSample sample;  // when present, overrides the wave's own
    bool phase_master;
    bool multichannel;
    std::uint16_t phase_group;
    std::uint32_t channel;  // 1 left, 2 right in a multichannel pair
    std::uint32_t table_index;  // a cue of the pool table
    std::uint32_t articulator_count;
    DmDlsArticulator* articulators;
};

struct DmDlsInstrument {
    DmGuid guid;
    DmInfo info;
    std::uint32_t bank;  // bits 0 to 6 bank LSB, 8 to 14 bank MSB, 31 drum kit
    std::uint32_t program;
    std::uint32_t region_count;
    DmDlsRegion* regions;
    // for the regions that have no articulators of their own
    std::uint32_t articulator_count;
    DmDlsArticulator* articulators;
};

enum : std::uint32_t {
    DmDlsWave_PCM = 1,
    DmDlsWave_ADPCM = 2,
};

struct DmDlsWave {
    DmInfo info;
    DmGuid guid;
    std::uint32_t format;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint32_t bytes_per_second;
    std::uint16_t block_align;
    std::uint16_t bits_per_sample;
    std::uint16_t samples_per_block;  // ADPCM
    std::int16_t coefficients[7][2];  // ADPCM
    DmDlsWaveSample sample;
    std::uint32_t data_length;
    const std::uint8_t* data;
};

struct DmDls {
    DmRefCount references;
    std::uint8_t* buffer;
    DmGuid guid;
    DmVersion version;
    DmInfo info;
    // The instruments read: the header's count, cut to the instruments present.
    std::uint32_t instrument_count;
    DmDlsInstrument* instruments;
    std::uint32_t pool_table_count;
    std::uint32_t* pool_table;  // byte offsets of the waves in the pool
    std::uint32_t wave_count;
    DmDlsWave* waves;  // in pool order; a pool entry that is no wave stays empty
};

DmResult DmDls_create(DmDls** dls);
DmDls* DmDls_retain(DmDls* dls);
void DmDls_release(DmDls* dls);
// Reads a collection; takes the buffer over (freed at once when it is not a
// RIFF file, result DmResult_FILE_CORRUPT).
DmResult DmDls_parse(DmDls* dls, void* buffer, std::uint64_t length);

// The wave that a pool-table cue names: the pool's waves are taken to be in
// the order of their offsets. Null when the cue or the position is out of
// range.
const DmDlsWave* DmDls_findWave(const DmDls* dls, std::uint32_t table_index);

// Decodes a wave to float samples (sample / 32767). With no output (or, for
// ADPCM, a capacity of 0) returns the number of samples the wave holds;
// otherwise writes at most `capacity` samples (ADPCM: whole blocks) and
// returns how many it wrote. Waves this cannot decode give 0.
std::uint64_t DmDls_decodeSamples(const DmDlsWave* wave, float* output, std::uint64_t capacity);

// An articulator transform code from its type and two flags; a type above 3
// is reported and becomes 0.
std::uint8_t DmDls_convertArticulatorTransform(std::uint32_t type, bool bipolar, bool inverted);

void DmDlsInstrument_init(DmDlsInstrument* instrument);
void DmDlsInstrument_free(DmDlsInstrument* instrument);
void DmDlsRegion_init(DmDlsRegion* region);
void DmDlsRegion_free(DmDlsRegion* region);
void DmDlsArticulator_init(DmDlsArticulator* articulator);
void DmDlsArticulator_free(DmDlsArticulator* articulator);
