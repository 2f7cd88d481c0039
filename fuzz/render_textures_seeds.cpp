/*
 * Builds two inputs for the texture target: an objects file with two solid images and a two-frame
 * video clip, and the core images file as it stands.
 */
#include "seeds.h"
#include "testkit/arena_builders.h"
#include "testkit/avi_writer.h"
#include "testkit/asset_builders.h"
#include "testkit/objects_builder.h"
#include "testkit/render_builders.h"

TARNEK_FUZZ_SEEDS(render_textures_fuzz) {
    // Still images of every kind the renderers use, and a short video.
    testkit::ObjectsBuilder b;
    testkit::add_solid_image(b, "Grey", 4, 4, {128, 128, 128, 255});
    testkit::add_solid_image(b, "Clear", 8, 2, {10, 20, 30, 40});
    testkit::Bytes rgb;
    // One pixel a pass, 16 * 8 = 128 in all, with red rising from 0 to 127, so rgb ends at 384
    // bytes, three for each pixel of the frame.
    for (int i = 0; i < 16 * 8; ++i) rgb.insert(rgb.end(), {std::uint8_t(i), 0, 0});
    testkit::AviVideoFormat format;
    format.width = 16;
    format.height = 8;
    const auto avi = testkit::make_avi(format, {testkit::dib_frame(rgb, 16, 8, true), testkit::dib_frame(rgb, 16, 8, true)});
    b.add("Clip", "Image\\AVI")
        .contents(testkit::avi_image_contents(testkit::ImageHeader{}.width(16).height(8).mipmapped(true), avi));
    return {b.bytes(), testkit::core_images()};
}
