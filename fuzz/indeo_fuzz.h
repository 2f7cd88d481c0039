#pragma once
// Indeo frames of one dialect through the flat interface, one decoder for
// the whole input (see framed.h), each new picture converted to RGB.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assets/video/convert.h"
#include "assets/video/ivi.h"
#include "assets/video/ivi_internal.h"
#include "framed.h"

namespace fuzz {

inline void decode_indeo(std::uint32_t fourcc, const std::uint8_t* data, std::size_t size) {
    // Pictures may be 4096 x 4096; under the sanitizers each such frame costs
    // about a second. The input's work is bounded by a budget of picture
    // area, so that a run of large frames cannot reach the fuzzer's timeout.
    std::int64_t budget = std::int64_t(24) << 20;
    oi_decoder* dec = oi_create(fourcc);
    std::vector<std::uint8_t> rgb;
    for (auto chunk : split_frames(data, size)) {
        if (budget < 0) break;
        oi_frame frame{};
        const std::int32_t result = oi_decode(dec, chunk.data(), chunk.size(), &frame);
        budget -= 4096 + std::int64_t(dec->config.luma_width) * dec->config.luma_height;
        if (result != OI_OK || !frame.new_picture || std::int64_t(frame.width) * frame.height > (1 << 18)) continue;
        rgb.resize(std::size_t(frame.width) * std::size_t(frame.height) * 3);
        oi_to_rgb24(&frame, rgb.data(), frame.width * 3);
    }
    oi_destroy(dec);
}

}  // namespace fuzz
