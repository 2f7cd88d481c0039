// A fuzzed objects file's roots entered into a world's scene and seen as the
// game view sees them: the scene's lights gathered in each mode (affector
// shapes, light records, projector images, owners), every object's camera
// lens, and a frame of the game view's camera through each object that has
// a lens, with the ear it gives.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "game/world/world.h"
#include "game_input.h"
#include "render/context.h"
#include "render/camera.h"
#include "render/scene_lights.h"

namespace {

void run(game::World& world) {
    const qb::ObjectsFile* file = world.data.file("F");
    if (!file || !world.instantiate_file("F")) return;
    std::vector<game::GameObject*> entered;
    for (std::uint32_t i = 0; i < file->objects.size() && entered.size() < 8; ++i) {
        game::GameObject* o = world.object_for(file, i);
        if (!o || o->parent || !o->is_actor) continue;
        game::GameObject* copy = world.copy_tree(*o, true);
        world.enter_scene(copy);
        entered.push_back(copy);
    }
    world.tick(20);
    render::Context cx;
    for (int mode = 0; mode < 3; ++mode)
        (void)render::collect_lights(cx, world, mode, mode == 1 ? std::function<bool(const game::GameObject*)>{}
                                                            : [](const game::GameObject* o) { return o != nullptr; },
                                     mode);
    render::GameCamera camera;
    std::function<game::Vec3(const game::Vec3&)> screen;
    for (game::GameObject* o : world.scene_objects()) {
        (void)render::camera_lens(o);
        render::CameraChoice choice;
        choice.scene_camera = o;
        choice.viewed_fighter = entered.empty() ? nullptr : entered.front();
        (void)camera.step(choice, screen);
        (void)render::ear_placement(o, choice.viewed_fighter);
    }
    if (screen) (void)screen(game::Vec3{0, 0, 0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_game_world(data, size, "F", run);
    return 0;
}
