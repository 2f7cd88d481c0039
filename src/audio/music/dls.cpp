/*
 * Reads a DLS collection from a RIFF buffer into instruments, regions, articulators, a pool table
 * and waves, and decodes the waves to floats. The collection owns the buffer and its waves point
 * into it, so a wave lives no longer than its collection. A region names an entry of the pool
 * table; the lookup turns that entry into a wave, which the decoder then takes. Counts declared in
 * headers limit the lists read after them, so a header has to precede its list. Lists count their
 * records as they go, so that after a failure the usual free routines clean up what was begun.
 */
#include "audio/music/dls.h"

#include <algorithm>
#include <cstring>

namespace {

// Predictor weights for the last two samples, in 256ths. The pair {512, -256} predicts 2 × sample1
// − sample2, the straight line through both.
constexpr std::int16_t kStandardCoefficients[7][2] = {
    {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232},
};

// Factors for the ADPCM step, in 256ths, indexed by the raw nibble and not by its signed code. A
// step of 100 becomes 300 after nibble 8 (768) and 89 after nibble 0 (230).
constexpr std::int32_t kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                          768, 614, 512, 409, 307, 230, 230, 230};

// The connection block of "art1" and "art2" chunks: four 16-bit codes and a
// 32-bit scale.
constexpr std::uint32_t kConnectionBytes = 12;

// Takes the count and the array by address because instruments and regions both hold such a pair.
// Both are reset, so the pair can be filled or freed again.
void DmInt_freeArticulators(std::uint32_t* count, DmDlsArticulator** articulators) {
    for (std::uint32_t i = 0; i < *count; ++i) DmDlsArticulator_free(&(*articulators)[i]);
    Dm_free(*articulators);
    *articulators = nullptr;
    *count = 0;
}

// Frees the records the count covers, then the array, and leaves the collection ready for another
// list.
void DmInt_freeInstruments(DmDls* dls) {
    for (std::uint32_t i = 0; i < dls->instrument_count; ++i) DmDlsInstrument_free(&dls->instruments[i]);
    Dm_free(dls->instruments);
    dls->instruments = nullptr;
    dls->instrument_count = 0;
}

const char* DmInt_yesNo(bool b) { return b ? "yes" : "no"; }

// Reads one 12-byte block. At level 1 the whole transform word is the type, so a word above 3 is
// reported and becomes 0.
void DmInt_parseConnection(DmDlsConnection* c, DmRiff* view, std::uint8_t level) {
    c->source = DmRiff_readWord(view);
    c->control = DmRiff_readWord(view);
    c->destination = DmRiff_readWord(view);
    const std::uint16_t transform = DmRiff_readWord(view);
    c->scale = DmRiff_readInt(view);
    if (level == 1) {
        // Level 1 has one transform, which is also the source's.
        c->transform = DmDls_convertArticulatorTransform(transform, false, false);
        c->control_transform = 0;
        c->source_transform = c->transform;
        return;
    }
    // Level 2 packs three transforms into the word: the output's type in bits 0 to 3, the
    // control's in 4 to 7 with its flags in 8 and 9, the source's in 10 to 13 with its flags in 14
    // and 15. 0x4021 gives output type 1, control type 2, and source type 0 with the bipolar flag.
    c->transform = DmDls_convertArticulatorTransform(transform & 0xF, false, false);
    c->control_transform =
        DmDls_convertArticulatorTransform(transform >> 4 & 0xF, transform >> 8 & 1, transform >> 9 & 1);
    c->source_transform =
        DmDls_convertArticulatorTransform(transform >> 10 & 0xF, transform >> 14 & 1, transform >> 15 & 1);
}

