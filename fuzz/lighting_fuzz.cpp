// Lights, the ambient colour, cube faces and scene lights of a fuzzed objects file.
#include "assets/lighting.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_world(data, size, "lighting", [](const qb::World& world, const qb::ObjectsFile& file) {
        (void)qb::read_ambient(world, file);
        // Objects go to all three readers whatever their class path.
        for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
            (void)qb::read_light(world, {&file, i});
            (void)qb::read_cube_faces(world, {&file, i});
            // A FormatError from one object's specular cube is dropped here, so the loop moves on
            // to the next object and the scene lights below are still read.
            try {
                (void)qb::specular_cube({&file, i});
            } catch (const qb::FormatError&) {
            }
        }
        try {
            (void)qb::read_scene_lights(world, file);
        } catch (const qb::FormatError&) {
        }
    });
    return 0;
}
