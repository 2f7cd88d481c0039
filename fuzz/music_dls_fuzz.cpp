// A DLS collection: read, every region's wave found, every wave decoded.
#include <vector>

#include "audio/music/dls.h"
#include "music_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_music_logger();
    DmDls* dls = nullptr;
    if (DmDls_create(&dls) != DmResult_SUCCESS) return 0;
    // Nothing here frees the heap copy, so it is the parser's to keep or free, whether it succeeds
    // or fails.
    if (DmDls_parse(dls, fuzz::music_heap_copy(data, size), size) == DmResult_SUCCESS) {
        for (std::uint32_t i = 0; i < dls->instrument_count; ++i) {
            const DmDlsInstrument& instrument = dls->instruments[i];
            for (std::uint32_t r = 0; r < instrument.region_count; ++r)
                (void)DmDls_findWave(dls, instrument.regions[r].table_index);
        }
        std::vector<float> samples;
        for (std::uint32_t w = 0; w < dls->wave_count; ++w) {
            // Without a buffer the call only returns the sample count, which then sizes the
            // buffer. The next call fills it, and the last offers half the room: with 36 samples,
            // space for 18, where decoding has to stop early.
            const std::uint64_t count = DmDls_decodeSamples(&dls->waves[w], nullptr, 0);
            samples.resize(count);
            (void)DmDls_decodeSamples(&dls->waves[w], samples.data(), count);
            (void)DmDls_decodeSamples(&dls->waves[w], samples.data(), count / 2);
        }
    }
    DmDls_release(dls);
    return 0;
}
