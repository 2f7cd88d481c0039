// Actors, meshes and the scene collection over one objects file.
#include <cstddef>
#include <cstdint>

#include "asset_world.h"
#include "assets/mesh.h"
#include "assets/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto world = fuzz::world_of(data, size);
    if (!world) return 0;
    const qb::ObjectsFile& file = *world->file("fuzz");
    for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
        // Each reader has its own try block, so a FormatError from one still lets the others see
        // the same object. An exception of another type escapes and ends the run.
        try { (void)qb::read_actor(file, file.objects[i]); } catch (const qb::FormatError&) {}
        try { (void)qb::read_mesh(file, file.objects[i]); } catch (const qb::FormatError&) {}
        try { (void)qb::actor_meshes(*world, {&file, i}, true); } catch (const qb::FormatError&) {}
    }
    // Collects the scene twice from the same world, so one input covers both detail settings.
    for (bool high : {true, false}) {
        try { (void)qb::collect_scene(*world, file, {.high_detail = high}); } catch (const qb::FormatError&) {}
    }
    return 0;
}
