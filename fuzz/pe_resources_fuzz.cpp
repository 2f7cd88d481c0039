// The core module's resource walk over arbitrary files. It never raises, so
// anything that escapes is a finding.
#include <cstddef>
#include <cstdint>

#include "data/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)qb::pe_qbobjects_resources(qb::Bytes(data, data + size));
    return 0;
}
