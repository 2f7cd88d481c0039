#include "assets/video/ivi.h"

oi_decoder* oi_create(std::uint32_t) { return nullptr; }
std::int32_t oi_decode(oi_decoder*, const std::uint8_t*, std::uint64_t, oi_frame*) { return OI_INVALID_DATA; }
std::int32_t oi_decode_frame(oi_decoder*, const std::uint8_t*, std::uint64_t) { return OI_INVALID_DATA; }
void oi_destroy(oi_decoder*) {}
const char* oi_error_string(std::int32_t) { return "unknown error"; }
