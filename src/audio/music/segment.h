#pragma once
// Segments: one piece of music, a header with length, repeats and loop
// points, and tracks whose items (tempos, commands, chords, style and band
// changes) become messages. Downloading a segment fetches the styles and DLS
// collections its messages name.
#include <cstdint>

#include "audio/music/common.h"
#include "audio/music/message.h"
#include "audio/music/riff.h"

inline void DmReference_freeItem(DmReference** reference) {
    DmReference_free(*reference);
    Dm_free(*reference);
}
// References live on the heap one by one, so that messages can point at them.
using DmReferenceList = DmArray<DmReference*, DmReference_freeItem>;

struct DmSegment {
    DmRefCount references;
    std::uint8_t* buffer;
    std::uint32_t repeats;  // passes after the first
    std::uint32_t length;  // ticks of one pass
    std::uint32_t play_start;
    std::uint32_t loop_start;
    std::uint32_t loop_end;  // 0: the segment's end
    std::uint32_t resolution;
    DmGuid guid;
    char* name;
    DmVersion version;
    DmMessageList messages;  // in file order
    DmReferenceList style_references;  // what the style changes point at
    bool downloaded;
};

DmResult DmSegment_create(DmSegment** segment);
// Reads a segment file; takes the buffer over (freed at once when it is not
// a RIFF file, result DmResult_FILE_CORRUPT).
DmResult DmSegment_parse(DmSegment* segment, void* buffer, std::uint64_t length);
// Downloads the bands and styles of the segment's messages through the
// loader; stops at the first failure. The segment counts as downloaded
// afterwards whatever the result.
DmResult DmSegment_download(DmSegment* segment, DmLoader* loader);
