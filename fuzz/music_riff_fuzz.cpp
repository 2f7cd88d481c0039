// The chunk reader over any bytes: every chunk of the tree, read as lists,
// numbers and texts of both kinds.
#include "audio/music/riff.h"
#include "music_input.h"

namespace {

void walk(DmRiff* view, int depth) {
    DmRiff chunk;
    while (DmRiff_readChunk(view, &chunk)) {
        if (DmRiff_is(&chunk, "RIFF", chunk.type) || DmRiff_is(&chunk, "LIST", chunk.type)) {
            if (depth < 64) walk(&chunk, depth + 1);
            (void)DmRiff_chunks(&chunk);
            continue;
        }
        DmRiff copy = chunk;
        (void)DmRiff_readString(&copy);
        char* text = DmRiff_readStringUtf(&chunk);
        Dm_free(text);
        DmRiff_seek(&chunk, 0);
        (void)DmRiff_readDouble(&chunk);
        DmGuid guid;
        DmGuid_parse(&guid, &chunk);
        DmRiff_reportDone(&chunk);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_music_logger();
    DmRiff riff;
    if (!DmRiff_init(&riff, data, size)) return 0;
    (void)DmRiff_chunks(&riff);
    walk(&riff, 0);
    return 0;
}
