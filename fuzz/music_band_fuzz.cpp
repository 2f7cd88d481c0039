// A band: read and downloaded through a loader whose every file is the
// input itself, so its instruments look themselves up in whatever parses.
#include "audio/music/band.h"
#include "audio/music/loader.h"
#include "music_input.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

void* resolve(void* context, const char*, std::uint64_t* length) {
    const auto* input = static_cast<const Input*>(context);
    *length = input->size;
    return fuzz::music_heap_copy(input->data, input->size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_music_logger();
    DmRiff riff;
    if (!DmRiff_init(&riff, data, size)) return 0;
    DmBand* band = nullptr;
    DmLoader* loader = nullptr;
    Input input{data, size};
    if (DmBand_create(&band) == DmResult_SUCCESS && DmLoader_create(&loader, 0) == DmResult_SUCCESS &&
        DmLoader_addResolver(loader, resolve, &input) == DmResult_SUCCESS &&
        DmBand_parse(band, &riff) == DmResult_SUCCESS) {
        (void)DmBand_download(band, loader);
        for (std::uint64_t i = 0; i < band->instrument_count; ++i)
            (void)DmInstrument_getDlsInstrument(&band->instruments[i]);
    }
    DmBand_release(band);
    DmLoader_release(loader);
    return 0;
}
