/*
 * Turns the chunks of a band form into instrument records and ties each record to a DLS
 * collection. Parsing comes first and fills the instrument array; downloading then walks that
 * array, asks the loader for each collection and stores it in the record. The patch lookup
 * searches the stored collection, so it finds nothing before a download. Bands are counted
 * handles, and the last release frees the instruments with the texts and collection references
 * they hold.
 */
#include "audio/music/band.h"

#include "audio/music/dls.h"
#include "audio/music/loader.h"

namespace {

// Reads the fields in the order the file stores them, so no line may move. Pan and volume are cut
// to 127: a stored 200 becomes 127.
void DmInt_parseInstrumentHeader(DmInstrument* instrument, DmRiff* chunk) {
    instrument->patch = DmRiff_readDword(chunk);
    instrument->assign_patch = DmRiff_readDword(chunk);
    for (std::uint32_t& range : instrument->note_ranges) range = DmRiff_readDword(chunk);
    instrument->channel = DmRiff_readDword(chunk);
    instrument->flags = DmRiff_readDword(chunk);
    instrument->pan = min_u8(DmRiff_readByte(chunk), 127);
    instrument->volume = min_u8(DmRiff_readByte(chunk), 127);
    instrument->transpose = DmRiff_readShort(chunk);
    instrument->channel_priority = DmRiff_readDword(chunk);
    // Older files end the record after the priority.
    instrument->pitch_bend_range = DmRiff_remaining(chunk) >= 2 ? DmRiff_readShort(chunk) : 2;
    DmRiff_seek(chunk, chunk->length);  // the pad after the range
}

// Takes the chunks in whatever order they come and passes over kinds it does not know.
void DmInt_parseInstrument(DmInstrument* instrument, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "bins", nullptr)) {
            DmInt_parseInstrumentHeader(instrument, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "DMRF")) {
            // Drops what an earlier "DMRF" list left, so that a second list in one instrument does
            // not leak the first one's texts.
            DmReference_free(&instrument->reference);
            DmReference_parse(&instrument->reference, &chunk);
        }
        DmRiff_reportDone(&chunk);
    }
}

// Frees the records the count covers, then the array. The reset lets a later parse or release run
// over the same band again.
void DmInt_freeInstruments(DmBand* band) {
    for (std::uint64_t i = 0; i < band->instrument_count; ++i) DmInstrument_free(&band->instruments[i]);
    Dm_free(band->instruments);
    band->instruments = nullptr;
    band->instrument_count = 0;
}

