// Every object of a fuzzed objects file made a texture as the 3D renderers
// make them, over GL without a context (null_gl.h): still and video
// textures through two caches, cube maps of environments, bump maps and the
// alpha question, then the video textures moved through their phases.
#include <cstddef>
#include <cstdint>
#include <map>

#include "null_gl.h"
#include "render/context.h"
#include "render/textures.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool gl = (fuzz::use_null_gl(), true);
    (void)gl;
    fuzz::with_world(data, size, "fuzz", [](const qb::World& world, const qb::ObjectsFile& file) {
        render::Context cx;
        cx.world = &world;
        render::TextureCache first, second;
        std::map<render::ImageKey, float> phases;
        for (std::uint32_t i = 0; i < file.objects.size() && i < 64; ++i) {
            const qb::ObjectRef object{&file, i};
            (void)render::texture_of(cx, first, object);
            (void)render::texture_of(cx, second, object);
            (void)render::cube_texture(cx, object);
            (void)render::bump_texture(cx, object);
            (void)render::image_has_alpha(cx, object);
            phases[{&file, i}] = float(i % 5) * 0.25f;
        }
        for (int step = 0; step < 3; ++step) {
            render::update_animated_textures(cx, phases);
            for (auto& [key, phase] : phases) phase = phase + 0.3f;
        }
        render::release_textures(cx, first);
        render::release_textures(cx, second);
        render::release_world_textures(cx, world);
    });
    return 0;
}
