// The overlay's fonts as they are drawn, from a fuzzed "COREMeshes" file,
// over GL without a context (null_gl.h): the renderer loads both fonts
// (their meshes, materials and textures), measures texts with them and lays
// out labels of every byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "null_gl.h"
#include "render/context.h"
#include "render/overlay.h"
#include "render/textures.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool gl = (fuzz::use_null_gl(), true);
    (void)gl;
    fuzz::with_world(data, size, "COREMeshes", [](const qb::World& world, const qb::ObjectsFile&) {
        render::OverlayRenderer overlay;
        overlay.load(world);
        std::string every(255, ' ');
        for (int c = 1; c < 256; ++c) every[std::size_t(c - 1)] = char(c);
        const float white[4] = {1, 1, 1, 1};
        for (const std::string& text : {std::string("Red Team wins (KO)"), every, std::string()}) {
            (void)overlay.text_width(text, 0.05f, 1024, 768);
            (void)overlay.char_offsets(text, 0.02f, 800, 600);
            overlay.label(text, 0.5f, 0.5f, 0.05f, white, 1024, 768, true);
            overlay.label_cell(text, 0.1f, 0.1f, 0.03f, white, 640, 480, false);
        }
        render::Context cx;
        render::release_world_textures(cx, world);
    });
    return 0;
}
