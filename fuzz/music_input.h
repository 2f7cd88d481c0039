#pragma once
// What the music library's fuzz targets share: every report formatted and
// dropped (so the formatting runs too), and fuzz bytes on the library's heap.
#include <cstdint>
#include <cstring>

#include "audio/music/common.h"

namespace fuzz {

inline void quiet_music_logger() {
    static const bool installed = [] {
        Dm_setLogger(
            DmLogLevel_TRACE, [](void*, DmLogLevel, const char*) {}, nullptr);
        return true;
    }();
    (void)installed;
}

inline void* music_heap_copy(const std::uint8_t* data, std::size_t size) {
    void* buffer = Dm_alloc(size ? size : 1);
    if (buffer && size) std::memcpy(buffer, data, size);
    return buffer;
}

}  // namespace fuzz
