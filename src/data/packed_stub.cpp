// TEMPORARY: stands in for the packed-contents unpacker until it lands, so
// the objects-file code links and its tests run. Handles method 0 only.
#include "data/contents.h"

namespace qb {

Bytes Contents::decompress(ByteView packed) {
    Contents in{Bytes(packed.begin(), packed.end())};
    const std::uint32_t method = in.squeezed();
    if (method == 0) return in.block();
    throw FormatError("Contents: unsupported compression method " + std::to_string(method));
}

}  // namespace qb
