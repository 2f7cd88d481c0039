/*
 * Turns a RIFF style file into bands, parts and patterns, and manages the lifetime of the style
 * that owns them. DmStyle_parse walks the top-level chunks and hands each nested list to a reader,
 * which fills one record and adds it to the matching list of the style. Patterns refer to parts by
 * GUID, so the two kinds may come in either order, and DmStyle_findPart joins them afterwards. A
 * failing reader ends the parse at once; what was added before stays in the style until
 * DmStyle_release frees it.
 */
#include "audio/music/style.h"

#include "audio/music/loader.h"

namespace {

// Items of fixed size: the count the bytes hold, each item read at the
// previous one's start plus the size, so that the longer items of newer
// files are stepped over. Size 0 has no count: the list is skipped.
template <class T, class ReadItem>
DmResult DmInt_readItems(DmRiff* chunk, std::uint64_t* count, T** items, ReadItem read_item) {
    // A second list chunk of the same kind replaces the first, so the old array goes first.
    // Pointer and count are cleared together, which keeps them in agreement on each early return
    // below.
    Dm_free(*items);
    *items = nullptr;
    *count = 0;
    const std::uint32_t size = DmRiff_readDword(chunk);
    if (size == 0) {
        Dm_report(DmLogLevel_WARN, "DmStyle: Chunk %.4s declares items of 0 bytes; skipped", chunk->id);
        DmRiff_seek(chunk, chunk->length);
        return DmResult_SUCCESS;
    }
    const std::uint32_t start = chunk->position;
    // The division drops a cut-off last item: 50 bytes left with items of 22 bytes give 2 items,
    // and the last 6 bytes are not read.
    const std::uint32_t n = DmRiff_remaining(chunk) / size;
    if (n == 0) return DmResult_SUCCESS;
    *items = DmInt_allocArray<T>(n);
    if (!*items) return DmResult_MEMORY_EXHAUSTED;
    *count = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Seeking from the start for each item makes the position independent of how many bytes
        // read_item took. With start 4 and size 28, item 2 is read at 60.
        DmRiff_seek(chunk, start + std::uint64_t(i) * size);
        read_item(&(*items)[i], chunk);
    }
    DmRiff_seek(chunk, start + std::uint64_t(n) * size);
    return DmResult_SUCCESS;
}

// The reads follow the stored layout of 22 bytes, not the order or width of the struct's fields;
// each read moves the chunk on, so none may be moved or dropped.
void DmInt_readNote(DmNote* note, DmRiff* chunk) {
    note->grid_start = DmRiff_readDword(chunk);
    note->variation = DmRiff_readDword(chunk);
    note->duration = DmRiff_readDword(chunk);
    note->time_offset = DmRiff_readShort(chunk);
    note->music_value = DmRiff_readWord(chunk);
    note->velocity = DmRiff_readByte(chunk);
    // Only the time and duration ranges are stored in the compressed form; the velocity range
    // below is taken as it is.
    note->time_range = Dm_expandRange(DmRiff_readByte(chunk));
    note->duration_range = Dm_expandRange(DmRiff_readByte(chunk));
    note->velocity_range = DmRiff_readByte(chunk);
    note->inversion_id = DmRiff_readByte(chunk);
    note->play_mode_flags = DmRiff_readByte(chunk);
}

// Like DmInt_readNote, tied to the stored order: four dwords, four signed shorts and four bytes,
// 28 bytes in all.
void DmInt_readCurve(DmCurve* curve, DmRiff* chunk) {
    curve->grid_start = DmRiff_readDword(chunk);
    curve->variation = DmRiff_readDword(chunk);
    curve->duration = DmRiff_readDword(chunk);
    curve->reset_duration = DmRiff_readDword(chunk);
    curve->time_offset = DmRiff_readShort(chunk);
    curve->start_value = DmRiff_readShort(chunk);
    curve->end_value = DmRiff_readShort(chunk);
    curve->reset_value = DmRiff_readShort(chunk);
    curve->event_type = DmRiff_readByte(chunk);
    curve->curve_shape = DmRiff_readByte(chunk);
    curve->cc_number = DmRiff_readByte(chunk);
    curve->flags = DmRiff_readByte(chunk);
}

void DmInt_parsePartHeader(DmPart* part, DmRiff* chunk) {
    DmTimeSignature_parse(&part->time_signature, chunk);
    for (std::uint32_t& choice : part->variation_choices) choice = DmRiff_readDword(chunk);
    DmGuid_parse(&part->part_id, chunk);
    part->measures = DmRiff_readWord(chunk);
    part->play_mode_flags = DmRiff_readByte(chunk);
    part->invert_upper = DmRiff_readByte(chunk);
    part->invert_lower = DmRiff_readByte(chunk);
    DmRiff_readByte(chunk);  // a pad byte
}

