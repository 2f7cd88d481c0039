// Every mesh of a fuzzed "COREMeshes" objects file read as a font.
#include "assets/font.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_world(data, size, "COREMeshes", [](const qb::World& world, const qb::ObjectsFile& file) {
        for (const qb::ObjectInfo& info : file.objects) {
            if (info.class_path != "Mesh\\Standard") continue;
            try {
                (void)qb::read_font(world, info.name);
            } catch (const qb::FormatError&) {
            }
        }
    });
    return 0;
}
