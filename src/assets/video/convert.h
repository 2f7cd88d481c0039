#pragma once
// Conversions of a decoded Indeo picture to packed RGB for users of the flat
// interface (the AVI reader has dithered conversions of its own). The
// coefficients are BT.601 for video-range signals in 16.16 fixed point.
#include <cstdint>

#include "assets/video/ivi.h"

// height rows of width pixels of red, green, blue, dst_stride bytes apart.
void oi_to_rgb24(const oi_frame* frame, std::uint8_t* dst, std::int32_t dst_stride);
// The same with a fourth byte: the reserved plane's byte when the frame has
// one, else 255.
void oi_to_rgba32(const oi_frame* frame, std::uint8_t* dst, std::int32_t dst_stride);
