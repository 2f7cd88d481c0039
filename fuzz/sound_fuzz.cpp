// Every object of a fuzzed objects file read as a noise and as a sound.
#include "assets/sound.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_world(data, size, "sounds", [](const qb::World& world, const qb::ObjectsFile& file) {
        for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
            try {
                (void)qb::read_noise(world, {&file, i});
                (void)qb::read_sound(world, {&file, i});
            } catch (const qb::FormatError&) {
            }
        }
    });
    return 0;
}
