/*
 * Packs still pictures and videos into one objects file, so that a single seed leads the fuzzer to
 * several image layouts at once.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"
#include "testkit/avi_writer.h"

TARNEK_FUZZ_SEEDS(image_fuzz) {
    using testkit::Bytes;
    testkit::ObjectsBuilder b;
    testkit::add_image(b, "raw", testkit::ImageHeader().width(2).height(2).mipmapped(false).detail(true),
                       testkit::ImagePlanes().planes({{0, {1, 2, 3, 4}}, {3, {5, 6, 7, 8}}}));
    testkit::add_image(b, "packed", testkit::ImageHeader().version(3).width(3).height(1),
                       testkit::ImagePlanes().planes({{4, {9, 8, 7}}}).packed(true));
    // The payload is named for sub-image 1, which the target requests after sub-image 0.
    b.add("sub", "Image\\Standard")
        .contents(testkit::ImageHeader().bytes())
        .ex(testkit::image_payload_name(1), 0, testkit::ImagePlanes().planes({{0, Bytes(16, 3)}}).bytes());
    // Videos that declare a huge picture over a few bytes of frames: the
    // picture half of a decompression bomb.
    const std::uint32_t codecs[] = {testkit::fourcc("cvid"), testkit::fourcc("IV50"), testkit::fourcc("IV41")};
    // Each video declares 4096 x 4096 but carries three 64-byte frames, under an image header of
    // 64 x 64. The codec number in the name keeps the three objects apart.
    for (const std::uint32_t compression : codecs) {
        const Bytes avi = testkit::make_avi({4096, 4096, compression, 24, {}}, std::vector<Bytes>(3, Bytes(64, 0x55)));
        b.add("bomb " + std::to_string(compression), "Image\\AVI")
            .contents(testkit::avi_image_contents(testkit::ImageHeader().width(64).height(64), avi));
    }
    return {b.bytes()};
}