// An "art1" or "art2" chunk.
DmResult DmInt_parseArticulator(DmDlsArticulator* articulator, DmRiff* chunk) {
    // The chunk's own id sets the level, not the list it stands in.
    articulator->level = DmRiff_is(chunk, "art2", nullptr) ? 2 : 1;
    DmRiff_readDword(chunk);  // the header's size
    std::uint32_t count = DmRiff_readDword(chunk);
    // Checked before the allocation: a hostile count would ask for gigabytes.
    count = std::min(count, DmRiff_remaining(chunk) / kConnectionBytes);
    // With 30 bytes left at most two blocks fit, whatever count was declared. A count of 0 is no
    // error and leaves the connections null.
    if (count != 0) {
        articulator->connections = DmInt_allocArray<DmDlsConnection>(count);
        if (!articulator->connections) {
            Dm_report(DmLogLevel_FATAL, "DmDls: Failed to allocate %d connection blocks for articulator", int(count));
            return DmResult_MEMORY_EXHAUSTED;
        }
    }
    // Set only once the array exists, so the count never speaks for a null pointer.
    articulator->connection_count = count;
    for (std::uint32_t i = 0; i < count; ++i)
        DmInt_parseConnection(&articulator->connections[i], chunk, articulator->level);
    return DmResult_SUCCESS;
}

