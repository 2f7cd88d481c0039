// Indeo 4 frames through the flat interface, one decoder for the whole
// input (see framed.h), each picture converted to RGB.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assets/video/convert.h"
#include "assets/video/ivi.h"
#include "framed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oi_decoder* dec = oi_create(4 == 4 ? 0x31345649 : 0x30355649);
    std::vector<std::uint8_t> rgb;
    for (auto chunk : fuzz::split_frames(data, size)) {
        oi_frame frame{};
        if (oi_decode(dec, chunk.data(), chunk.size(), &frame) != OI_OK) continue;
        rgb.resize(std::size_t(frame.width) * std::size_t(frame.height) * 3);
        oi_to_rgb24(&frame, rgb.data(), frame.width * 3);
    }
    oi_destroy(dec);
    return 0;
}
