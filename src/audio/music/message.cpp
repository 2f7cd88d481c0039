/*
 * Copies and frees event records while keeping reference counts in step: a copy duplicates the
 * whole record and then retains its band, style or segment, so each copy needs a free of its own.
 */
#include "audio/music/message.h"

#include "audio/music/band.h"
#include "audio/music/segment.h"
#include "audio/music/style.h"

// The destination is overwritten without being freed, so it must not still own a reference.
void DmMessage_copy(const DmMessage* source, DmMessage* destination, std::int64_t time) {
    if (!source || !destination) return;
    *destination = *source;
    if (time >= 0) destination->time = std::uint32_t(time);
    if (source->type == DmMessage_BAND) DmBand_retain(source->band_change.band);
    if (source->type == DmMessage_STYLE) DmStyle_retain(source->style_change.style);
    if (source->type == DmMessage_SEGMENT) DmSegment_retain(source->segment_change.segment);
}

void DmMessage_free(DmMessage* message) {
    if (!message) return;
    if (message->type == DmMessage_BAND) {
        DmBand_release(message->band_change.band);
        message->band_change.band = nullptr;
    } else if (message->type == DmMessage_STYLE) {
        DmStyle_release(message->style_change.style);
        message->style_change.style = nullptr;
    } else if (message->type == DmMessage_SEGMENT) {
        // A stop holds no segment, and releasing null would be reported.
        if (message->segment_change.segment) DmSegment_release(message->segment_change.segment);
        // Cleared so that a second free finds no segment to release.
        message->segment_change.segment = nullptr;
    }
}
