/*
 * Converts decoded luma and chroma planes to packed RGB or RGBA, pixel by pixel. One template
 * serves both entry points: its byte count sets the output step and whether a fourth byte is
 * written. Nothing is written when a side of the frame is not positive.
 */
#include "assets/video/convert.h"

#include <algorithm>
#include <cstddef>

namespace {

std::uint8_t clamp_byte(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

template <int Bytes> void convert(const oi_frame* f, std::uint8_t* dst, std::int32_t dst_stride) {
    if (f->width <= 0 || f->height <= 0) return;
    for (std::int32_t r = 0; r < f->height; ++r) {
        const std::uint8_t* luma = f->y + std::ptrdiff_t(r) * f->y_stride;
        // One chroma sample covers four by four pixels, hence the shifts by 2.
        const std::ptrdiff_t chroma_row = std::ptrdiff_t(r >> 2) * f->uv_stride;
        std::uint8_t* out = dst + std::ptrdiff_t(r) * dst_stride;
        for (std::int32_t x = 0; x < f->width; ++x, out += Bytes) {
            // With neutral chroma, luma 16 gives 0 and luma 235 gives (219 * 76309 + 32768) >> 16
            // = 255; luma 255 would give 278 and is clamped.
            const std::int32_t y = (luma[x] - 16) * 76309;
            const std::int32_t cb = f->u[chroma_row + (x >> 2)] - 128;
            const std::int32_t cr = f->v[chroma_row + (x >> 2)] - 128;
            out[0] = clamp_byte((y + 104597 * cr + 32768) >> 16);
            out[1] = clamp_byte((y - 25675 * cb - 53279 * cr + 32768) >> 16);
            out[2] = clamp_byte((y + 132201 * cb + 32768) >> 16);
            if constexpr (Bytes == 4) {
                out[3] = f->reserved_plane ? f->reserved_plane[std::ptrdiff_t(r) * f->reserved_stride + x] : 255;
            }
        }
    }
}

}  // namespace

void oi_to_rgb24(const oi_frame* frame, std::uint8_t* dst, std::int32_t dst_stride) { convert<3>(frame, dst, dst_stride); }
void oi_to_rgba32(const oi_frame* frame, std::uint8_t* dst, std::int32_t dst_stride) { convert<4>(frame, dst, dst_stride); }
