// Packed contents: a method number, then the contents stored, refused, or
// LZRW3-A-compressed (method 7 adds an MD5 digest of the result).
#include <algorithm>
#include <string>

#include "data/contents.h"
#include "data/lzrw3a.h"
#include "data/md5.h"

namespace qb {
namespace {

enum Method : std::uint32_t { kStored = 0, kVorpak = 5, kLzrw3a = 6, kLzrw3aMd5 = 7 };

// Expects the unpacked size first and takes all remaining input as the compressed stream. The size
// needs its own statement, since the order in which function arguments are evaluated is not fixed.
Bytes unpack_stream(Contents& in) {
    const std::uint32_t unpacked_size = in.squeezed();
    return lzrw3a::decompress(in.bytes(in.remaining()), unpacked_size);
}

}  // namespace

Bytes Contents::decompress(ByteView packed) {
    Contents in{Bytes(packed.begin(), packed.end())};
    const std::uint32_t method = in.squeezed();
    switch (method) {
    // Bytes after the block are not looked at.
    case kStored: return in.block();
    case kVorpak:
        throw ObsoleteCompression(
            "Contents: obsolete Vorpak compression (unreadable by the original engine)");
    case kLzrw3a: return unpack_stream(in);
    case kLzrw3aMd5: {
        // The 16 digest bytes sit between the method number and the unpacked size, so they must be
        // consumed before unpack_stream() runs. The digest covers the unpacked bytes, which is why
        // it can be compared only afterwards.
        const ByteView stored = in.bytes(16);
        Md5Digest digest;
        std::copy(stored.begin(), stored.end(), digest.begin());
        Bytes contents = unpack_stream(in);
        if (md5(contents) != digest) throw FormatError("Contents: decompressed block checksum mismatch");
        return contents;
    }
    default: throw FormatError("Contents: unsupported compression method " + std::to_string(method));
    }
}

}  // namespace qb
