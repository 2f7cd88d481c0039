// Indeo 5 frames ("IV50") through the flat interface.
#include "indeo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::decode_indeo(0x30355649, data, size);
    return 0;
}
