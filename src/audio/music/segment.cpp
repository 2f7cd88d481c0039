/*
 * Turns a segment file into one list of timed messages, and later fetches the bands and styles
 * they need. DmSegment_parse takes over the file buffer and passes each track to a parser chosen
 * by its body chunk; tempo, command, chord, style and band tracks all add to the same message
 * array. Styles are only named by the file, so DmSegment_download, run after parsing, resolves
 * them through the loader. A failed allocation in a track parser travels up as a result code to
 * the track list, which stops there. The segment is reference counted, and its last release frees
 * all it holds.
 */
#include "audio/music/segment.h"

#include <algorithm>
#include <cmath>

#include "audio/music/band.h"
#include "audio/music/loader.h"
#include "audio/music/music_time.h"
#include "audio/music/style.h"

namespace {

// The name for reports, where a null pointer must not reach a %s.
const char* DmInt_segmentName(const DmSegment* segment) { return segment->name ? segment->name : ""; }

DmResult DmInt_append(DmSegment* segment, const DmMessage& message) { return DmArray_add(&segment->messages, message); }

// Reads the item size of a track; 0 has no item count, so the track is
// skipped (with a report) and false returned.
bool DmInt_itemSize(DmRiff* chunk, std::uint32_t* size) {
    *size = DmRiff_readDword(chunk);
    // A chunk too short for the size word reads as 0 as well and is skipped the same way.
    if (*size != 0) return true;
    Dm_report(DmLogLevel_WARN, "DmSegment: Chunk %.4s:[%.4s] declares items of 0 bytes; skipped", chunk->id,
              chunk->type);
    // Moving to the end keeps DmRiff_reportDone from reporting the same track a second time.
    DmRiff_seek(chunk, chunk->length);
    return false;
}

// A track of fixed-size items, each read at the previous one's start plus
// the size the track declares; read_item fills an item's message and says
// whether it is kept.
DmResult DmInt_parseItemTrack(DmSegment* segment, DmRiff* chunk, bool (*read_item)(DmRiff*, DmMessage*)) {
    std::uint32_t size;
    if (!DmInt_itemSize(chunk, &size)) return DmResult_SUCCESS;
    const std::uint32_t start = chunk->position;
    // Rounds down, so a partial item at the end is not read: 70 bytes of 32-byte items give 2
    // items, and the caller reports the other 6 bytes.
    const std::uint32_t count = DmRiff_remaining(chunk) / size;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Seeking from the start each time makes the declared size count, not what read_item
        // consumed. With items of 40 bytes, the third is read at start + 80 even if only its first
        // 16 bytes are understood.
        DmRiff_seek(chunk, start + std::uint64_t(i) * size);
        DmMessage message{};
        // A refused item drops out alone; the ones after it are still read.
        if (!read_item(chunk, &message)) continue;
        const DmResult result = DmInt_append(segment, message);
        if (result != DmResult_SUCCESS) return result;
    }
    // The last read may have stopped short of its item's end. Moving there leaves only the bytes
    // of a partial item for the caller's report.
    DmRiff_seek(chunk, start + std::uint64_t(count) * size);
    return DmResult_SUCCESS;
}

// An item cut off by the chunk's end reads as tempo 0 and is refused by the same test as a bad
// value. The negated comparison also catches NaN, which compares false with everything.
bool DmInt_readTempo(DmRiff* chunk, DmMessage* message) {
    message->type = DmMessage_TEMPO;
    message->time = DmRiff_readDword(chunk);
    DmRiff_readDword(chunk);  // padding before the 64-bit tempo
    message->tempo_change.tempo = DmRiff_readDouble(chunk);
    // A tempo of 0 or less would stop music time or run it backwards.
    if (!(message->tempo_change.tempo > 0) || !std::isfinite(message->tempo_change.tempo)) {
        Dm_report(DmLogLevel_WARN, "DmSegment: Tempo %f at tick %u ignored", message->tempo_change.tempo,
                  message->time);
        return false;
    }
    return true;
}

