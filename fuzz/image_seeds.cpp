#include "seeds.h"
#include "testkit/asset_builders.h"

TARNEK_FUZZ_SEEDS(image_fuzz) {
    using testkit::Bytes;
    testkit::ObjectsBuilder b;
    testkit::add_image(b, "raw", testkit::ImageHeader().width(2).height(2).mipmapped(false).detail(true),
                       testkit::ImagePlanes().planes({{0, {1, 2, 3, 4}}, {3, {5, 6, 7, 8}}}));
    testkit::add_image(b, "packed", testkit::ImageHeader().version(3).width(3).height(1),
                       testkit::ImagePlanes().planes({{4, {9, 8, 7}}}).packed(true));
    b.add("sub", "Image\\Standard")
        .contents(testkit::ImageHeader().bytes())
        .ex(testkit::image_payload_name(1), 0, testkit::ImagePlanes().planes({{0, Bytes(16, 3)}}).bytes());
    return {b.bytes()};
}