DmResult DmInt_parseInstruments(DmBand* band, DmRiff* list) {
    // A second "lbil" list replaces the first instead of adding to it.
    DmInt_freeInstruments(band);
    const std::uint32_t count = DmRiff_chunks(list);
    if (count == 0) return DmResult_SUCCESS;
    // The array comes zero-filled, so a record that parsing never filled holds null pointers and
    // can be freed like the others.
    band->instruments = DmInt_allocArray<DmInstrument>(count);
    if (!band->instruments) return DmResult_MEMORY_EXHAUSTED;
    DmRiff chunk;
    for (std::uint32_t i = 0; i < count && DmRiff_readChunk(list, &chunk); ++i) {
        // Raised before the check, so that the count covers each record touched. If the third of
        // five chunks is of the wrong kind, the count stays at 3 and the third record is still all
        // zero.
        band->instrument_count = i + 1;
        if (!DmRiff_is(&chunk, "LIST", "lbin")) return DmResult_FILE_CORRUPT;
        // Holds for an instrument without a "bins" chunk, which would otherwise keep a range of 0.
        band->instruments[i].pitch_bend_range = 2;
        DmInt_parseInstrument(&band->instruments[i], &chunk);
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// Replaces the reference's file name by the platform collection's.
DmResult DmInt_useCollection(DmInstrument* instrument, const char* file) {
    // Copied before the old name is freed: when memory runs out, the reference keeps the name it
    // had.
    char* copy = DmInt_strdup(file);
    if (!copy) return DmResult_MEMORY_EXHAUSTED;
    Dm_free(instrument->reference.file);
    instrument->reference.file = copy;
    return DmResult_SUCCESS;
}

// Gives the reports a text to print where the name is null.
const char* DmInt_name(const char* name) { return name ? name : ""; }

}  // namespace

// The new band carries one reference, which the caller gives back with DmBand_release.
DmResult DmBand_create(DmBand** band) {
    if (!band) return DmResult_INVALID_ARGUMENT;
    *band = DmInt_new<DmBand>();
    return *band ? DmResult_SUCCESS : DmResult_MEMORY_EXHAUSTED;
}

DmBand* DmBand_retain(DmBand* band) {
    if (band) DmInt_retain(band->references);
    return band;
}

void DmBand_release(DmBand* band) {
    // Only the call that takes away the last reference goes on to free; earlier ones just lower
    // the count.
    if (!band || !DmInt_release(band->references)) return;
    DmInt_freeInstruments(band);
    Dm_free(band->name);
    DmInt_delete(band);
}

// Fails only on null arguments or when the instrument list does. The band is not released then and
// keeps what was read so far.
DmResult DmBand_parse(DmBand* band, DmRiff* view) {
    if (!band || !view) return DmResult_INVALID_ARGUMENT;
    DmRiff chunk;
    while (DmRiff_readChunk(view, &chunk)) {
        if (DmRiff_is(&chunk, "guid", nullptr)) {
            DmGuid_parse(&band->guid, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "UNFO")) {
            DmUnfo_parse(&band->name, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "lbil")) {
            const DmResult result = DmInt_parseInstruments(band, &chunk);
            if (result != DmResult_SUCCESS) return result;
        }
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// One instrument's failure does not stop the rest: the loop goes on to the next record.
DmResult DmBand_download(DmBand* band, DmLoader* loader) {
    if (!band || !loader) return DmResult_INVALID_ARGUMENT;
    Dm_report(DmLogLevel_INFO, "DmBand: Downloading instruments for band '%s'", DmBand_getName(band));
    DmResult result = DmResult_SUCCESS;
    for (std::uint64_t i = 0; i < band->instrument_count; ++i) {
        DmInstrument* instrument = &band->instruments[i];
        // Keeps the reference already held, so that a repeated call only tries the instruments
        // still without a collection.
        if (instrument->dls) continue;
        const char* label = DmInt_name(instrument->reference.name);
        // Either flag is enough. An instrument with neither is passed over and leaves the result
        // as it was.
        if (!(instrument->flags & (DmInstrument_VALID_PATCH | DmInstrument_VALID_BANK))) {
            Dm_report(DmLogLevel_DEBUG, "DmBand: Not downloading instrument '%s' without valid patch", label);
            continue;
        }
        // The platform's collections are named by flags, whatever file the reference names.
        const char* platform = nullptr;
        // The first flag in this order wins: flags of 0x300 hold both GENERAL_MIDI and ROLAND_GS
        // and choose "gm.dls".
        if (instrument->flags & DmInstrument_GENERAL_MIDI) {
            Dm_report(DmLogLevel_INFO,
                      "DmBand: Trying to download instrument '%s' from the general MIDI collection (gm.dls)", label);
            platform = "gm.dls";
        } else if (instrument->flags & DmInstrument_ROLAND_GS) {
            Dm_report(DmLogLevel_INFO,
                      "DmBand: Trying to download instrument '%s' from the Roland GS collection (gs.dls)", label);
            platform = "gs.dls";
        } else if (instrument->flags & DmInstrument_YAMAHA_XG) {
            Dm_report(DmLogLevel_INFO,
                      "DmBand: Trying to download instrument '%s' from the Yamaha XG collection (xg.dls)", label);
            platform = "xg.dls";
        }
        if (platform) {
            // Has to come before the loader call, which finds the collection by this reference.
            result = DmInt_useCollection(instrument, platform);
            if (result != DmResult_SUCCESS) continue;
        }
        result = DmLoader_getDownloadableSound(loader, &instrument->reference, &instrument->dls);
        if (result != DmResult_SUCCESS) continue;
        // The lookup here serves the report alone. An instrument whose patch is not in the
        // collection keeps the collection, and the result stays a success.
        const DmDlsInstrument* found = DmInstrument_getDlsInstrument(instrument);
        if (found)
            Dm_report(DmLogLevel_DEBUG, "DmBand: DLS instrument '%s' assigned to channel %d for band '%s'",
                      DmInfo_name(&found->info), int(instrument->channel), DmBand_getName(band));
    }
    return result;
}

const char* DmBand_getName(const DmBand* band) { return band ? DmInt_name(band->name) : ""; }

const DmDlsInstrument* DmInstrument_getDlsInstrument(const DmInstrument* instrument) {
    if (!instrument || !instrument->dls) return nullptr;
    const DmDls* dls = instrument->dls;
    const std::uint32_t patch = instrument->patch;
    // Runs from the end so that the last match is found first. The test comes before the
    // decrement, which keeps the unsigned index from wrapping at 0.
    for (std::uint32_t i = dls->instrument_count; i-- > 0;) {
        const DmDlsInstrument& candidate = dls->instruments[i];
        // The collection packs the bank differently from the patch: LSB in bits 0 to 6, MSB in
        // bits 8 to 14, drum kit in bit 31. Patch 0x00020105 asks for program 5, LSB 1 and MSB 2,
        // and so matches program 5 in bank 0x0201.
        if (candidate.program != (patch & 0xFF)) continue;
        if ((candidate.bank & 0x7F) != (patch >> 8 & 0xFF)) continue;
        if ((candidate.bank >> 8 & 0x7F) != (patch >> 16 & 0x7F)) continue;
        if ((candidate.bank >> 31) != (patch >> 31)) continue;
        return &candidate;
    }
    Dm_report(DmLogLevel_WARN, "DmBand: Instrument patch %d:%d not found in band '%s'", int(patch >> 8 & 0xFF),
              int(patch & 0xFF), DmInt_name(instrument->reference.name));
    return nullptr;
}

// Frees what the record holds, not the record itself, which lies in the band's array. The final
// reset makes a second call harmless.
void DmInstrument_free(DmInstrument* instrument) {
    if (!instrument) return;
    DmDls_release(instrument->dls);
    DmReference_free(&instrument->reference);
    *instrument = {};
}
