// Stored octrees of every object of a fuzzed objects file, and octrees built
// from the meshes in it, each with a sphere query.
#include "assets/octree.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_world(data, size, "octree", [](const qb::World&, const qb::ObjectsFile& file) {
        for (const qb::ObjectInfo& info : file.objects) {
            std::vector<std::uint32_t> faces;
            qb::read_octree(file, info).sphere_faces({0, 0, 0}, 100, faces);
            try {
                qb::build_octree(qb::read_mesh(file, info), 10).sphere_faces({5, 5, 5}, 20, faces);
            } catch (const qb::FormatError&) {
            }
        }
    });
    return 0;
}
