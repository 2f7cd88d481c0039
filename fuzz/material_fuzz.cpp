// Materials, texture coordinates, corner colours and scale modifiers over one
// objects file.
#include <cstddef>
#include <cstdint>

#include "asset_world.h"
#include "assets/scene.h"
#include "assets/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto world = fuzz::world_of(data, size);
    if (!world) return 0;
    // The result is dereferenced unchecked, so world_of must file the input under this same name.
    const qb::ObjectsFile& file = *world->file("fuzz");
    // Objects go to the readers whatever their class. Each reader has a try of its own, so a
    // FormatError from one does not keep the rest from the same object; an exception of another
    // type escapes and ends the run as a crash.
    for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
        const qb::ObjectRef ref{&file, i};
        try {
            // The materials are used inside the try as well, since a FormatError may also come
            // while a modifier is evaluated.
            for (const qb::Material& material : qb::read_materials(*world, ref)) {
                (void)material.base();
                (void)material.light();
                for (const qb::Layer& layer : material.layers)
                    for (const auto& modifier : layer.scale_modifiers) (void)modifier->uv({});
            }
        } catch (const qb::FormatError&) {
        }
        try { (void)qb::read_multistage(file.object_data(file.objects[i])); } catch (const qb::FormatError&) {}
        try { (void)qb::read_texture_uvs(file, file.objects[i]); } catch (const qb::FormatError&) {}
        try { (void)qb::read_corner_colours(file, i); } catch (const qb::FormatError&) {}
        try {
            for (const auto& modifier : qb::mesh_modifiers(*world, ref)) (void)modifier->scale({});
        } catch (const qb::FormatError&) {
        }
    }
    return 0;
}