// Chunks may come in any order and unknown ones are passed over. On failure the half-filled part
// is left to DmInt_parseRecord, which frees it.
DmResult DmInt_parsePart(DmPart* part, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        DmResult result = DmResult_SUCCESS;
        if (DmRiff_is(&chunk, "LIST", "UNFO")) {
            DmUnfo_parse(&part->name, &chunk);
        } else if (DmRiff_is(&chunk, "prth", nullptr)) {
            DmInt_parsePartHeader(part, &chunk);
        } else if (DmRiff_is(&chunk, "note", nullptr)) {
            result = DmInt_readItems(&chunk, &part->note_count, &part->notes, DmInt_readNote);
        } else if (DmRiff_is(&chunk, "crve", nullptr)) {
            result = DmInt_readItems(&chunk, &part->curve_count, &part->curves, DmInt_readCurve);
        }
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

DmResult DmInt_parsePartReference(DmPattern* pattern, DmRiff* list) {
    DmPartReference reference;
    DmPartReference_init(&reference);
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "prfc", nullptr)) {
            DmGuid_parse(&reference.part_id, &chunk);
            reference.logical_part_id = DmRiff_readWord(&chunk);
            reference.variation_lock_id = DmRiff_readByte(&chunk);
            reference.subchord_level = DmRiff_readByte(&chunk);
            reference.priority = DmRiff_readByte(&chunk);
            reference.random_variation = DmRiff_readByte(&chunk);
        } else if (DmRiff_is(&chunk, "LIST", "UNFO")) {
            DmUnfo_parse(&reference.name, &chunk);
        }
        DmRiff_reportDone(&chunk);
    }
    const DmResult result = DmArray_add(&pattern->parts, reference);
    // Once added, the reference and its name belong to the pattern's list. Until then this
    // function owns the name, so only the failure path frees it.
    if (result != DmResult_SUCCESS) DmPartReference_free(&reference);
    return result;
}

DmResult DmInt_parseRhythm(DmPattern* pattern, DmRiff* chunk) {
    Dm_free(pattern->rhythm);
    pattern->rhythm = nullptr;
    pattern->rhythm_count = 0;
    // The chunk is a bare array of dwords without an item size in front, unlike the note and curve
    // lists: 18 bytes hold 4 entries and the last 2 bytes are ignored.
    const std::uint32_t count = chunk->length / 4;
    if (count == 0) return DmResult_SUCCESS;
    pattern->rhythm = DmInt_allocArray<std::uint32_t>(count);
    if (!pattern->rhythm) return DmResult_MEMORY_EXHAUSTED;
    pattern->rhythm_count = count;
    for (std::uint32_t i = 0; i < count; ++i) pattern->rhythm[i] = DmRiff_readDword(chunk);
    return DmResult_SUCCESS;
}

// Works as DmInt_parsePart does, but each "pref" list adds one more part reference, while a
// repeated "rhtm" chunk replaces the rhythm.
DmResult DmInt_parsePattern(DmPattern* pattern, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        DmResult result = DmResult_SUCCESS;
        if (DmRiff_is(&chunk, "LIST", "UNFO")) {
            DmUnfo_parse(&pattern->name, &chunk);
        } else if (DmRiff_is(&chunk, "ptnh", nullptr)) {
            DmTimeSignature_parse(&pattern->time_signature, &chunk);
            pattern->groove_bottom = DmRiff_readByte(&chunk);
            pattern->groove_top = DmRiff_readByte(&chunk);
            pattern->embellishment = DmRiff_readWord(&chunk);
            pattern->measures = DmRiff_readWord(&chunk);
        } else if (DmRiff_is(&chunk, "rhtm", nullptr)) {
            result = DmInt_parseRhythm(pattern, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "pref")) {
            result = DmInt_parsePartReference(pattern, &chunk);
        }
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

DmResult DmInt_parseBand(DmStyle* style, DmRiff* chunk) {
    DmBand* band = nullptr;
    DmResult result = DmBand_create(&band);
    if (result != DmResult_SUCCESS) return result;
    result = DmBand_parse(band, chunk);
    if (result == DmResult_SUCCESS) result = DmArray_add(&style->bands, band);
    // On success the style's list takes over the reference that DmBand_create gave; on failure
    // nobody else holds the band, so it is released here.
    if (result != DmResult_SUCCESS) DmBand_release(band);
    return result;
}

// Parts and patterns are built on the stack and appended when whole; a
// failure frees the half-built record.
template <class T, void (*Release)(T*), class Parse>
DmResult DmInt_parseRecord(DmArray<T, Release>* list, DmRiff* chunk, void (*init)(T*), Parse parse) {
    T record;
    // Clearing comes before parsing because Release may run after any step and must find either
    // null or owned pointers.
    init(&record);
    DmResult result = parse(&record, chunk);
    if (result == DmResult_SUCCESS) result = DmArray_add(list, record);
    if (result != DmResult_SUCCESS) Release(&record);
    return result;
}

}  // namespace

// The offsets make the pieces join without a jump: 190 gives 190 and 191 gives 195, 212 gives 300
// and 213 gives 310, 232 gives 500 and 233 gives 550. The largest byte, 255, gives 1650.
std::uint32_t Dm_expandRange(std::uint8_t stored) {
    // Larger bytes stand for coarser steps: 1 tick up to 190, then 5, 10 and 50.
    const std::uint32_t v = stored;
    if (v <= 190) return v;
    if (v <= 212) return 5 * v - 760;
    if (v <= 232) return 10 * v - 1820;
    return 50 * v - 11100;
}

