#pragma once
// A builder of DLS instrument collections (form "DLS "), Level 1 and 2, and
// of the wave data they hold: 16-bit PCM and Microsoft ADPCM blocks.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/riff_writer.h"

namespace testkit::music {

// One connection block of an articulator.
struct Connection {
    std::uint16_t source = 0;
    std::uint16_t control = 0;
    std::uint16_t destination = 0;
    std::uint16_t transform = 0;
    std::int32_t scale = 0;
};

// One articulator list: "LIST" "lart" with an "art1", or with `level2`
// "LIST" "lar2" with an "art2".
struct Articulation {
    Articulation(bool level2 = false, std::vector<Connection> connections = {},
                 std::optional<std::uint32_t> declared_connections = {})
        : level2(level2), connections(std::move(connections)), declared_connections(declared_connections) {}
    bool level2;
    std::vector<Connection> connections;
    std::optional<std::uint32_t> declared_connections;  // a count that lies
};

struct Loop {
    std::uint32_t type = 0;  // 0 forward, 1 release
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// A "wsmp" chunk.
struct WaveSample {
    std::uint16_t unity_note = 60;
    std::int16_t fine_tune = 0;
    std::int32_t attenuation = 0;
    std::uint32_t options = 0;  // 1 no truncation, 2 no compression
    std::optional<Loop> loop;
};

// A "LIST" "rgn " (or "rgn2" in a Level 2 collection).
struct Region {
    std::uint16_t key_low = 0;
    std::uint16_t key_high = 127;
    std::uint16_t velocity_low = 0;
    std::uint16_t velocity_high = 127;
    std::uint16_t options = 0;  // 1 self-non-exclusive
    std::uint16_t key_group = 0;
    std::optional<WaveSample> sample;
    std::uint16_t link_options = 0;  // 1 phase master, 2 multichannel
    std::uint16_t phase_group = 0;
    std::uint32_t channel = 1;
    std::uint32_t table_index = 0;  // a cue of the pool table
    std::vector<Articulation> articulations;
    std::optional<std::string> name;
};

// A "LIST" "ins ".
struct DlsInstrument {
    // bank LSB in bits 0 to 6, MSB in bits 8 to 14, drum kit in bit 31
    std::uint32_t bank = 0;
    std::uint32_t program = 0;
    std::string name = "Instrument";
    std::optional<Guid> guid;
    std::vector<Region> regions;
    std::vector<Articulation> articulations;
    std::optional<std::uint32_t> declared_regions;  // an "insh" region count that lies
};

// A "LIST" "wave" of the wave pool.
struct Wave {
    std::uint16_t format = 1;  // 1 PCM, 2 Microsoft ADPCM
    std::uint16_t channels = 1;
    std::uint32_t rate = 22050;
    std::uint16_t bits = 16;
    std::optional<std::uint16_t> block_align;  // default: channels × bits / 8
    // ADPCM: samples per block and the coefficient pairs, written as given
    std::uint16_t samples_per_block = 0;
    std::vector<std::pair<std::int16_t, std::int16_t>> coefficients;
    Bytes data;
    std::optional<WaveSample> sample;
    std::optional<std::string> name;
    std::optional<Bytes> raw_format;  // a whole "fmt " body, written as given

    // A wave of 16-bit PCM samples.
    static Wave pcm16(const std::vector<std::int16_t>& samples, std::uint32_t rate = 22050);
    // A mono Microsoft ADPCM wave of whole blocks with the standard coefficients.
    static Wave adpcm(Bytes blocks, std::uint16_t block_align, std::uint32_t rate = 22050);
    // A wave whose "fmt " and "data" bodies are taken as they stand (from a
    // WAVE file another tool wrote).
    static Wave raw(Bytes format, Bytes data);
};

// The standard coefficient pairs of Microsoft ADPCM.
std::vector<std::pair<std::int16_t, std::int16_t>> adpcm_standard_coefficients();

// One Microsoft ADPCM block of a mono wave: the header (predictor, delta,
// sample 1, sample 2) and the 4-bit codes, two to a byte, the first in the
// high nibble; zero-filled to the block alignment when that is longer.
Bytes adpcm_block(std::uint8_t predictor, std::int16_t delta, std::int16_t sample1, std::int16_t sample2,
                  const std::vector<std::uint8_t>& codes, std::size_t block_align = 0);

// The samples of a sine of `period` samples and the given amplitude.
std::vector<std::int16_t> sine(std::size_t count, double period, double amplitude = 16000);

// A DLS collection. Waves go to the pool in the order given; by default cue
// i of the pool table names wave i at its true offset, `cues` reorders that,
// and `pool_offsets` replaces the table's offsets outright.
struct Dls {
    TESTKIT_MUSIC_FIELD(std::optional<Guid>, guid, )
    TESTKIT_MUSIC_FIELD(std::string, name, "Collection")
    TESTKIT_MUSIC_FIELD(bool, level2, false)
    TESTKIT_MUSIC_FIELD(std::vector<DlsInstrument>, instruments, )
    TESTKIT_MUSIC_FIELD(std::vector<Wave>, waves, )
    TESTKIT_MUSIC_FIELD(std::optional<std::vector<std::uint32_t>>, cues, )
    TESTKIT_MUSIC_FIELD(std::optional<std::vector<std::uint32_t>>, pool_offsets, )
    TESTKIT_MUSIC_FIELD(std::optional<std::uint32_t>, declared_instruments, )  // a "colh" count that lies
    TESTKIT_MUSIC_FIELD(std::optional<std::uint32_t>, declared_cues, )  // a "ptbl" count that lies
    // chunks put into the pool list before the waves, written as given
    TESTKIT_MUSIC_FIELD(std::vector<Chunk>, pool_extra, )

    Dls& instrument(DlsInstrument i) {
        instruments_.push_back(std::move(i));
        return *this;
    }
    Dls& wave(Wave w) {
        waves_.push_back(std::move(w));
        return *this;
    }

    Chunk chunk() const;
    Bytes bytes() const { return chunk().bytes(); }
    // Where each wave's "LIST" begins, counted from the first byte after the
    // pool's list type, as the pool table stores it.
    std::vector<std::uint32_t> wave_offsets() const;
};

// A collection of one instrument with one region over all keys that plays
// wave 0: a sine of 22050 Hz samples with the given period, looped.
Dls sine_collection(std::uint32_t program = 0, std::uint32_t bank = 0, double period = 50);

}  // namespace testkit::music
