// A fighter drawn from fuzzed files, as the game view and the model picker
// draw one, over GL without a context (null_gl.h): the input is two frames
// (framed.h), the model file ("RobotModel1") and the fighter's own file
// ("Robot") with its banks and deform records. The renderer loads the
// model (its meshes, materials, skins and attachments), paints it, and
// skins and places it in a few poses.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "null_gl.h"
#include "render/context.h"
#include "render/fighter_renderer.h"
#include "render/textures.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool gl = (fuzz::use_null_gl(), true);
    (void)gl;
    fuzz::with_world_files(data, size, {"RobotModel1", "Robot"}, [](const qb::World& world) {
        const float vp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float eye[3] = {0, 100, 300};
        render::Context cx;
        render::FighterRenderer r;
        try {
            r.load(cx, world, *world.file("RobotModel1"), world.file("Robot"), render::FighterRenderer::kSearchModel);
            r.set_paint({render::Rgb{1, 0, 0}, render::Rgb{0, 1, 0}, render::Rgb{0, 0, 1}});
            r.draw(vp, eye, qb::Transform{}, -1, 0.0f);
            const std::size_t sequences = r.bank.sequences.size();
            for (std::size_t s = 0; s < sequences && s < 4; ++s) {
                render::FighterRenderer::AnimState state;
                state.sequence = std::int32_t(s);
                state.time = 250.0f * float(s);
                state.serial = std::int32_t(s + 1);
                state.blending = s % 2 == 1;
                state.blend_time = 100.0f;
                state.attachments.resize(r.attachments.size(), {std::int32_t(s), 50.0f, false, 0.0f, 1, {}});
                r.draw(vp, eye, qb::Transform{}, state);
            }
        } catch (const qb::FormatError&) {
        } catch (const std::runtime_error&) {
            // No model in the file ("no FighterModel found").
        }
        r.release();
        render::release_world_textures(cx, world);
    });
    return 0;
}
