// Cinepak frames into one picture: the first two bytes choose the picture
// size (up to 256 x 256), the rest is a run of frames (see framed.h).
#include <cstddef>
#include <cstdint>

#include "assets/video/cinepak.h"
#include "framed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    qb::CinepakDecoder decoder(data[0] + 1, data[1] + 1);
    for (auto frame : fuzz::split_frames(data + 2, size - 2)) decoder.decode(frame);
    return 0;
}
