// Indeo 4 frames ("IV41") through the flat interface.
#include "indeo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::decode_indeo(0x31345649, data, size);
    return 0;
}