bool DmInt_readCommand(DmRiff* chunk, DmMessage* message) {
    message->type = DmMessage_COMMAND;
    message->time = DmRiff_readDword(chunk);
    DmMessage_CommandChange& c = message->command_change;
    c.measure = DmRiff_readWord(chunk);
    c.beat = DmRiff_readByte(chunk);
    c.command = DmRiff_readByte(chunk);
    c.groove_level = DmRiff_readByte(chunk);
    c.groove_range = DmRiff_readByte(chunk);
    c.repeat_mode = DmRiff_readByte(chunk);
    // Values out of range fall back to 0 here and below instead of dropping the item, so the
    // command itself still takes effect.
    if (c.groove_range > 100) c.groove_range = 0;
    // Clearing the lowest bit makes half the range a whole number: 25 becomes 24, or 12 to each
    // side.
    c.groove_range &= ~1u;  // the range is spread evenly around the level
    if (c.repeat_mode > 5) c.repeat_mode = 0;
    return true;
}

// The order of the reads is the record's layout, 18 bytes in all; fields cut off by the chunk's
// end become 0.
void DmInt_parseSubChord(DmSubChord* sub, DmRiff* chunk) {
    sub->chord_pattern = DmRiff_readDword(chunk);
    sub->scale_pattern = DmRiff_readDword(chunk);
    sub->inversion_points = DmRiff_readDword(chunk);
    sub->levels = DmRiff_readDword(chunk);
    sub->chord_root = DmRiff_readByte(chunk);
    sub->scale_root = DmRiff_readByte(chunk);
}

// One "crdb" chunk: a chord and its sub-chords, each record read at the
// previous one's start plus the size the chunk declares for it.
DmResult DmInt_parseChord(DmSegment* segment, DmRiff* chunk) {
    const std::uint32_t chord_size = DmRiff_readDword(chunk);
    const std::uint32_t start = chunk->position;
    DmMessage message{};
    message.type = DmMessage_CHORD;
    DmMessage_ChordChange& c = message.chord_change;
    std::uint8_t name[32];
    // The name field is 32 bytes, or 16 UTF-16 units. The conversion ends at the first zero unit
    // and cuts a long name between characters; if the chunk is too short, the zeroed block gives
    // an empty name.
    DmRiff_read(chunk, name, sizeof name);
    Dm_utf16ToUtf8(c.name, sizeof c.name, name, 16);
    message.time = DmRiff_readDword(chunk);
    c.measure = DmRiff_readWord(chunk);
    c.beat = DmRiff_readByte(chunk);
    c.silent = DmRiff_readByte(chunk) == 1;
    // The sub-chord count lies behind the chord record, so the declared size decides where it is
    // read. Fields that a longer record adds are passed over.
    DmRiff_seek(chunk, start + std::uint64_t(chord_size));
    std::uint32_t count = DmRiff_readDword(chunk);
    const std::uint32_t sub_size = DmRiff_readDword(chunk);
    // With a chord size of 0 the count would have been read from the name's bytes, and with a
    // sub-chord size of 0 each pass of the loop would read the same record. A chord without
    // sub-chords needs no such size and is kept.
    if (chord_size == 0 || (sub_size == 0 && count != 0)) {
        Dm_report(DmLogLevel_WARN, "DmSegment: Chord with items of 0 bytes skipped");
        DmRiff_seek(chunk, chunk->length);
        // Success, so that the track's other chords are still read.
        return DmResult_SUCCESS;
    }
    if (count > DmMessage_MAX_SUBCHORDS) {
        Dm_report(DmLogLevel_WARN,
                  "DmMessage: Chord message reports too many sub-chords: got %d, expected at maximum %d", int(count),
                  int(DmMessage_MAX_SUBCHORDS));
        // The count is the loop's limit for indexing c.subchords, so it must be cut before the
        // loop runs.
        count = DmMessage_MAX_SUBCHORDS;
    }
    c.subchord_count = count;
    const std::uint32_t sub_start = chunk->position;
    for (std::uint32_t i = 0; i < count; ++i) {
        // With a declared size of 20, the third sub-chord is read at sub_start + 40, although its
        // fields take only 18 bytes.
        DmRiff_seek(chunk, sub_start + std::uint64_t(i) * sub_size);
        DmInt_parseSubChord(&c.subchords[i], chunk);
    }
    DmRiff_seek(chunk, chunk->length);  // sub-chords beyond the fourth are not used
    return DmInt_append(segment, message);
}

