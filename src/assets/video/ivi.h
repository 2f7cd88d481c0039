#pragma once
// The Indeo 4 / Indeo 5 video decoder: a flat interface of plain functions
// over an opaque handle. Every operation returns a result code and nothing
// throws. One decoder serves one video stream, fed its frame chunks in order;
// each picture comes back as three 8-bit planes, Y at full size and the two
// chroma planes at a quarter of the width and of the height.
#include <cstdint>

// Result codes.
enum : std::int32_t {
    OI_OK = 0,
    OI_NO_PICTURE = 1,  // only from oi_decode_frame: the frame brought no new picture
    OI_INVALID_DATA = -1,
    OI_UNSUPPORTED = -2,
    OI_OUT_OF_MEMORY = -3,
    OI_NO_REFERENCE = -4,
};

// The picture oi_decode hands back. The planes belong to the decoder and stay
// valid until the next call that changes the picture layout, or oi_destroy.
struct oi_frame {
    std::int32_t width;          // luma size
    std::int32_t height;
    std::int32_t chroma_width;   // (width + 3) / 4
    std::int32_t chroma_height;  // (height + 3) / 4
    const std::uint8_t* y;
    const std::uint8_t* u;       // blue difference: the decoded plane 2
    const std::uint8_t* v;       // red difference: the decoded plane 1
    std::int32_t y_stride;       // = width
    std::int32_t uv_stride;      // = chroma_width
    const std::uint8_t* reserved_plane;  // an alpha plane; this decoder leaves it null
    std::int32_t reserved_stride;
    std::int32_t new_picture;    // 1 when this call decoded a new picture
    std::int32_t key_picture;    // 1 when that picture is an intra picture
};

struct oi_decoder;

// Accepts the FOURCCs "IV41" (Indeo 4) and "IV50" (Indeo 5) as little-endian
// values, their two letters in either case; null for anything else.
oi_decoder* oi_create(std::uint32_t fourcc);

// Refuses (OI_UNSUPPORTED) every picture wider or taller than this: a
// container that knows its picture size spares the decoder planes for a size
// that a frame header merely claims.
void oi_limit_picture(oi_decoder* dec, std::int32_t width, std::int32_t height);

// Decodes one frame chunk. size 0 returns the last picture again (or
// OI_NO_REFERENCE before the first). On success fills out and returns 0;
// on failure returns a negative code and leaves out untouched.
std::int32_t oi_decode(oi_decoder* dec, const std::uint8_t* data, std::uint64_t size, oi_frame* out);

// oi_decode without the picture record: may return OI_NO_PICTURE.
std::int32_t oi_decode_frame(oi_decoder* dec, const std::uint8_t* data, std::uint64_t size);

void oi_destroy(oi_decoder* dec);

const char* oi_error_string(std::int32_t code);