// A "LIST" "lart" or "lar2" at instrument or region level. The first list
// read stays unless a "lar2" list comes later: Level 2 articulation wins over
// Level 1 whatever the order.
DmResult DmInt_parseArticulators(std::uint32_t* count, DmDlsArticulator** articulators, DmRiff* list) {
    const bool level2 = DmRiff_is(list, "LIST", "lar2");
    // Of the lists "lart", "lart", "lar2" the first is read, the second skipped, and the third
    // replaces the first. A later "lar2" also replaces an earlier one.
    if (*count != 0 && !level2) {
        DmRiff_seek(list, list->length);  // ignored on purpose, not left unread
        return DmResult_SUCCESS;
    }
    // Has to come before the new array is stored, or the old articulators would leak.
    DmInt_freeArticulators(count, articulators);

    const std::uint32_t n = DmRiff_chunks(list);
    if (n == 0) return DmResult_SUCCESS;
    DmDlsArticulator* array = DmInt_allocArray<DmDlsArticulator>(n);
    if (!array) return DmResult_MEMORY_EXHAUSTED;
    *articulators = array;
    DmRiff chunk;
    for (std::uint32_t i = 0; i < n && DmRiff_readChunk(list, &chunk); ++i) {
        *count = i + 1;  // what is filled in is freed with the record
        // The count already covers this element, which is still all zero and can be freed like the
        // others.
        if (!DmRiff_is(&chunk, "art1", nullptr) && !DmRiff_is(&chunk, "art2", nullptr)) return DmResult_FILE_CORRUPT;
        const DmResult result = DmInt_parseArticulator(&array[i], &chunk);
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// Serves regions and waves alike, since both can carry a "wsmp" chunk.
void DmInt_parseWaveSample(DmDlsWaveSample* sample, DmRiff* view) {
    // The size includes this field. The fields read up to the loop count take 20 bytes (4 + 2 + 2
    // + 4 + 4 + 4), so a size of 24 skips four more bytes before the loops, and a size below 20
    // leaves the position where it is.
    const std::uint32_t header_size = DmRiff_readDword(view);
    // Tells a chunk that was read from one that was absent, as zero is a possible value for the
    // other fields too.
    sample->present = true;
    sample->unity_note = DmRiff_readWord(view);
    sample->fine_tune = DmRiff_readShort(view);
    sample->attenuation = DmRiff_readInt(view);
    const std::uint32_t options = DmRiff_readDword(view);
    sample->no_truncation = options & 1;
    sample->no_compression = options & 2;
    const std::uint32_t loops = DmRiff_readDword(view);
    // The loops follow the header, whose size the chunk states.
    if (header_size >= 20) DmRiff_seek(view, header_size);
    sample->looping = loops != 0;
    if (!sample->looping) return;
    DmRiff_readDword(view);  // the loop record's size
    // Only loop type 1 sets this; other types are taken as an ordinary loop.
    sample->release_loop = DmRiff_readDword(view) == 1;
    sample->loop_start = DmRiff_readDword(view);
    sample->loop_length = DmRiff_readDword(view);
    DmRiff_seek(view, view->length);  // further loops are not used
}

// The chunks may come in any order, and one that is missing leaves its fields as DmDlsRegion_init
// set them.
DmResult DmInt_parseRegion(DmDlsRegion* region, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "rgnh", nullptr)) {
            region->key_low = DmRiff_readWord(&chunk);
            region->key_high = DmRiff_readWord(&chunk);
            region->velocity_low = DmRiff_readWord(&chunk);
            region->velocity_high = DmRiff_readWord(&chunk);
            region->self_non_exclusive = DmRiff_readWord(&chunk) & 1;
            region->key_group = DmRiff_readWord(&chunk);
        } else if (DmRiff_is(&chunk, "wsmp", nullptr)) {
            DmInt_parseWaveSample(&region->sample, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "INFO")) {
            DmInfo_parse(&region->info, &chunk);
        } else if (DmRiff_is(&chunk, "wlnk", nullptr)) {
            const std::uint16_t options = DmRiff_readWord(&chunk);
            region->phase_master = options & 1;
            region->multichannel = options & 2;
            region->phase_group = DmRiff_readWord(&chunk);
            region->channel = DmRiff_readDword(&chunk);
            // An index into the pool table, not into the waves: DmDls_findWave makes the step
            // between them.
            region->table_index = DmRiff_readDword(&chunk);
        } else if (DmRiff_is(&chunk, "LIST", "lart") || DmRiff_is(&chunk, "LIST", "lar2")) {
            const DmResult result = DmInt_parseArticulators(&region->articulator_count, &region->articulators, &chunk);
            if (result != DmResult_SUCCESS) return result;
        }
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// Replaces the regions of an earlier list. With five declared and three present, three are read;
// with two declared and three present, two are.
DmResult DmInt_parseRegions(DmDlsInstrument* instrument, DmRiff* list, std::uint32_t declared) {
    for (std::uint32_t i = 0; i < instrument->region_count; ++i) DmDlsRegion_free(&instrument->regions[i]);
    Dm_free(instrument->regions);
    instrument->regions = nullptr;
    instrument->region_count = 0;
    // The header's count, cut to the regions present.
    const std::uint32_t count = std::min(declared, DmRiff_chunks(list));
    if (count == 0) return DmResult_SUCCESS;
    instrument->regions = DmInt_allocArray<DmDlsRegion>(count);
    if (!instrument->regions) return DmResult_MEMORY_EXHAUSTED;
    DmRiff chunk;
    for (std::uint32_t i = 0; i < count && DmRiff_readChunk(list, &chunk); ++i) {
        // Counted before it is parsed, so that a region that fails halfway is freed with the
        // instrument.
        instrument->region_count = i + 1;
        if (!DmRiff_is(&chunk, "LIST", "rgn ") && !DmRiff_is(&chunk, "LIST", "rgn2")) return DmResult_FILE_CORRUPT;
        DmDlsRegion_init(&instrument->regions[i]);
        const DmResult result = DmInt_parseRegion(&instrument->regions[i], &chunk);
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// On failure the instrument keeps what was read, and its owner frees it through the collection's
// count.
DmResult DmInt_parseInstrument(DmDlsInstrument* instrument, DmRiff* list) {
    // region_count counts the regions read, never more than the array holds.
    std::uint32_t declared_regions = 0;
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        DmResult result = DmResult_SUCCESS;
        if (DmRiff_is(&chunk, "insh", nullptr)) {
            // Stays 0 until this chunk is read, so a region list that comes before it yields no
            // regions.
            declared_regions = DmRiff_readDword(&chunk);
            instrument->bank = DmRiff_readDword(&chunk);
            instrument->program = DmRiff_readDword(&chunk);
        } else if (DmRiff_is(&chunk, "dlid", nullptr)) {
            DmGuid_parse(&instrument->guid, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "INFO")) {
            DmInfo_parse(&instrument->info, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "lrgn")) {
            result = DmInt_parseRegions(instrument, &chunk, declared_regions);
        } else if (DmRiff_is(&chunk, "LIST", "lart") || DmRiff_is(&chunk, "LIST", "lar2")) {
            result = DmInt_parseArticulators(&instrument->articulator_count, &instrument->articulators, &chunk);
        }
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// Follows the same pattern one level up: the count from "colh" is cut to the chunks present, and
// each record is counted before it is filled.
DmResult DmInt_parseInstruments(DmDls* dls, DmRiff* list, std::uint32_t declared) {
    DmInt_freeInstruments(dls);
    const std::uint32_t count = std::min(declared, DmRiff_chunks(list));
    if (count == 0) return DmResult_SUCCESS;
    dls->instruments = DmInt_allocArray<DmDlsInstrument>(count);
    if (!dls->instruments) return DmResult_MEMORY_EXHAUSTED;
    DmRiff chunk;
    for (std::uint32_t i = 0; i < count && DmRiff_readChunk(list, &chunk); ++i) {
        dls->instrument_count = i + 1;
        if (!DmRiff_is(&chunk, "LIST", "ins ")) return DmResult_FILE_CORRUPT;
        DmDlsInstrument_init(&dls->instruments[i]);
        const DmResult result = DmInt_parseInstrument(&dls->instruments[i], &chunk);
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// The table is a copy on the heap, separate from the buffer, and so needs its own free.
void DmInt_clearPoolTable(DmDls* dls) {
    Dm_free(dls->pool_table);
    dls->pool_table = nullptr;
    dls->pool_table_count = 0;
}

DmResult DmInt_parsePoolTable(DmDls* dls, DmRiff* chunk) {
    DmInt_clearPoolTable(dls);
    DmRiff_readDword(chunk);  // the header's size
    std::uint32_t count = DmRiff_readDword(chunk);
    // An entry takes four bytes, so 10 bytes left hold two entries at most.
    count = std::min(count, DmRiff_remaining(chunk) / 4);
    if (count != 0) {
        dls->pool_table = DmInt_allocArray<std::uint32_t>(count);
        if (!dls->pool_table) {
            Dm_report(DmLogLevel_FATAL, "Dls: Failed to allocate %d pool-table items", int(count));
            return DmResult_MEMORY_EXHAUSTED;
        }
    }
    dls->pool_table_count = count;
    // The entries are offsets into the wave pool, kept in table order because regions refer to
    // them by index.
    for (std::uint32_t i = 0; i < count; ++i) dls->pool_table[i] = DmRiff_readDword(chunk);
    Dm_report(DmLogLevel_TRACE, "Dls: pool-table-size=%d", int(count));
    return DmResult_SUCCESS;
}

// The first five fields are common to both formats; what follows depends on the format tag.
void DmInt_parseFormat(DmDlsWave* wave, DmRiff* chunk) {
    wave->format = DmRiff_readWord(chunk);
    wave->channels = DmRiff_readWord(chunk);
    wave->sample_rate = DmRiff_readDword(chunk);
    wave->bytes_per_second = DmRiff_readDword(chunk);
    wave->block_align = DmRiff_readWord(chunk);
    if (wave->format == DmDlsWave_PCM) {
        wave->bits_per_sample = DmRiff_readWord(chunk);
        DmRiff_readWord(chunk);  // the size of an extension PCM does not have
        return;
    }
    // The wave stays in the pool with this tag, and DmDls_decodeSamples gives no samples for it.
    if (wave->format != DmDlsWave_ADPCM) {
        Dm_report(DmLogLevel_ERROR, "DmDls: Unknown Wave Format: %d", int(wave->format));
        return;
    }
    wave->bits_per_sample = DmRiff_readWord(chunk);
    DmRiff_readWord(chunk);  // the extension's size
    wave->samples_per_block = DmRiff_readWord(chunk);
    const std::uint16_t pairs = DmRiff_readWord(chunk);
    // Seven pairs are taken from the file as they stand, even if they differ from the standard
    // ones.
    if (pairs == 7) {
        for (auto& pair : wave->coefficients) {
            pair[0] = DmRiff_readShort(chunk);
            pair[1] = DmRiff_readShort(chunk);
        }
        return;
    }
    // With any other count the standard pairs fill the table, so that predictors 0 to 6, the ones
    // the decoder accepts, have weights to use.
    std::memcpy(wave->coefficients, kStandardCoefficients, sizeof kStandardCoefficients);
    Dm_report(DmLogLevel_DEBUG, "DmDls: Invalid ADPCM coefficient count: %d", int(pairs));
    DmRiff_seek(chunk, chunk->length);  // the pairs it has are not used
}

// Names the chunk kinds that are known but not needed. The wave parser passes over them before it
// reaches DmRiff_reportDone.
bool DmInt_isSkippedWaveChunk(const DmRiff* chunk) {
    static const char* const kSkipped[] = {"wavh", "wavu", "smpl", "wvst", "cue ", "PAD ", "inst"};
    for (const char* id : kSkipped) {
        if (DmRiff_is(chunk, id, nullptr)) return true;
    }
    return DmRiff_is(chunk, "LIST", "adtl");
}

void DmInt_parseWave(DmDlsWave* wave, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmInt_isSkippedWaveChunk(&chunk)) continue;
        if (DmRiff_is(&chunk, "LIST", "INFO")) {
            DmInfo_parse(&wave->info, &chunk);
        } else if (DmRiff_is(&chunk, "guid", nullptr)) {
            DmGuid_parse(&wave->guid, &chunk);
        } else if (DmRiff_is(&chunk, "data", nullptr)) {
            // Points into the collection's buffer without a copy, which is why the buffer has to
            // be kept after parsing.
            wave->data = chunk.data;
            wave->data_length = chunk.length;
            // The samples are not read here but at decoding, so the chunk does not go through
            // DmRiff_reportDone.
            continue;
        } else if (DmRiff_is(&chunk, "wsmp", nullptr)) {
            DmInt_parseWaveSample(&wave->sample, &chunk);
        } else if (DmRiff_is(&chunk, "fmt ", nullptr)) {
            DmInt_parseFormat(wave, &chunk);
        }
        DmRiff_reportDone(&chunk);
    }
}

// Frees the array without visiting its waves, whose sample data belongs to the buffer.
void DmInt_clearWavePool(DmDls* dls) {
    Dm_free(dls->waves);
    dls->waves = nullptr;
    dls->wave_count = 0;
}

DmResult DmInt_parseWavePool(DmDls* dls, DmRiff* list) {
    DmInt_clearWavePool(dls);
    const std::uint32_t count = DmRiff_chunks(list);
    if (count == 0) return DmResult_SUCCESS;
    dls->waves = DmInt_allocArray<DmDlsWave>(count);
    if (!dls->waves) {
        Dm_report(DmLogLevel_FATAL, "Dls: Failed to allocate %d wave-pool items", int(count));
        return DmResult_MEMORY_EXHAUSTED;
    }
    // Unlike the instrument lists, the full count is set at once. A slot that cannot be filled
    // stays empty but keeps its place, because DmDls_findWave goes by position and a removed slot
    // would shift all later waves.
    dls->wave_count = count;
    DmRiff chunk;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!DmRiff_readChunk(list, &chunk)) {
            Dm_report(DmLogLevel_DEBUG, "Dls: Expected wave-pool chunk, didn't get one");
            continue;
        }
        if (!DmRiff_is(&chunk, "LIST", "wave")) {
            Dm_report(DmLogLevel_DEBUG, "Dls: Expected wave-pool chunk to be of type 'wave'; got '%.4s'", chunk.type);
            continue;
        }
        DmInt_parseWave(&dls->waves[i], &chunk);
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// Joins two little-endian bytes, the low one first, and takes the result as signed: FF 7F gives
// 32767 and 00 80 gives -32768.
std::int32_t DmInt_loadShort(const std::uint8_t* p) { return std::int16_t(std::uint16_t(p[0] | p[1] << 8)); }

// One block of a mono Microsoft ADPCM wave into `samples_per_block` floats.
void DmInt_decodeAdpcmBlock(const DmDlsWave* wave, const std::uint8_t* block, float* output,
                            std::uint32_t samples_per_block) {
    // The block begins with seven bytes: the predictor, then the step, the newer sample and the
    // older one at two bytes each. The predictor indexes the table unchecked here, since
    // DmInt_decodeAdpcm has tested it.
    const std::int16_t* coefficients = wave->coefficients[block[0]];
    std::int64_t delta = DmInt_loadShort(block + 1);
    std::int32_t sample1 = DmInt_loadShort(block + 3);
    std::int32_t sample2 = DmInt_loadShort(block + 5);
    // The older sample plays first, so sample2 goes out before sample1.
    output[0] = float(sample2) / 32767;
    output[1] = float(sample1) / 32767;
    for (std::uint32_t n = 2; n < samples_per_block; ++n) {
        // Each byte holds two samples, the high nibble first: n = 2 and n = 3 share byte 7, and n
        // = 4 starts byte 8.
        const std::uint8_t byte = block[7 + (n - 2) / 2];
        const std::uint8_t nibble = n % 2 == 0 ? byte >> 4 : byte & 0x0F;
        // The nibble is a signed 4-bit number: 7 stays 7, 8 becomes -8 and 15 becomes -1.
        const std::int32_t code = nibble >= 8 ? nibble - 16 : nibble;
        // 64-bit sums: two products of 16-bit values overflow 32 bits at the
        // extremes. The prediction rounds down (an arithmetic shift), as the
        // encoders do: rounding toward zero drifts away from what they meant
        // by up to some 70 LSB within a block of falling samples.
        const std::int64_t sum = std::int64_t(sample1) * coefficients[0] + std::int64_t(sample2) * coefficients[1];
        // Adding 255 before the division rounds negative sums down: -1 gives -1, -256 gives -1 and
        // -257 gives -2. A plain division would turn -1 into 0.
        const std::int64_t prediction = sum >= 0 ? sum / 256 : -((-sum + 255) / 256);
        const std::int64_t next = std::clamp<std::int64_t>(prediction + code * delta, -32768, 32767);
        output[n] = float(next) / 32767;
        // The older sample has to be replaced first, or both would hold the new value.
        sample2 = sample1;
        sample1 = std::int32_t(next);
        // Hostile data could grow the step without bound: keep it in 32 bits.
        delta = std::clamp<std::int64_t>(delta * kAdaptation[nibble] / 256, 16, 0x7FFFFFFF);
    }
}

// Returns the number of floats written, or the number needed when there is no room to write to. A
// wave it cannot decode gives 0.
std::uint64_t DmInt_decodeAdpcm(const DmDlsWave* wave, float* output, std::uint64_t capacity) {
    if (wave->channels > 1) {
        Dm_report(DmLogLevel_ERROR, "DmDls: Attempted to decode ADPCM with %d channels; only mono is supported!",
                  int(wave->channels));
        return 0;
    }
    const std::uint32_t align = wave->block_align;
    // The header alone takes 7 bytes: a smaller block holds no samples (and
    // 2 × alignment − 12 would turn negative).
    if (align < 7) {
        Dm_report(DmLogLevel_ERROR, "DmDls: ADPCM block alignment %u cannot hold a block", align);
        return 0;
    }
    // Two samples stand in the header and two in each byte after it: 2 + 2 × (align − 7). A block
    // of 256 bytes gives 500 samples, one of 7 bytes just the two.
    const std::uint32_t per_block = 2 * align - 12;
    // A partial block at the end is dropped: 1000 bytes at an alignment of 256 make three blocks.
    const std::uint32_t blocks = wave->data ? wave->data_length / align : 0;
    // All predictors are checked before anything is written, so a bad block late in the wave
    // leaves the output untouched. The pass also runs when only the size is asked for, so both
    // kinds of call refuse the same waves.
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint8_t predictor = wave->data[std::uint64_t(b) * align];
        if (predictor >= 7) {
            Dm_report(DmLogLevel_ERROR, "DmDls: ADPCM block %u names predictor %u of 7; the wave is not decoded", b,
                      predictor);
            return 0;
        }
    }
    if (!output || capacity == 0) return std::uint64_t(blocks) * per_block;
    std::uint64_t written = 0;
    // Only whole blocks are written: at 500 samples each, room for 1200 takes two blocks and the
    // call returns 1000. The subtraction cannot wrap, because written never exceeds the capacity.
    for (std::uint32_t b = 0; b < blocks && capacity - written >= per_block; ++b) {
        DmInt_decodeAdpcmBlock(wave, wave->data + std::uint64_t(b) * align, output + written, per_block);
        written += per_block;
    }
    return written;
}

}  // namespace

// The caller receives the first reference and gives it back with DmDls_release.
DmResult DmDls_create(DmDls** dls) {
    if (!dls) return DmResult_INVALID_ARGUMENT;
    *dls = DmInt_new<DmDls>();
    return *dls ? DmResult_SUCCESS : DmResult_MEMORY_EXHAUSTED;
}

DmDls* DmDls_retain(DmDls* dls) {
    if (dls) DmInt_retain(dls->references);
    return dls;
}

// The last release also frees the buffer, so waves obtained from DmDls_findWave must not be used
// after it.
void DmDls_release(DmDls* dls) {
    if (!dls || !DmInt_release(dls->references)) return;
    DmInt_freeInstruments(dls);
    Dm_free(dls->pool_table);
    Dm_free(dls->waves);
    Dm_free(dls->buffer);
    DmInt_delete(dls);
}

// Takes over the buffer whatever the outcome: it is freed here on a null collection or a bad
// header and kept by the collection otherwise. It must therefore come from the library's heap, and
// the caller must not free it.
DmResult DmDls_parse(DmDls* dls, void* buffer, std::uint64_t length) {
    if (!dls) {
        Dm_free(buffer);
        return DmResult_INVALID_ARGUMENT;
    }
    DmRiff riff;
    // Tested before the old contents are dropped, so a buffer that is refused leaves the
    // collection as it was.
    if (!DmRiff_init(&riff, buffer, length)) {
        Dm_report(DmLogLevel_FATAL, "Dls: File corrupted");
        Dm_free(buffer);
        return DmResult_FILE_CORRUPT;
    }
    // A collection read twice starts over: its records point into the old buffer.
    DmInt_freeInstruments(dls);
    DmInt_clearPoolTable(dls);
    DmInt_clearWavePool(dls);
    Dm_free(dls->buffer);
    dls->buffer = static_cast<std::uint8_t*>(buffer);

    // Stays 0 until "colh" is read; an instrument list that comes earlier yields no instruments.
    std::uint32_t declared_instruments = 0;
    DmRiff chunk;
    while (DmRiff_readChunk(&riff, &chunk)) {
        DmResult result = DmResult_SUCCESS;
        if (DmRiff_is(&chunk, "dlid", nullptr)) {
            DmGuid_parse(&dls->guid, &chunk);
            const std::uint8_t* g = dls->guid.data;
            Dm_report(DmLogLevel_TRACE,
                      "Dls: guid={%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g[0], g[1],
                      g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
        } else if (DmRiff_is(&chunk, "vers", nullptr)) {
            DmVersion_parse(&dls->version, &chunk);
            const DmVersion v = dls->version;
            Dm_report(DmLogLevel_TRACE, "Dls: version=%llu.%llu.%llu.%llu", (unsigned long long)(v.ms >> 16 & 0xFF),
                      (unsigned long long)(v.ms & 0xFF), (unsigned long long)(v.ls >> 16 & 0xFF),
                      (unsigned long long)(v.ls & 0xFF));
        } else if (DmRiff_is(&chunk, "colh", nullptr)) {
            declared_instruments = DmRiff_readDword(&chunk);
            Dm_report(DmLogLevel_TRACE, "Dls: indicated-instrument-count=%llu",
                      (unsigned long long)declared_instruments);
        } else if (DmRiff_is(&chunk, "LIST", "INFO")) {
            DmInfo_parse(&dls->info, &chunk);
        } else if (DmRiff_is(&chunk, "ptbl", nullptr)) {
            result = DmInt_parsePoolTable(dls, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "lins")) {
            result = DmInt_parseInstruments(dls, &chunk, declared_instruments);
        } else if (DmRiff_is(&chunk, "LIST", "wvpl")) {
            result = DmInt_parseWavePool(dls, &chunk);
        }
        // What was read up to here stays in the collection, the buffer included, until it is
        // released or parsed again.
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// The table holds offsets while the waves lie in file order, so a wave's position is the number of
// table offsets below its own. In the table {800, 0, 400}, index 2 has offset 400 with one smaller
// entry, which gives waves[1]. This relies on the table naming each wave of the pool once.
const DmDlsWave* DmDls_findWave(const DmDls* dls, std::uint32_t table_index) {
    if (!dls || table_index >= dls->pool_table_count) return nullptr;
    const std::uint32_t offset = dls->pool_table[table_index];
    std::uint32_t position = 0;
    for (std::uint32_t i = 0; i < dls->pool_table_count; ++i) position += dls->pool_table[i] < offset;
    // A table that names more waves than the pool holds can lead past the end, which gives null.
    return position < dls->wave_count ? &dls->waves[position] : nullptr;
}

// Call it first with a null output to learn how many floats are needed, then again with a buffer
// of that size.
std::uint64_t DmDls_decodeSamples(const DmDlsWave* wave, float* output, std::uint64_t capacity) {
    if (!wave) return 0;
    if (wave->format == DmDlsWave_ADPCM) return DmInt_decodeAdpcm(wave, output, capacity);
    if (wave->format != DmDlsWave_PCM || !wave->data) return 0;
    // Two bytes make one sample, and the samples of all channels are counted together; an odd last
    // byte is ignored.
    const std::uint64_t count = wave->data_length / 2;
    if (!output) return count;
    const std::uint64_t n = std::min(count, capacity);
    // Dividing by 32767 maps the largest sample to exactly 1, while -32768 comes out slightly
    // below -1.
    for (std::uint64_t i = 0; i < n; ++i) output[i] = float(DmInt_loadShort(wave->data + 2 * i)) / 32767;
    return n;
}

// Packs the type and its two flags into one byte. A type above 3 becomes 0 and loses its flags as
// well.
std::uint8_t DmDls_convertArticulatorTransform(std::uint32_t type, bool bipolar, bool inverted) {
    if (type > 3) {
        Dm_report(DmLogLevel_DEBUG, "DmDls: Unsupported articulator transform; type=%d bipolar=%s inverted=%s",
                  int(type), DmInt_yesNo(bipolar), DmInt_yesNo(inverted));
        return 0;
    }
    return std::uint8_t(type + (bipolar ? DmDlsTransform_BIPOLAR : 0) + (inverted ? DmDlsTransform_INVERTED : 0));
}

// Overwrites the record without freeing anything, so it is meant for one that owns nothing yet;
// DmDlsInstrument_free is for the others.
void DmDlsInstrument_init(DmDlsInstrument* instrument) { *instrument = {}; }

void DmDlsInstrument_free(DmDlsInstrument* instrument) {
    if (!instrument) return;
    // The regions own articulators of their own, so they are freed one by one before the array
    // that holds them.
    for (std::uint32_t i = 0; i < instrument->region_count; ++i) DmDlsRegion_free(&instrument->regions[i]);
    Dm_free(instrument->regions);
    DmInt_freeArticulators(&instrument->articulator_count, &instrument->articulators);
    *instrument = {};
}

void DmDlsRegion_init(DmDlsRegion* region) { *region = {}; }

// Leaves the region empty but in place, since its memory is part of the instrument's array.
void DmDlsRegion_free(DmDlsRegion* region) {
    if (!region) return;
    DmInt_freeArticulators(&region->articulator_count, &region->articulators);
    *region = {};
}

void DmDlsArticulator_init(DmDlsArticulator* articulator) { *articulator = {}; }

void DmDlsArticulator_free(DmDlsArticulator* articulator) {
    if (!articulator) return;
    // The connections are one plain array whose elements own nothing, so a single free is enough.
    Dm_free(articulator->connections);
    *articulator = {};
}