DmResult DmInt_parseChordTrack(DmSegment* segment, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "crdh", nullptr)) {
            // Read only to move the position, so that the report below stays quiet.
            DmRiff_readDword(&chunk);  // the key of the track, not used
        } else if (DmRiff_is(&chunk, "crdb", nullptr)) {
            const DmResult result = DmInt_parseChord(segment, &chunk);
            if (result != DmResult_SUCCESS) return result;
        }
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// One "LIST" "strf": the time and the reference of a style change.
DmResult DmInt_parseStyleItem(DmSegment* segment, DmRiff* list) {
    // Allocated on its own because the message holds just a pointer to it, which
    // DmSegment_download follows later to find the style.
    auto* reference = static_cast<DmReference*>(Dm_alloc(sizeof(DmReference)));
    if (!reference) return DmResult_MEMORY_EXHAUSTED;
    DmMessage message{};
    message.type = DmMessage_STYLE;
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "stmp", nullptr)) {
            message.time = DmRiff_readDword(&chunk);
        } else if (DmRiff_is(&chunk, "LIST", "DMRF")) {
            // A second reference list replaces the first: its texts are freed and cleared before
            // the record is filled again.
            DmReference_free(reference);
            DmReference_parse(reference, &chunk);
        }
        DmRiff_reportDone(&chunk);
    }
    // The segment's array takes the reference before the message points to it. If this fails the
    // reference is freed here; if the append below fails, it already belongs to the segment and
    // must not be freed again.
    DmResult result = DmArray_add(&segment->style_references, reference);
    if (result != DmResult_SUCCESS) {
        DmReference_freeItem(&reference);
        return result;
    }
    message.style_change.reference = reference;
    return DmInt_append(segment, message);
}

DmResult DmInt_parseStyleTrack(DmSegment* segment, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "LIST", "strf")) {
            const DmResult result = DmInt_parseStyleItem(segment, &chunk);
            if (result != DmResult_SUCCESS) return result;
        }
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// One "LIST" "lbnd": a time header and a band form.
DmResult DmInt_parseBandItem(DmSegment* segment, DmRiff* list) {
    DmMessage message{};
    message.type = DmMessage_BAND;
    DmBand* band = nullptr;
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "bdih", nullptr)) {
            message.time = DmRiff_readDword(&chunk);
        } else if (DmRiff_is(&chunk, "bd2h", nullptr)) {
            DmRiff_readDword(&chunk);  // the logical time
            // Of the two times in this header the second is kept. When both kinds of header are
            // present, the later one in the file sets the time.
            message.time = DmRiff_readDword(&chunk);
        } else if (DmRiff_is(&chunk, "RIFF", "DMBD")) {
            // A second band form replaces the first, whose reference would otherwise be lost.
            DmBand_release(band);
            band = nullptr;
            DmResult result = DmBand_create(&band);
            if (result == DmResult_SUCCESS) result = DmBand_parse(band, &chunk);
            if (result != DmResult_SUCCESS) {
                // The band is in no message yet, so its reference has to be given up here.
                DmBand_release(band);
                return result;
            }
        }
        DmRiff_reportDone(&chunk);
    }
    // A band item without a band changes nothing; a message without a band
    // would fail the download.
    if (!band) return DmResult_SUCCESS;
    // The message takes over the reference from DmBand_create without another retain, which is why
    // a failed append must release it.
    message.band_change.band = band;
    const DmResult result = DmInt_append(segment, message);
    if (result != DmResult_SUCCESS) DmBand_release(band);
    return result;
}

