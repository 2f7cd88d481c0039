#pragma once
// Bands: which instrument (patch and DLS collection) plays on each
// performance channel, with optional pan, volume, transpose, priority and
// pitch-bend range. Downloading a band fetches each instrument's collection
// through the loader. A band owns every text it holds, so it outlives the
// bytes it was read from.
#include <cstdint>

#include "audio/music/common.h"
#include "audio/music/riff.h"

struct DmDls;
struct DmDlsInstrument;

enum : std::uint32_t {
    DmInstrument_VALID_PATCH = 0x1,
    DmInstrument_VALID_BANK = 0x2,
    DmInstrument_VALID_PAN = 0x20,
    DmInstrument_VALID_VOLUME = 0x40,
    DmInstrument_VALID_TRANSPOSE = 0x80,
    DmInstrument_GENERAL_MIDI = 0x100,  // the collection is "gm.dls"
    DmInstrument_ROLAND_GS = 0x200,  // "gs.dls"
    DmInstrument_YAMAHA_XG = 0x400,  // "xg.dls"
    DmInstrument_VALID_PRIORITY = 0x800,
    DmInstrument_VALID_PITCH_BEND_RANGE = 0x2000,
};

struct DmInstrument {
    // program in bits 0 to 7, bank LSB 8 to 15, bank MSB 16 to 23, drum kit bit 31
    std::uint32_t patch;
    std::uint32_t assign_patch;
    std::uint32_t note_ranges[4];
    std::uint32_t channel;  // the performance channel it plays on
    std::uint32_t flags;
    std::uint8_t pan;  // at most 127
    std::uint8_t volume;  // at most 127
    std::int16_t transpose;  // semitones
    std::uint32_t channel_priority;
    std::int16_t pitch_bend_range;  // semitones, 2 unless the file holds one
    DmReference reference;  // the DLS collection
    DmDls* dls;  // once downloaded, one reference
};

struct DmBand {
    DmRefCount references;
    DmGuid guid;
    char* name;
    std::uint64_t instrument_count;
    DmInstrument* instruments;
};

DmResult DmBand_create(DmBand** band);
DmBand* DmBand_retain(DmBand* band);
void DmBand_release(DmBand* band);
// Reads the chunks of a band form ("RIFF" "DMBD") from the view.
DmResult DmBand_parse(DmBand* band, DmRiff* view);
// Fetches the collection of every instrument that has none yet; the result
// is that of the last collection fetched (0 when none was).
DmResult DmBand_download(DmBand* band, DmLoader* loader);
// The band's name, or "" when it has none.
const char* DmBand_getName(const DmBand* band);

// The collection's instrument for the patch: the last one that matches.
const DmDlsInstrument* DmInstrument_getDlsInstrument(const DmInstrument* instrument);
void DmInstrument_free(DmInstrument* instrument);

// An element release for arrays of band handles.
inline void DmBand_releaseItem(DmBand** band) { DmBand_release(*band); }
using DmBandList = DmArray<DmBand*, DmBand_releaseItem>;
