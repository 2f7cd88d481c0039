// An arena drawn from fuzzed files over GL without a context (null_gl.h):
// the input is two frames (framed.h), the arena's objects file ("Arena")
// and the splash images' file ("COREImages"). The renderer loads the arena
// (its pieces, materials, fighting surfaces, projector targets and
// environment cube), answers floor and segment queries, bakes the pieces'
// placements, lets pieces move, draws, and searches the faces its lights
// and a spot of its own would splash.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "assets/lighting.h"
#include "null_gl.h"
#include "render/context.h"
#include "render/arena.h"
#include "render/projectors.h"
#include "render/textures.h"
#include "world_input.h"

namespace {

// A sphere light over the arena and a cone pointing down, as the gathering
// makes them from data.
std::vector<render::SceneLight> probes() {
    render::SceneLight sphere;
    sphere.position = {0, 80, 60};
    sphere.inner_range = 40;
    sphere.outer_range = 220;
    render::SceneLight cone = sphere;
    cone.kind = 1;
    cone.placement.m[9] = -60;
    cone.placement.m[10] = 150;
    cone.placement.m[11] = -40;
    cone.outer_range = 250;
    cone.inner_angle = 15;
    cone.outer_angle = 25;
    return {sphere, cone};
}

// Loads, queries and draws the arena of the world's "Arena" file, and bakes
// its pieces' placements.
void run(const qb::World& world) {
    const qb::ObjectsFile& file = *world.file("Arena");
    const float vp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float eye[3] = {0, 200, 400};
    render::Context cx;
    render::ArenaRenderer arena;
    try {
        arena.load(cx, world, "Arena");
        (void)arena.floor_height(0, 0, 1000);
        (void)arena.segment_point({-200, 50, 0}, {200, 50, 0});
        (void)arena.floor_hook()(10, -10, 500);
        arena.set_light_owners([](const std::vector<std::uint32_t>& ids) -> const void* {
            return ids.empty() ? nullptr : &ids;
        });
        arena.draw(vp, eye);
        render::load_projector_images(cx, world);
        std::vector<std::uint32_t> faces;
        for (const render::ProjectorTarget& target : arena.targets())
            for (const render::SceneLight& light : probes()) {
                faces.clear();
                render::search_faces(cx, light, render::splash_target(target, qb::Transform{}, target.is_static, nullptr),
                                     faces);
            }
        std::set<std::uint32_t> moving;
        for (std::uint32_t i = 0; i < file.objects.size() && i < 8; ++i) moving.insert(i);
        arena.set_moving(moving);
        arena.draw_glow(vp, eye);
    } catch (const qb::FormatError&) {
    }
    try {
        render::ArenaBake bake(&file, &world);
        for (std::uint32_t i = 0; i < file.objects.size() && i < 256; ++i) {
            (void)bake.in_environment(i);
            (void)bake.baked(i);
        }
    } catch (const qb::FormatError&) {
    }
    arena.reset();
    render::release_projector_images(cx);
    render::forget_light_touches(cx);
    render::release_world_textures(cx, world);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool gl = (fuzz::use_null_gl(), true);
    (void)gl;
    fuzz::with_world_files(data, size, {"Arena", "COREImages"}, run);
    return 0;
}