DmResult DmInt_parseBandTrack(DmSegment* segment, DmRiff* form) {
    DmRiff chunk;
    while (DmRiff_readChunk(form, &chunk)) {
        // Bands sit two lists deep: the form holds "lbdl" lists, and these hold one "lbnd" list
        // per band. Each level reports its own leftovers.
        if (DmRiff_is(&chunk, "LIST", "lbdl")) {
            DmRiff item;
            while (DmRiff_readChunk(&chunk, &item)) {
                if (DmRiff_is(&item, "LIST", "lbnd")) {
                    const DmResult result = DmInt_parseBandItem(segment, &item);
                    if (result != DmResult_SUCCESS) return result;
                }
                DmRiff_reportDone(&item);
            }
        }
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// One "RIFF" "DMTK": a header and one track body.
DmResult DmInt_parseTrack(DmSegment* segment, DmRiff* form) {
    DmRiff chunk;
    while (DmRiff_readChunk(form, &chunk)) {
        DmResult result = DmResult_SUCCESS;
        if (DmRiff_is(&chunk, "trkh", nullptr)) {
            // The header is read only to consume it. Which parser runs depends on the body chunk's
            // identifier below, not on this class.
            DmGuid class_id;
            DmGuid_parse(&class_id, &chunk);
            for (int i = 0; i < 4; ++i) DmRiff_readDword(&chunk);  // position, group, chunk and list type
        } else if (DmRiff_is(&chunk, "tetr", nullptr)) {
            result = DmInt_parseItemTrack(segment, &chunk, DmInt_readTempo);
        } else if (DmRiff_is(&chunk, "cmnd", nullptr)) {
            result = DmInt_parseItemTrack(segment, &chunk, DmInt_readCommand);
        } else if (DmRiff_is(&chunk, "LIST", "cord")) {
            result = DmInt_parseChordTrack(segment, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "sttr")) {
            result = DmInt_parseStyleTrack(segment, &chunk);
        } else if (DmRiff_is(&chunk, "RIFF", "DMBT")) {
            result = DmInt_parseBandTrack(segment, &chunk);
        }
        // A body of another kind matches no branch and keeps the success result. It is only
        // mentioned by the report below, so segments with other kinds of track still load.
        if (result != DmResult_SUCCESS) return result;
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

// Returns nothing, so a track that fails does not make DmSegment_parse fail.
void DmInt_parseTrackList(DmSegment* segment, DmRiff* list) {
    DmRiff chunk;
    while (DmRiff_readChunk(list, &chunk)) {
        if (DmRiff_is(&chunk, "RIFF", "DMTK") && DmInt_parseTrack(segment, &chunk) != DmResult_SUCCESS) {
            // Out of memory: what was read stays, the other tracks are left out.
            Dm_report(DmLogLevel_ERROR, "DmSegment: Tracks of segment '%s' abandoned", DmInt_segmentName(segment));
            return;
        }
        DmRiff_reportDone(&chunk);
    }
}

}  // namespace

DmResult DmSegment_create(DmSegment** segment) {
    if (!segment) return DmResult_INVALID_ARGUMENT;
    *segment = DmInt_new<DmSegment>();
    return *segment ? DmResult_SUCCESS : DmResult_MEMORY_EXHAUSTED;
}

// Hands back its argument, so a caller can retain and store in one expression; null passes
// through.
DmSegment* DmSegment_retain(DmSegment* segment) {
    if (segment) DmInt_retain(segment->references);
    return segment;
}

void DmSegment_release(DmSegment* segment) {
    if (!segment) {
        Dm_report(DmLogLevel_WARN, "DmSegment: NULL passed to `DmSegment_release`");
        return;
    }
    if (!DmInt_release(segment->references)) return;
    // The arrays go before the buffer, because records parsed from a file may point into it.
    DmArray_free(&segment->messages);
    DmArray_free(&segment->style_references);
    Dm_free(segment->name);
    Dm_free(segment->buffer);
    DmInt_delete(segment);
}

DmResult DmSegment_parse(DmSegment* segment, void* buffer, std::uint64_t length) {
    DmRiff riff;
    // The buffer changes hands in every case: the segment keeps it or it has been freed already,
    // so the caller must not free it after this call.
    const DmResult adopted = DmRiff_adopt(segment, &riff, buffer, length);
    if (adopted != DmResult_SUCCESS) return adopted;

    DmRiff chunk;
    while (DmRiff_readChunk(&riff, &chunk)) {
        if (DmRiff_is(&chunk, "segh", nullptr)) {
            // The six values follow the header's layout. A shorter header leaves the missing ones
            // at 0, and a longer one is reported below.
            segment->repeats = DmRiff_readDword(&chunk);
            segment->length = DmRiff_readDword(&chunk);
            segment->play_start = DmRiff_readDword(&chunk);
            segment->loop_start = DmRiff_readDword(&chunk);
            segment->loop_end = DmRiff_readDword(&chunk);
            segment->resolution = DmRiff_readDword(&chunk);
        } else if (DmRiff_is(&chunk, "guid", nullptr)) {
            DmGuid_parse(&segment->guid, &chunk);
        } else if (DmRiff_is(&chunk, "vers", nullptr)) {
            DmVersion_parse(&segment->version, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "UNFO")) {
            DmUnfo_parse(&segment->name, &chunk);
        } else if (DmRiff_is(&chunk, "LIST", "trkl")) {
            DmInt_parseTrackList(segment, &chunk);
        }
        DmRiff_reportDone(&chunk);
    }
    return DmResult_SUCCESS;
}

DmResult DmSegment_download(DmSegment* segment, DmLoader* loader) {
    if (!segment || !loader) return DmResult_INVALID_ARGUMENT;
    if (segment->downloaded) {
        Dm_report(DmLogLevel_INFO, "DmSegment: Skipping download of segment %s: Already downloaded",
                  DmInt_segmentName(segment));
        return DmResult_SUCCESS;
    }
    DmResult result = DmResult_SUCCESS;
    // Only band and style messages need the loader. The first failure ends the loop, so the
    // messages behind it are not visited.
    for (std::uint64_t i = 0; i < segment->messages.length && result == DmResult_SUCCESS; ++i) {
        DmMessage* message = &segment->messages.data[i];
        if (message->type == DmMessage_BAND) {
            result = DmBand_download(message->band_change.band, loader);
        } else if (message->type == DmMessage_STYLE) {
            DmMessage_StyleChange& change = message->style_change;
            // The loader is asked only when the message has no style yet; the style's own download
            // runs either way.
            if (!change.style) result = DmLoader_getStyle(loader, change.reference, &change.style);
            if (result == DmResult_SUCCESS) result = DmStyle_download(change.style, loader);
        }
    }
    segment->downloaded = true;
    return result;
}

const DmGuid* DmSegment_getGuid(DmSegment* segment) {
    if (!segment) {
        Dm_report(DmLogLevel_ERROR, "DmSegment: NULL passed to `DmSegment_getGuid`");
        return nullptr;
    }
    // Points into the segment, so it is valid only while the caller holds a reference.
    return &segment->guid;
}

const char* DmSegment_getName(DmSegment* segment) {
    if (!segment) {
        Dm_report(DmLogLevel_ERROR, "DmSegment: NULL passed to `DmSegment_getName`");
        return nullptr;
    }
    // The segment keeps ownership of the text. It is null when the file gave no name, so callers
    // must check before printing it.
    return segment->name;
}

std::uint32_t DmSegment_getRepeats(DmSegment* segment) {
    if (!segment) {
        Dm_report(DmLogLevel_ERROR, "DmSegment: NULL passed to `DmSegment_getRepeats`");
        return 0;
    }
    return segment->repeats;
}

// Adds up the stretches between tempo changes, each at the tempo in force, then the stretch after
// the last one. With a length of 3000 and one change at 1000, that is 1000 ticks at the starting
// tempo and 2000 at the new one. The result covers one pass from tick 0; repeats and loop points
// are not counted.
double DmSegment_getLength(DmSegment* segment) {
    if (!segment) {
        Dm_report(DmLogLevel_ERROR, "DmSegment: NULL passed to `DmSegment_getLength`");
        return 0;
    }
    // Only the segment's own tempos count, measured in quarter-note beats.
    const DmTimeSignature four_four{4, 4, 0};
    // In force until the first tempo message; a segment without any is measured wholly at this
    // value.
    double tempo = 100;
    double elapsed = 0;
    std::uint32_t mark = 0;
    for (std::uint64_t i = 0; i < segment->messages.length; ++i) {
        const DmMessage& m = segment->messages.data[i];
        if (m.type != DmMessage_TEMPO) continue;
        // Tempos of 0 or less stop or reverse time: they are ignored. Time
        // is only counted forwards and within the segment, so a tempo out of
        // order or after the end makes no length negative.
        if (!(m.tempo_change.tempo > 0) || !std::isfinite(m.tempo_change.tempo)) continue;
        // Cut to the segment's end: with a length of 3000, a change at 5000 closes the count at
        // 3000 with the old tempo, and nothing is left for the new one.
        const std::uint32_t at = std::min(m.time, segment->length);
        if (at > mark) {
            elapsed += (at - mark) / Dm_getTicksPerSecond(four_four, tempo);
            mark = at;
        }
        // Taken over even when no time was added: a change at tick 500 read after one at 1000
        // applies from 1000 on.
        tempo = m.tempo_change.tempo;
    }
    // `mark` never passes the length, thanks to the cut above, so the unsigned subtraction cannot
    // wrap.
    if (segment->length > mark) elapsed += (segment->length - mark) / Dm_getTicksPerSecond(four_four, tempo);
    // A tiny tempo gives a length too long to count in frames; 2^32 seconds
    // (136 years) is the most any caller can mean.
    return std::fmin(elapsed, 4294967296.0);
}
