// Contents::decompress over arbitrary packed contents.
#include <cstddef>
#include <cstdint>

#include "data/contents.h"

// Only FormatError is an accepted failure; another exception would escape and count as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)qb::Contents::decompress({data, size});
    } catch (const qb::FormatError&) {
    }
    return 0;
}
