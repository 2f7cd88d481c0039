// A segment: read, its length taken, its messages copied and freed.
#include "audio/music/message.h"
#include "audio/music/segment.h"
#include "music_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_music_logger();
    DmSegment* segment = nullptr;
    if (DmSegment_create(&segment) != DmResult_SUCCESS) return 0;
    // The heap copy passes to the parser, as nothing here frees it.
    if (DmSegment_parse(segment, fuzz::music_heap_copy(data, size), size) == DmResult_SUCCESS) {
        (void)DmSegment_getLength(segment);
        (void)DmSegment_getName(segment);
        for (std::uint64_t i = 0; i < segment->messages.length; ++i) {
            DmMessage copy;
            // The copy is freed while the segment still holds the original, which the release
            // below frees in turn, so the two must not share memory that is not counted.
            DmMessage_copy(&segment->messages.data[i], &copy, -1);
            DmMessage_free(&copy);
        }
    }
    DmSegment_release(segment);
    return 0;
}
