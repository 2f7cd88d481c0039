// The renderer's planning over a fuzzed objects file: every mesh's batches
// from its own materials (neighbour links, uv entries and corner colours as
// stored), and every image painted with itself as its overlay.
#include <cstddef>
#include <cstdint>

#include "assets/image.h"
#include "assets/mesh.h"
#include "render/batches.h"
#include "render/paint.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_world(data, size, "fuzz", [](const qb::World& world, const qb::ObjectsFile& file) {
        const render::TextureSource texture = [](const qb::ObjectRef& image) { return image.index + 1; };
        const render::ImageQueries images{[](const qb::ObjectRef& i) { return i.index % 2 == 0; },
                                          [](const qb::ObjectRef&) { return 0u; },
                                          [](const qb::ObjectRef&) { return 0u; }};
        for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
            try {
                const qb::Mesh mesh = qb::read_mesh(file, file.objects[i]);
                const auto materials = qb::read_materials(world, {&file, i});
                std::vector<bool> used;
                (void)render::plan_batches(mesh, materials, {}, texture, images, {}, nullptr, nullptr, {}, &used);
            } catch (const qb::FormatError&) {
            }
            try {
                const qb::Image image = qb::read_image(file, file.objects[i], 0);
                (void)render::paint_image(image, {{{1, 0.5f, 0}, {0, 1, 0}, {0.2f, 0.2f, 1}}}, i % 2 == 1, {image});
            } catch (const qb::FormatError&) {
            }
        }
    });
    return 0;
}
