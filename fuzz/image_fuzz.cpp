// Image headers and pixel planes over one objects file.
#include <cstddef>
#include <cstdint>

#include "asset_world.h"
#include "assets/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto world = fuzz::world_of(data, size);
    if (!world) return 0;
    const qb::ObjectsFile& file = *world->file("fuzz");
    for (const qb::ObjectInfo& info : file.objects) {
        for (std::uint8_t sub_image : {0, 1}) {
            try {
                const qb::Image image = qb::read_image(file, info, sub_image);
                // Converting an 8192 x 8192 header costs a quarter gigabyte
                // and finds nothing a small picture would not.
                if (std::int64_t(image.width) * image.height <= (1 << 20)) (void)image.rgba();
            } catch (const qb::FormatError&) {
            }
        }
    }
    return 0;
}
