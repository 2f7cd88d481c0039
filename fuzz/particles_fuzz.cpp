// Particle renderers (with their generators and modifiers), point streamers
// and mesh images of every object of a fuzzed objects file.
#include "assets/particles.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_world(data, size, "particles", [](const qb::World& world, const qb::ObjectsFile& file) {
        for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
            try {
                (void)qb::read_particle_renderer(world, {&file, i});
            } catch (const qb::FormatError&) {
            }
            (void)qb::read_point_streamer(world, {&file, i});
            (void)qb::read_mesh_image(world, {&file, i});
        }
    });
    return 0;
}
