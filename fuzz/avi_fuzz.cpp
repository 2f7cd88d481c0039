/*
 * Hands the whole input to decode_avi, with no exception caught here.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assets/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)qb::decode_avi(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