DmResult DmStyle_create(DmStyle** style) {
    if (!style) return DmResult_INVALID_ARGUMENT;
    *style = DmInt_new<DmStyle>();
    return *style ? DmResult_SUCCESS : DmResult_MEMORY_EXHAUSTED;
}

// Returns its argument, null included, so that a caller can retain and store in one expression.
DmStyle* DmStyle_retain(DmStyle* style) {
    if (style) DmInt_retain(style->references);
    return style;
}

void DmStyle_release(DmStyle* style) {
    // DmInt_release reports whether other holders remain; only the last one goes on to free the
    // contents.
    if (!style || !DmInt_release(style->references)) return;
    DmArray_free(&style->patterns);
    DmArray_free(&style->bands);
    DmArray_free(&style->parts);
    Dm_free(style->name);
    Dm_free(style->buffer);
    DmInt_delete(style);
}

// Fills the style step by step, so after a failure it holds the chunks read so far. The caller
// still has to release it, but must not free the buffer, which the style has taken over.
DmResult DmStyle_parse(DmStyle* style, void* buffer, std::uint64_t length) {
    DmRiff riff;
    const DmResult adopted = DmRiff_adopt(style, &riff, buffer, length);
    if (adopted != DmResult_SUCCESS) return adopted;

    DmRiff chunk;
    while (DmRiff_readChunk(&riff, &chunk)) {
        DmResult result = DmResult_SUCCESS;
        if (DmRiff_is(&chunk, "styh", nullptr)) {
            DmTimeSignature_parse(&style->time_signature, &chunk);
            style->tempo = DmRiff_readDouble(&chunk);
        } else if (DmRiff_is(&chunk, "guid", nullptr)) {
            DmGuid_parse(&style->guid, &chunk);
        } else if (DmRiff_is(&chunk, "vers", nullptr)) {
            DmVersion_parse(&style->version, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "UNFO")) {
            DmUnfo_parse(&style->name, &chunk);
        } else if (DmRiff_is(&chunk, "RIFF", "DMBD")) {
            // A band is a complete RIFF form nested in the style, hence "RIFF" here where parts
            // and patterns are "LIST".
            result = DmInt_parseBand(style, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "part")) {
            result = DmInt_parseRecord(&style->parts, &chunk, DmPart_init, DmInt_parsePart);
        } else if (DmRiff_is(&chunk, "LIST", "pttn")) {
            result = DmInt_parseRecord(&style->patterns, &chunk, DmPattern_init, DmInt_parsePattern);
        }
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

DmResult DmStyle_download(DmStyle* style, DmLoader* loader) {
    if (!style || !loader) return DmResult_INVALID_ARGUMENT;
    for (std::uint64_t i = 0; i < style->bands.length; ++i) {
        const DmResult result = DmBand_download(style->bands.data[i], loader);
        // Bands before the failing one stay downloaded; nothing is rolled back.
        if (result != DmResult_SUCCESS) return result;
    }
    return DmResult_SUCCESS;
}

// The result points into the style's own array, so it is valid only while the style lives and its
// part list is unchanged.
DmPart* DmStyle_findPart(DmStyle* style, const DmPartReference* reference) {
    if (!style || !reference) return nullptr;
    for (std::uint64_t i = 0; i < style->parts.length; ++i) {
        if (DmGuid_equals(&style->parts.data[i].part_id, &reference->part_id)) return &style->parts.data[i];
    }
    return nullptr;
}

// Counting stops at the first word whose low 28 bits are all clear, even if later words are set:
// 1, 0x10000000, 1 counts as 1. The limit of 32 is the size of the array.
std::uint32_t DmPart_getValidVariationCount(const DmPart* part) {
    if (!part) return 0;
    std::uint32_t count = 0;
    while (count < 32 && (part->variation_choices[count] & 0x0FFFFFFF) != 0) ++count;
    return count;
}

void DmPart_init(DmPart* part) { *part = {}; }

// Clearing the part after the frees leaves null pointers and zero counts, so freeing it twice does
// no harm.
void DmPart_free(DmPart* part) {
    if (!part) return;
    Dm_free(part->name);
    Dm_free(part->notes);
    Dm_free(part->curves);
    *part = {};
}

void DmPartReference_init(DmPartReference* reference) { *reference = {}; }

void DmPartReference_free(DmPartReference* reference) {
    if (!reference) return;
    Dm_free(reference->name);
    *reference = {};
}

void DmPattern_init(DmPattern* pattern) { *pattern = {}; }

// Also frees the part references the pattern holds, but not the parts themselves, which belong to
// the style.
void DmPattern_free(DmPattern* pattern) {
    if (!pattern) return;
    Dm_free(pattern->name);
    Dm_free(pattern->rhythm);
    DmArray_free(&pattern->parts);
    *pattern = {};
}
